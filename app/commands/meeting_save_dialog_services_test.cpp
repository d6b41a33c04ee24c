// A meeting's Markdown saved through the real GTK save dialog on the test display: the
// dialog is driven with xdotool as a user would (a path typed over the proposed name,
// Enter) and the written file is read back.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/commands/meeting_test_support.h"
#include "app/shell/file_dialogs.h"
#include "tools/dialog_input/paste_path.h"

namespace dravo::commands::testing {
namespace {

namespace am = dravo::app::meeting;

// Runs work on this thread's GTK main loop, which the test spins.
shell::RunOnMain on_default_context() {
  return [](std::function<void()> work) {
    struct Job {
      std::function<void()> work;
      std::promise<void> done;
    };
    auto* job = new Job{std::move(work), {}};
    auto done = job->done.get_future();
    g_main_context_invoke(
        nullptr,
        +[](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          j->work();
          j->done.set_value();
          delete j;
          return G_SOURCE_REMOVE;
        },
        job);
    done.wait();
  };
}

TEST(MeetingSaveDialog, MarkdownIsSavedWhereTheUserTypedInTheRealDialog) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  MeetingRig rig;
  const auto meeting = rig.add(1'700'000'000'000, dm::MeetingState::complete(), "Café planning");
  rig.states->manage(std::shared_ptr<shell::SaveDialog>(std::make_shared<shell::GtkSaveDialog>(on_default_context())));
  const std::filesystem::path target = rig.root() / "saved-notes.md";

  auto answer = rig.call_async("export_meeting_markdown",
                               "{\"meetingId\":" + json_text(meeting.id) + ",\"withTranscript\":true}");
  // The user: waits for the dialog of this process, puts a path over the proposed name, presses Enter.
  auto typed = std::async(std::launch::async, [&] {
    const std::string find = "timeout 30 xdotool search --sync --onlyvisible --pid " + std::to_string(::getpid());
    const std::string cmd = "w=$(" + find + " | head -n1) && xdotool windowfocus --sync \"$w\" && " +
                            dravo::testing::paste_path_and_enter(target.string());
    return std::system(cmd.c_str());
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << "the dialog was not answered";
  EXPECT_EQ(typed.get(), 0);
  EXPECT_EQ(answer.get(), ok(json_text(target.string())));
  std::ifstream in(target, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Café planning"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace dravo::commands::testing
