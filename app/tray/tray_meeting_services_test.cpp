// A meeting recorded from the tray of the real dravo-app, as a desktop panel drives it
// over the session bus (tools/sni_watcher as the panel's watcher): "Record meeting"
// starts it, the menu, status line, title and icon follow the recording, "Pause
// meeting" and "Resume meeting" toggle it, speech reaches both tracks, "Stop recording"
// ends it and "Quit Dravo" quits; the stored meeting is complete with its lines.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/tray/panel_test_support.h"

// Last: it brings the X11 headers.
#include "app/testing/meeting_run_test_support.h"

namespace dravo::app::tray {
namespace {

using namespace std::chrono_literals;
using app::testing::file_text;
using app::testing::MeetingRun;
using app::testing::services_and_models;
using app::testing::wait_for;
using testing::BusPeer;
using testing::entry;
using testing::find_item;
using testing::labels_of;
using testing::MenuEntry;
using testing::PanelItem;
using testing::poll;
using testing::Session;

// Clicks the entry labelled `label` once it is in the menu.
::testing::AssertionResult choose(Session& session, const PanelItem& item, const std::string& label) {
  std::optional<MenuEntry> found;
  if (!poll(20s, [&] { return (found = entry(session.menu(item.service, item.menu), label)).has_value(); }))
    return ::testing::AssertionFailure() << "no entry " << label;
  if (!session.click(item.service, item.menu, found->id)) return ::testing::AssertionFailure() << "click refused";
  return ::testing::AssertionSuccess();
}

TEST(TrayIcon, RecordsPausesResumesAndStopsAMeeting) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  BusPeer watcher(DRAVO_SNI_WATCHER);
  ASSERT_TRUE(watcher.ready());
  MeetingRun run;
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  Session session;
  std::string why;
  auto item = find_item(session, &why);
  ASSERT_TRUE(item) << why << "\n" << file_text(run.log);
  auto menu = [&] { return session.menu(item->service, item->menu); };
  auto sni = [&](const char* name) {
    return session.text(item->service, item->path, "org.kde.StatusNotifierItem", name).value_or("");
  };
  // The menu once its meeting entries read `entries` (between the separators) and its
  // status line starts with `line`.
  auto menu_shows = [&](const std::string& line, const std::vector<std::string>& entries) {
    std::vector<MenuEntry> m;
    const bool shown = poll(20s, [&] {
      m = menu();
      std::vector<std::string> labels = labels_of(m);
      std::vector<std::string> wanted{"Open Dravo", "-"};
      wanted.insert(wanted.end(), entries.begin(), entries.end());
      wanted.insert(wanted.end(), {"-", "Settings…", "Quit Dravo"});
      return !labels.empty() && labels[0].rfind(line, 0) == 0 &&
             std::vector<std::string>(labels.begin() + 1, labels.end()) == wanted;
    });
    EXPECT_TRUE(shown) << line << " | " << ::testing::PrintToString(labels_of(m));
    return m;
  };

  ASSERT_TRUE(choose(session, *item, "Record meeting"));
  ASSERT_TRUE(wait_for(20s, [&] { return run.logged("meeting started"); })) << file_text(run.log);
  {
    const std::string log = file_text(run.log);
    const size_t at = log.find("meeting started");
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("trigger"), std::string::npos) << line;
    EXPECT_NE(line.find("\"tray\""), std::string::npos) << line;
  }
  std::vector<MenuEntry> m = menu_shows("Recording · ", {"Pause meeting", "Stop recording"});
  ASSERT_FALSE(m.empty());
  EXPECT_TRUE(m[0].enabled) << "the line opens the Recorder";
  EXPECT_TRUE(m[0].has_icon) << "the recording dot";
  EXPECT_EQ(sni("Title").rfind("Dravo · Recording ", 0), 0u) << sni("Title");
  EXPECT_EQ(sni("IconName"), "main-tray-recording");

  ASSERT_TRUE(choose(session, *item, "Pause meeting"));
  m = menu_shows("Paused · ", {"Resume meeting", "Stop recording"});
  ASSERT_FALSE(m.empty());
  EXPECT_FALSE(m[0].has_icon);
  EXPECT_TRUE(poll(10s, [&] { return sni("Title") == "Dravo"; })) << sni("Title");
  EXPECT_EQ(sni("IconName"), "main-tray");

  ASSERT_TRUE(choose(session, *item, "Resume meeting"));
  menu_shows("Recording · ", {"Pause meeting", "Stop recording"});
  EXPECT_TRUE(poll(10s, [&] { return sni("Title").rfind("Dravo · Recording ", 0) == 0; })) << sni("Title");
  run.speak_on_both_tracks();

  ASSERT_TRUE(choose(session, *item, "Stop recording"));
  ASSERT_TRUE(wait_for(30s, [&] { return run.logged("meeting stop requested"); })) << file_text(run.log);
  // The notes are written after the meeting's row is sealed; "Record meeting" is back.
  ASSERT_TRUE(wait_for(60s, [&] { return run.logged("meeting notes pass started"); })) << file_text(run.log);
  menu_shows("", {"Record meeting"});
  EXPECT_TRUE(run.logged("meeting pause requested")) << file_text(run.log);
  EXPECT_TRUE(run.logged("meeting resume requested")) << file_text(run.log);

  ASSERT_TRUE(choose(session, *item, "Quit Dravo"));
  int status = 0;
  ASSERT_TRUE(wait_for(30s, [&] { return ::waitpid(run.pid, &status, WNOHANG) == run.pid; })) << file_text(run.log);
  run.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << file_text(run.log);
  // No change of the tray failed on the way.
  std::istringstream lines(file_text(run.log));
  for (std::string line; std::getline(lines, line);)
    EXPECT_FALSE(line.find("WARN") != std::string::npos && line.find("dravo_app::tray") != std::string::npos) << line;
  const auto rows = run.meetings();
  ASSERT_EQ(rows.size(), 1u) << file_text(run.log);
  EXPECT_EQ(rows[0].state.kind, dravo::meeting::MeetingState::Kind::Complete) << file_text(run.log);
  EXPECT_GT(run.lines_of(rows[0].id), 0u) << file_text(run.log);
}

}  // namespace
}  // namespace dravo::app::tray
