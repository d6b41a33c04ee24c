/*
 * Checks the start-up rules and window handling against a fake shell, so no real window is needed.
 * Most tests are tables whose rows pair an input with the exact visible state, events, reply or
 * log fields expected. The window tests drive the handler and then look at both the disk and the
 * presence calls recorded by the fake. The command tests go through one helper that turns a
 * callback reply into a plain value.
 */
#include "app/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "app/base/app_info.h"
#include "app/run.h"
#include "app/shell/fake_shell.h"
#include "app/shell/window_state.h"
#include "app/state/test_app_state.h"
#include "core/base/json.h"
#include "core/base/log_capture.h"
#include "core/llm/local_runtime/test_support.h"

namespace dravo::app {
namespace {

TEST(FirstWindow, FollowsSetupBackgroundStartAndTheRecordedVersion) {
  using Events = std::vector<std::pair<std::string, std::string>>;
  // Unfinished setup outranks a background start: {true, true, false} is shown, and the empty
  // event list asserts that no navigation was sent. Once setup is finished, only background
  // without reopen stays hidden. Event payloads are JSON text, hence the quotes inside "\"home\"".
  struct Case {
    bool setup_unfinished, background, reopen;
    bool shown;
    Events events;
  } cases[] = {
      {true, true, false, true, {}},
      {true, false, false, true, {}},
      {false, false, false, true, {{"app-navigate", "\"home\""}}},
      {false, true, true, true, {{"app-navigate", "\"home\""}}},
      {false, true, false, false, {}},
  };
  for (const Case& c : cases) {
    // A new shell and application for each row keep events and visibility from carrying over into
    // the next exact comparison.
    shell::FakeShell fake;
    Application app;
    app.shell = &fake;
    app.background = c.background;
    show_first_window(app, c.setup_unfinished, c.reopen);
    const std::string name = ::testing::PrintToString(std::tuple(c.setup_unfinished, c.background, c.reopen));
    EXPECT_EQ(fake.main().visible, c.shown) << name;
    EXPECT_EQ(fake.events, c.events) << name;
  }
}

TEST(WindowEvents, ClosingTheMainWindowSavesItsFrame) {
  // The process id keeps test processes running at the same time apart. The directory is removed
  // and not created again, so saving the frame also has to create it.
  const auto dir = std::filesystem::temp_directory_path() / ("dravo-setup-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  shell::FakeShell fake;
  Application app;
  app.shell = &fake;
  app.window_state_path = dir / "window-state.json";
  // The overlay goes first, while no file exists, so a frame wrongly saved for it would be seen.
  // The single presence entry expected at the end also proves that this event added none.
  handle_window_event(app, "overlay", shell::WindowEvent::CloseRequested);
  EXPECT_FALSE(std::filesystem::exists(app.window_state_path));
  fake.main().position = {30, 40};
  handle_window_event(app, "main", shell::WindowEvent::CloseRequested);
  // Only the position is set here, to 30, 40; the 1180 by 760 size comes from the fake's main
  // window.
  EXPECT_EQ(shell::read_saved(app.window_state_path), (shell::Saved{{30, 40, 1180, 760}, false}));
  EXPECT_EQ(fake.presence, std::vector<bool>{false});
  std::filesystem::remove_all(dir);
}

TEST(WindowEvents, OnceTheDataIsBeingRemovedClosingWritesNothing) {
  const auto dir = std::filesystem::temp_directory_path() / ("dravo-setup-wipe-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto state = init_test_app_state(dir);
  ASSERT_TRUE(state) << state.error();
  shell::FakeShell fake;
  Application app;
  app.shell = &fake;
  app.state = std::shared_ptr<AppState>(std::move(*state));
  app.window_state_path = dir / "data" / "window-state.json";
  // This must come before the close event, because the handler decides at that moment whether the
  // frame may still be written.
  app.state->close_for_removal();
  handle_window_event(app, "main", shell::WindowEvent::CloseRequested);
  EXPECT_FALSE(std::filesystem::exists(app.window_state_path));
  EXPECT_EQ(fake.presence, std::vector<bool>{false});  // the window still goes away
  std::filesystem::remove_all(dir);
}

// The defaults match no expected reply, so a command that never answers fails its test.
struct Answer {
  bool ok = false;
  std::string json;
};
Answer call(const commands::Dispatch& dispatch, std::string name, std::string window) {
  Answer out;
  // The reply writes to a local by reference, so the dispatch has to answer before it returns; a
  // later answer would write to a dead variable.
  dispatch(commands::CommandCall{std::move(name), "{}", std::move(window)},
           commands::Reply("cmd", [&](bool ok, std::string json) {
             out = {ok, std::move(json)};
           }));
  return out;
}

TEST(StandinDispatch, AnswersAppInfoAndKeepsTheOverlayToItsCommands) {
  const commands::Dispatch dispatch = make_standin_dispatch();
  const AppInfo info = AppInfo::current();
  Answer a = call(dispatch, "get_app_info", "main");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, fmt::format(R"({{"version":"{}","gitSha":"{}","buildTimestamp":"{}"}})", info.version, info.git_sha,
                                info.build_timestamp));
  // The overlay rows separate two refusals: get_app_info exists but is barred from that window,
  // while keep_recording passes the window check and is then not found.
  struct Case {
    const char* name;
    const char* window;
    bool ok;
    const char* json;
  } cases[] = {
      {"nope", "main", false, R"("Command nope not found")"},
      {"get_settings", "overlay", false, R"("Command get_settings not allowed by ACL")"},
      {"get_app_info", "overlay", false, R"("Command get_app_info not allowed by ACL")"},
      {"keep_recording", "overlay", false, R"("Command keep_recording not found")"},
      {"plugin:event|listen", "overlay", true, "null"},
  };
  for (const Case& c : cases) {
    Answer got = call(dispatch, c.name, c.window);
    EXPECT_EQ(got.ok, c.ok) << c.name << " from " << c.window;
    EXPECT_EQ(got.json, c.json) << c.name << " from " << c.window;
  }
}

TEST(LaunchedInBackground, CountsTheExactArgumentAnywhere) {
  struct Case {
    std::vector<const char*> args;
    bool background;
  } cases[] = {
      {{"dravo-app"}, false},
      {{"dravo-app", "--background"}, true},
      {{"--background"}, true},
      {{"dravo-app", "-v", "--background", "x"}, true},
      {{"dravo-app", "--Background"}, false},
      {{"dravo-app", "--background=1"}, false},
      {{"dravo-app", "--backgroun"}, false},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    // The arguments are recorded process-wide, so each call must replace the previous ones: the
    // "--Background" row expects false right after a row that gave true.
    record_process_arguments(int(argv.size()), argv.data());
    EXPECT_EQ(launched_in_background(), c.background) << ::testing::PrintToString(c.args);
  }
}

// The start-up sweep says so only when it had something to sweep.
TEST(OrphanSweep, LogsOnlyWhenItKilledOrFoundStaleEntries) {
  constexpr std::string_view kSwept = "swept local-LLM sidecar orphans left behind by a previous session";
  struct Case {
    const char* name;
    // Null writes no file at all; any other value becomes the content of one claim file.
    const char* claim;  // a spawn claim left behind, or none
    bool logged;
  } cases[] = {{"nothing left behind", nullptr, false}, {"an unreadable claim", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    llm::testing::TempDir dir;
    if (c.claim) llm::testing::write_file(dir.path / "sidecar-claims" / "01J0000000000000000000000.claim", c.claim);
    // The capture has to be alive before the sweep runs, or its log events would be missed.
    log::ScopedCapture logs;
    sweep_local_server_orphans(dir.path);
    const auto lines = logs->events_with(kSwept);
    // A fatal check, since lines[0] below may be read only when an event was captured.
    ASSERT_EQ(lines.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(lines[0].target, "dravo_app");
      // One claim gives examined 1, stale 1 and killed 0, which shows that a stale entry alone is
      // enough to log the sweep.
      EXPECT_EQ(lines[0].field("stale"), "1");
      EXPECT_EQ(lines[0].field("killed"), "0");
      EXPECT_EQ(lines[0].field("examined"), "1");
    }
    EXPECT_FALSE(logs->contains_message("local model server sweep complete"));
  }
}

}  // namespace
}  // namespace dravo::app
