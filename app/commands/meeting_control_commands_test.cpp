// The meeting start, pause, resume and stop commands through the router, over a real
// meeting state.
#include <gtest/gtest.h>

#include "app/commands/router_test_support.h"
#include "app/meeting/event_recorder_test_support.h"
#include "app/meeting/start.h"
#include "app/meeting/state_test_support.h"
#include "core/base/log_capture.h"

namespace dravo::commands {
namespace {

namespace meeting = dravo::app::meeting;
using testing::err;
using testing::err_text;
using testing::RouterRig;

// A router with an idle meeting control over a temporary folder. The order of the members matters:
// `data` has to come before `state`, whose initializer takes its path.
struct MeetingRig {
  RouterRig rig;
  meeting::testing::TempDir data;
  std::shared_ptr<meeting::MeetingState> state = meeting::testing::state_over(data.path());
  meeting::testing::EventRecorder events;
  int recorder_shown = 0;
  std::shared_ptr<meeting::AppMeetingControl> control;
  MeetingRig() {
    rig.states->manage(state);
    meeting::MeetingServices s;
    s.states = rig.states;
    s.events = events.sink();
    // The callback holds the rig's own address, so a rig must stay where it was built for as long
    // as the control can call it.
    s.show_recorder = [this]() -> Status<std::string> {
      ++recorder_shown;
      return {};
    };
    s.resolve_model = []() -> Result<std::shared_ptr<dravo::meeting::MeetingModelSource>, std::string> {
      // No model is ever found, so a start is refused with the missing-model sentence and these
      // tests open no real recording.
      return Err(std::string(meeting::kModelMissing));
    };
    control = std::make_shared<meeting::AppMeetingControl>(std::move(s));
    // The commands look the control up in the router's states; without this step they would answer
    // as in the test without meeting control.
    meeting::manage_meeting_control(*rig.states, control);
  }
};

// The same sentence comes back in two shapes: start wraps it in JSON with an exit, stop answers
// the bare text.
TEST(MeetingCommands, WithoutMeetingControl) {
  RouterRig rig;
  EXPECT_EQ(rig.call("start_meeting"),
            err(R"({"sentence":"Meetings are not available this session.","exit":"dismiss"})"));
  EXPECT_EQ(rig.call("stop_meeting"), err_text("Meetings are not available this session."));
}

TEST(MeetingCommands, MissingModelOffersTheModelsPageAndKeepsTheDescription) {
  MeetingRig r;
  ASSERT_TRUE(r.state->set_context_draft("quarterly review"));
  EXPECT_EQ(r.rig.call("start_meeting"),
            err(R"({"sentence":"The meeting speech model isn't downloaded yet.","exit":"models"})"));
  // A refused start must not use up the description the user typed, since the next attempt still
  // needs it.
  EXPECT_EQ(r.state->context_draft(), "quarterly review");
  EXPECT_EQ(r.rig.call("stop_meeting"), err_text("No meeting is being recorded."));
}

TEST(MeetingCommands, PauseAndResumeNeedARunningMeeting) {
  RouterRig bare;
  MeetingRig idle;
  for (const char* cmd : {"pause_meeting", "resume_meeting"}) {
    EXPECT_EQ(bare.call(cmd), err_text("Meetings are not available this session.")) << cmd;
    EXPECT_EQ(idle.rig.call(cmd), err_text("No meeting is being recorded.")) << cmd;
  }
}

// An ordinary start would be refused for want of a model, so the live session is placed in the
// state directly. Its handle is a default one, which leaves the log as the evidence that each
// command arrived.
TEST(MeetingCommands, PauseAndResumeReachTheRunningMeeting) {
  MeetingRig r;
  meeting::StartedSession live;
  live.meeting_id = "01JLIVE0000000000000000000";
  live.handle = std::make_shared<const meeting::SessionHandle>();
  ASSERT_TRUE(r.state->begin(std::move(live)));
  // Capturing begins after the session is installed, so the events counted below come from the two
  // commands.
  log::ScopedCapture logs;
  EXPECT_EQ(r.rig.call("pause_meeting"), testing::ok("null"));
  EXPECT_EQ(r.rig.call("resume_meeting"), testing::ok("null"));
  // Each command was sent to the running meeting's session handle.
  EXPECT_EQ(logs->events_with("meeting pause requested").size(), 1u);
  EXPECT_EQ(logs->events_with("meeting resume requested").size(), 1u);
}

// A start from the tray has no waiting caller to reject, so the refusal travels as an event and
// the Recorder is brought up to show it.
TEST(MeetingControl, RefusedTrayStartIsShownOnTheRecorder) {
  MeetingRig r;
  r.control->start_or_show_refusal(meeting::MeetingTrigger::Tray, std::nullopt);
  auto refused = r.events.payloads("meeting-start-refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(*refused[0].find("exit")->as_string(), "models");
  EXPECT_EQ(r.recorder_shown, 1);
  // The shortcut's path answers the sentence and sends the same event.
  auto shortcut = r.control->start_from_shortcut();
  ASSERT_FALSE(shortcut);
  // Getting the error back sends nothing by itself: the count of 2 below is the tray's one event
  // plus the one sent here.
  r.control->emit_refusal(shortcut.error());
  EXPECT_EQ(r.events.payloads("meeting-start-refused").size(), 2u);
  EXPECT_FALSE(r.control->live());
  // With no live meeting there is nothing for a system sleep to stop, and the call says so by
  // returning false.
  EXPECT_FALSE(r.control->stop_meeting_for(app::lifecycle::StopReason::SystemSleep));
}

// Follows one notes pass from start to finish, with each of the four calls sending one phase
// event.
TEST(MeetingControl, NotesProgressReachesTrayAndInterface) {
  MeetingRig r;
  using Event = dravo::meeting::notes::NotesEvent;
  r.control->notes_event(Event{Event::Kind::Started, "m", dravo::meeting::NotesState::Writing});
  EXPECT_EQ(r.state->tray_status(), meeting::MeetingTrayStatus::finishing(std::nullopt));
  r.control->notes_progress("m", 3, 4);
  // 3 of 4 steps done is 75 percent; before the first progress call the tray shows finishing with
  // no number.
  EXPECT_EQ(r.state->tray_status(), meeting::MeetingTrayStatus::finishing(75));
  // A total of zero gives no percentage to compute, so the third phase event carries null and not
  // 0.
  r.control->notes_progress("m", 0, 0);
  r.control->notes_event(Event{Event::Kind::Finished, "m", dravo::meeting::NotesState::Written});
  EXPECT_EQ(r.state->tray_status(), meeting::MeetingTrayStatus::idle());
  auto phases = r.events.payloads("meeting-phase");
  ASSERT_EQ(phases.size(), 4u);
  EXPECT_EQ(*phases[1].find("notesPercent")->as_u64(), 75u);
  EXPECT_TRUE(phases[2].find("notesPercent")->is_null());
  EXPECT_EQ(*phases[3].find("phase")->as_string(), "ended");
  // Writing notes happens after the recording, so none of these phases may claim a live meeting.
  for (auto& p : phases) EXPECT_FALSE(*p.find("live")->as_bool());
}

}  // namespace
}  // namespace dravo::commands
