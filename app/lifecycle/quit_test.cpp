/*
 * Drives the quit paths on a single thread with a fake clock. QuitRig builds an environment whose
 * thread starter runs the body inline and whose exit notes the fake time, so a test answers the
 * dialog through `pending` and then checks the meeting calls, the exit code and the moment of
 * exit. The rig's lambdas point back to the rig, which must therefore outlive the environments it
 * hands out.
 */
#include "app/lifecycle/quit.h"

#include <gtest/gtest.h>

#include "app/lifecycle/lifecycle_test_fakes.h"
#include "app/shell/fake_shell.h"
#include "core/base/log_capture.h"

namespace dravo::app::lifecycle {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::Journal;
using testing::RecordingMeeting;

// A dialog the test answers.
class ScriptedDialog final : public QuitDialog {
 public:
  // Stores the answer instead of calling it, so a test can check the state while the question is
  // still open.
  void ask(std::function<void(bool)> answer) override {
    ++asked;
    pending = std::move(answer);
  }
  int asked = 0;
  std::function<void(bool)> pending;
};

struct QuitRig {
  Journal journal;
  FakeClock clock;
  shell::FakeShell shell;
  shell::WindowStates windows;
  std::shared_ptr<commands::ManagedStates> states = std::make_shared<commands::ManagedStates>();
  std::shared_ptr<ScriptedDialog> dialog = std::make_shared<ScriptedDialog>();
  uint64_t captures = 0;
  // Empty until an exit is requested, then the fake clock's elapsed time at that request.
  std::optional<std::chrono::milliseconds> exited_at;
  std::vector<std::string> threads;

  QuitRig() { (void)shell.build_window(shell::kMainLabel); }
  QuitEnv env() {
    QuitEnv e;
    e.states = states;
    e.show_window = [this](std::optional<shell::NavTarget> target) {
      shell::WindowNeighbours n;
      // The control is used unchecked: the case with none registered exits in quit_with_confirm
      // before a window is shown.
      n.meeting_live = [this] { return states->get<MeetingControl>()->live_meeting().has_value(); };
      return shell::show_app_window(shell, windows, n, target);
    };
    e.request_exit = [this](int code) {
      shell.request_exit(code);
      exited_at = clock.elapsed();
    };
    e.dialog = dialog;
    e.meeting_captures = [this] { return captures; };
    e.clock = &clock;
    // The thread's body runs here, so the test sees where it ends.
    e.start_thread = [this](std::string name, std::function<void()> body) -> Status<std::string> {
      threads.push_back(name);
      body();
      return {};
    };
    return e;
  }
  // An empty `live` registers a control without a running meeting; an empty `seals_after` stands
  // for a meeting that does not seal.
  void meeting(std::optional<std::string> live, std::optional<std::chrono::milliseconds> seals_after) {
    states->manage<MeetingControl>(std::make_shared<RecordingMeeting>(journal, clock, std::move(live), seals_after));
  }
};

TEST(QuitWithConfirm, WithNoMeetingExitsAtOnceWithoutADialog) {
  // Covers both ways of having no live meeting: no control registered, and a control that reports
  // none.
  for (bool registered : {false, true}) {
    QuitRig rig;
    if (registered) rig.meeting(std::nullopt, std::nullopt);
    quit_with_confirm(rig.env());
    EXPECT_EQ(rig.shell.exit_code, 0);
    EXPECT_EQ(rig.dialog->asked, 0);
    EXPECT_TRUE(rig.shell.events.empty());
    EXPECT_TRUE(rig.journal.taken().empty());
  }
}

TEST(QuitWithConfirm, KeepRecordingLeavesTheMeetingRunningOnTheRecorder) {
  QuitRig rig;
  rig.meeting("01HMQ", 500ms);
  quit_with_confirm(rig.env());
  ASSERT_EQ(rig.dialog->asked, 1);
  EXPECT_TRUE(rig.shell.main().visible);
  EXPECT_EQ(rig.shell.events,
            (std::vector<std::pair<std::string, std::string>>{{"app-navigate", "\"meetings_recorder\""}}));
  EXPECT_FALSE(rig.shell.exit_code);  // the dialog is open: nothing happens yet

  rig.dialog->pending(false);
  EXPECT_FALSE(rig.shell.exit_code);
  EXPECT_TRUE(rig.journal.taken().empty());
  EXPECT_TRUE(rig.threads.empty());
}

struct StopCase {
  const char* name;
  std::optional<std::chrono::milliseconds> seals_after;
  bool captures_end;
  std::chrono::milliseconds exit_after;
  const char* sealed;
};

class StopAndQuit : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopAndQuit, StopsSealsWaitsForTheCapturesThenExits) {
  const StopCase& c = GetParam();
  QuitRig rig;
  rig.meeting("01HMSTOP", c.seals_after);
  rig.captures = 1;
  auto env = rig.env();
  // The rig's counter stays at 1, so the capture wait runs to its deadline; this constant zero
  // ends the loop at its first check.
  if (c.captures_end) env.meeting_captures = [] { return uint64_t{0}; };
  log::ScopedCapture sink;

  quit_with_confirm(env);
  ASSERT_TRUE(rig.dialog->pending);
  rig.dialog->pending(true);

  EXPECT_EQ(rig.threads, (std::vector<std::string>{"quit-stop-meeting"}));
  // The stop has to come first, because the seal wait uses the id that the stop returned.
  EXPECT_EQ(rig.journal.taken(), (std::vector<std::string>{"meeting.stop(0)", "meeting.wait_sealed(01HMSTOP, 4000)"}));
  EXPECT_EQ(rig.shell.exit_code, 0);
  EXPECT_EQ(rig.exited_at, c.exit_after);
  auto lines = sink->events_with("the meeting was stopped to quit");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("sealed"), c.sealed);
}

// The expected exits are the sum of both waits: 1000 ms to seal with no polling gives 1000, 1000
// plus the full 15000 gives 16000, and the 4000 seal limit plus 15000 gives 19000.
INSTANTIATE_TEST_SUITE_P(Cases, StopAndQuit,
                         ::testing::Values(StopCase{"SealsInASecond", 1000ms, true, 1000ms, "true"},
                                           StopCase{"SealsButCapturesNeverEnd", 1000ms, false, 16000ms, "true"},
                                           StopCase{"NeverSealsNorEnds", std::nullopt, false, 19000ms, "false"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuitWithConfirm, AThreadThatCannotStartKeepsTheMeetingAndTheApplication) {
  QuitRig rig;
  rig.meeting("01HMT", 10ms);
  auto env = rig.env();
  // Stopping and exiting both happen inside the thread's body, so a starter that fails must leave
  // the meeting and the application as they were.
  env.start_thread = [](std::string, std::function<void()>) -> Status<std::string> { return Err("no threads"); };
  log::ScopedCapture sink;
  quit_with_confirm(env);
  rig.dialog->pending(true);
  EXPECT_FALSE(rig.shell.exit_code);
  EXPECT_TRUE(sink->contains_message("could not stop the meeting to quit"));
}

TEST(QuitWithConfirm, ARecorderThatCannotBeShownStillAsks) {
  QuitRig rig;
  rig.meeting("01HMU", 10ms);
  // With the window gone show_window returns an error, while the question must still be asked.
  rig.shell.remove_window("main");
  log::ScopedCapture sink;
  quit_with_confirm(rig.env());
  EXPECT_EQ(rig.dialog->asked, 1);
  auto lines = sink->events_with("could not show the Recorder before asking to quit");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("err"), "\"main window missing from the shell configuration\"");
}

TEST(ExitAfterRemoval, WaitsSixHundredMillisecondsThenExitsWithZero) {
  QuitRig rig;
  // The inline starter finishes the body before this call returns, so the exit can be checked
  // without a join.
  ASSERT_TRUE(exit_after_removal(rig.env()));
  EXPECT_EQ(rig.exited_at, 600ms);
  EXPECT_EQ(rig.shell.exit_code, 0);
}

}  // namespace
}  // namespace dravo::app::lifecycle
