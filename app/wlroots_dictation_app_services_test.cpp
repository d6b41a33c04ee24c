// dravo-app on a wlroots compositor (headless sway): the compositor's key bindings run
// `dravo-app --ptt press` and `--ptt release` around speech fed to the virtual
// microphone; the dictation lands in a native Wayland window (a GTK text view) with
// Ctrl+V and in foot, a terminal known by its app id, with Ctrl+Shift+V; the earlier
// clipboard is back afterwards as another client reads it. A focus moved after the
// release gets nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "core/pipeline_runner/delivery/wayland/headless_sway_test_support.h"
// Last: it brings the X11 headers.
#include "app/testing/dictation_run_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
namespace sway = pipeline_runner::wayland::testing;
using namespace std::chrono_literals;
using testing::file_text;
using testing::command_output;

constexpr const char* kSpoken = "the quick brown foxes";

struct SwayRun : testing::DictationRun {
  std::unique_ptr<sway::HeadlessSway> desk;

  SwayRun() : DictationRun("dravo-sway-e2e", R"("cleanup_mode": "off",)") {
    const std::string exe = std::string(DRAVO_BINARY_DIR) + "/app/dravo-app";
    desk = std::make_unique<sway::HeadlessSway>(root,
                                                "bindsym --no-repeat F9 exec '" + exe +
                                                    "' --ptt press\n"
                                                    "bindsym --release F9 exec '" +
                                                    exe + "' --ptt release\n",
                                                testing::private_environment(root));
    for (const std::string& e : desk->session_vars()) extra_env.push_back(e);
  }
  // A client of the compositor run through the shell; its output.
  std::string client(const std::string& command) {
    std::string env;
    for (const std::string& e : desk->client_env()) env += "'" + e + "' ";
    return command_output("env " + env + command + " 2>/dev/null");
  }
  // A native GTK text view, and foot running cat: each writes what it is typed to the
  // file returned.
  fs::path start_text_view() {
    const fs::path out = root / "gtk.txt";
    desk->start_client(
        {std::string(DRAVO_BINARY_DIR) + "/core/pipeline_runner/delivery/wayland/dravo_wayland_paste_target",
         out.string()},
        "target.log");
    return out;
  }
  fs::path start_terminal() {
    const fs::path out = root / "foot.txt";
    desk->start_client({"foot", "sh", "-c", "stty -icanon -echo; exec cat > '" + out.string() + "'"}, "foot.log");
    return out;
  }
  bool focused(const std::string& app_id) {
    return sway::wait_until(10s, [&] { return desk->focused_app_id() == app_id; });
  }
  // Holds F9 (the compositor's binding) over speech; waits for the dictation's record.
  // `after_release` runs once the release reached the application (its stop logged).
  void dictate(sway::TestKeyboard& keys, const std::string& focus_owner,
               const std::function<void()>& after_release = {}) {
    const fs::path speech = root / "speech.wav";
    ASSERT_EQ(
        std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report before Friday'").c_str()),
        0);
    const size_t before = file_text(log).size();
    keys.key(sway::kKeyF9, true);
    ASSERT_TRUE(testing::wait_for(10s, [&] {
      return file_text(log).find("StartCapture", before) != std::string::npos;
    })) << file_text(log);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(testing::wait_for_recording()) << file_text(log);
    // The overlay is up and the window dictated into keeps the focus.
    EXPECT_TRUE(focused(focus_owner)) << desk->swaymsg("-t get_tree");
    ASSERT_EQ(testing::play_into_microphone(speech), 0);
    std::this_thread::sleep_for(400ms);
    keys.key(sway::kKeyF9, false);
    if (after_release) {
      ASSERT_TRUE(testing::wait_for(10s, [&] {
        return file_text(log).find("StopCapture", before) != std::string::npos;
      })) << file_text(log);
      after_release();
    }
    ASSERT_TRUE(testing::wait_for(60s, [&] {
      return file_text(log).find("dictation_complete", before) != std::string::npos;
    })) << file_text(log);
  }
};

TEST(WlrootsDictationApp, AHeldBindingDictatesIntoNativeWaylandWindowsAndOnlyWhereItWasReleased) {
  if (!testing::services_available() || !sway::sway_available())
    GTEST_SKIP() << "needs scripts/with-services, the Silero model and sway";
  SwayRun run;
  ASSERT_TRUE(run.desk->ok()) << run.desk->log();
  sway::TestKeyboard keys(*run.desk);
  ASSERT_TRUE(keys.ok());

  const fs::path gtk_out = run.start_text_view();
  ASSERT_TRUE(run.focused("dravo-paste-target")) << run.desk->swaymsg("-t get_tree");
  run.client("wl-copy 'the clipboard from before'");
  run.start();
  ASSERT_TRUE(testing::wait_for(30s, [&] {
    return file_text(run.log).find("hotkey driver running") != std::string::npos;
  })) << file_text(run.log);
  EXPECT_NE(file_text(run.log).find("pasting through the compositor's protocols"), std::string::npos);
  // The application's windows leave the focus where it was.
  ASSERT_TRUE(run.focused("dravo-paste-target")) << run.desk->swaymsg("-t get_tree");

  run.dictate(keys, "dravo-paste-target");
  EXPECT_TRUE(sway::wait_until(5s, [&] { return sway::slurp(gtk_out) == kSpoken; }))
      << sway::slurp(gtk_out) << file_text(run.log);
  EXPECT_EQ(run.client("wl-paste -n"), "the clipboard from before");
  // A second one into the same field goes after a space: the field tells what is before
  // its cursor (sway numbers the window).
  run.dictate(keys, "dravo-paste-target");
  const std::string twice = std::string(kSpoken) + " " + kSpoken;
  EXPECT_TRUE(sway::wait_until(5s, [&] { return sway::slurp(gtk_out) == twice; }))
      << sway::slurp(gtk_out) << file_text(run.log);

  // A terminal: foot's app id picks Ctrl+Shift+V.
  const fs::path foot_out = run.start_terminal();
  ASSERT_TRUE(run.focused("foot")) << run.desk->swaymsg("-t get_tree");
  run.dictate(keys, "foot");
  EXPECT_TRUE(sway::wait_until(5s, [&] { return sway::slurp(foot_out) == kSpoken; }))
      << sway::slurp(foot_out) << file_text(run.log);
  EXPECT_EQ(sway::slurp(gtk_out), twice);  // the other window got nothing more
  EXPECT_EQ(run.client("wl-paste -n"), "the clipboard from before");

  // Released in the terminal, then the text view takes the focus: neither gets the text.
  run.dictate(keys, "foot", [&] { run.desk->swaymsg("[app_id=dravo-paste-target] focus"); });
  EXPECT_NE(file_text(run.log).find("the focus moved to another window after the dictation ended"), std::string::npos)
      << file_text(run.log);
  EXPECT_EQ(sway::slurp(foot_out), kSpoken);
  EXPECT_EQ(sway::slurp(gtk_out), twice);
  run.stop();
  // Three pasted, the last refused (the history file is read once the application is gone).
  auto store = pipeline_runner::LmdbTraceStore::open(run.data / "history.redb");
  ASSERT_TRUE(store);
  auto recent = (*store)->recent(4);
  ASSERT_TRUE(recent && recent->size() == 4u);
  std::vector<pipeline_runner::DictationOutcome> outcomes;
  for (const auto& row : *recent) outcomes.push_back(row.trace.outcome);
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<pipeline_runner::DictationOutcome>{
                          pipeline_runner::DictationOutcome::Pasted, pipeline_runner::DictationOutcome::Pasted,
                          pipeline_runner::DictationOutcome::Pasted, pipeline_runner::DictationOutcome::Failed}));
}

}  // namespace
}  // namespace dravo::app
