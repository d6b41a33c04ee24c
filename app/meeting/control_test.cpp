#include "app/meeting/control.h"

#include <gtest/gtest.h>

#include "app/meeting/state_test_support.h"

namespace dravo::app::meeting {
namespace {

namespace dm = dravo::meeting;

struct NoTracks : dm::TrackOpener {
  capture::CaptureResult<std::unique_ptr<capture::TrackControl>> open(dm::TrackRequest, capture::Sender<capture::StampedChunk>,
                                                                    dm::TrackSignal, capture::CaptureFailureWatch) override {
    return Err(capture::CaptureError::no_input_device());
  }
  std::optional<capture::ResolvedInput> resolved_input() const override { return std::nullopt; }
  std::optional<capture::ResolvedInput> resolved_output() const override { return std::nullopt; }
};

struct NoModel : dm::MeetingModelSource {
  std::string model_id() const override { return "m"; }
  Result<std::shared_ptr<asr::SharedStreamingModel>, std::string> load() override { return Err(std::string("none")); }
};

// A start whose every check passes up to the session, which refuses as the case says.
struct StartRun {
  testing::TempDir data;
  std::shared_ptr<MeetingState> state = testing::state_over(data.path());
  std::vector<std::string> calls;
  MeetingStartEnv env() {
    MeetingStartEnv e;
    e.state = state;
    e.dictation_available = true;
    e.wiping = [] { return false; };
    e.cancel_notes_pass = [this] { calls.push_back("cancel"); };
    e.resume_notes_pass = [this] { calls.push_back("resume"); };
    e.resolve_model = []() -> Result<std::shared_ptr<dm::MeetingModelSource>, std::string> {
      return std::shared_ptr<dm::MeetingModelSource>(std::make_shared<NoModel>());
    };
    e.capture_opener = [] { return std::make_shared<NoTracks>(); };
    e.start_session = [this](dm::MeetingConfig c) -> Result<dm::MeetingSession, SessionRefusal> {
      calls.push_back("session context=" + c.context);
      return Err(SessionRefusal::TranscriptionBusy);
    };
    return e;
  }
};

TEST(StartMeeting, RefusalsLeaveDraftsAndOtherNotesAlone) {
  struct Case {
    const char* name;
    std::function<void(MeetingStartEnv&)> setup;
    StartRefusal want;
    std::vector<std::string> calls;  // what happened to the notes pass and the session
  };
  const Case cases[] = {
      {"wipe running", [](MeetingStartEnv& e) { e.wiping = [] { return true; }; },
       {"Dravo is removing your data. Try again when it has finished.", StartRefusal::Kind::Other}, {}},
      {"dictation in flight", [](MeetingStartEnv& e) { e.dictation_in_flight = [] { return true; }; },
       {"A dictation is in progress. Try again in a moment.", StartRefusal::Kind::Other}, {}},
      {"meeting capture running", [](MeetingStartEnv& e) { e.capture_busy = [] { return true; }; },
       {"A meeting is already being recorded.", StartRefusal::Kind::Other}, {}},
      {"no speech model",
       [](MeetingStartEnv& e) {
         e.resolve_model = []() -> Result<std::shared_ptr<dm::MeetingModelSource>, std::string> {
           return Err(std::string(kModelMissing));
         };
       },
       {std::string(kModelMissing), StartRefusal::Kind::ModelMissing}, {}},
      {"model folder unreadable",
       [](MeetingStartEnv& e) {
         e.resolve_model = []() -> Result<std::shared_ptr<dm::MeetingModelSource>, std::string> {
           return Err(std::string("disk on fire"));
         };
       },
       {"disk on fire", StartRefusal::Kind::Other}, {}},
      {"no dictation state", [](MeetingStartEnv& e) { e.dictation_available = false; },
       {"Transcription is not available this session.", StartRefusal::Kind::Other}, {}},
      {"session refuses", [](MeetingStartEnv&) {},
       {"Transcription is busy. Try again in a moment.", StartRefusal::Kind::Other},
       {"cancel", "session context=agenda", "resume"}},
  };
  for (const auto& c : cases) {
    StartRun run;
    ASSERT_TRUE(run.state->set_context_draft("agenda"));
    auto env = run.env();
    c.setup(env);
    auto started = start_meeting_now(env, MeetingTrigger::Window, std::nullopt);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.want) << c.name;
    EXPECT_EQ(run.calls, c.calls) << c.name;
    EXPECT_EQ(run.state->context_draft(), "agenda") << c.name;
    EXPECT_FALSE(run.state->handle()) << c.name;
  }
}

TEST(StartMeeting, WithoutStateOrWhileLive) {
  MeetingStartEnv none;
  EXPECT_EQ(start_meeting_now(none, MeetingTrigger::Tray, std::nullopt).error().sentence,
            "Meetings are not available this session.");

  StartRun run;
  StartedSession live;
  live.meeting_id = "01JLIVE";
  live.handle = std::make_shared<const SessionHandle>();
  ASSERT_TRUE(run.state->begin(std::move(live)));
  ASSERT_TRUE(run.state->handle());
  auto env = run.env();
  env.wiping = [] { return true; };  // the live meeting is named first, even during a wipe
  EXPECT_EQ(start_meeting_now(env, MeetingTrigger::Chord, std::nullopt).error().sentence, kAlreadyRecording);
  EXPECT_TRUE(run.calls.empty());
}

TEST(PauseResumeStop, WithoutMeeting) {
  testing::TempDir data;
  auto state = testing::state_over(data.path());
  for (auto* op : {&pause_meeting, &resume_meeting, &stop_meeting}) {
    EXPECT_EQ(op(nullptr).error(), "Meetings are not available this session.");
    EXPECT_EQ(op(state.get()).error(), "No meeting is being recorded.");
  }
  EXPECT_FALSE(stop_meeting_for(state.get(), StopReason::SystemSleep));
}

TEST(NotesPercent, CapsAndLeavesZeroTotalOut) {
  const std::tuple<uint32_t, uint32_t, std::optional<uint32_t>> cases[] = {
      {3, 4, 75}, {5, 4, 100}, {7, 5, 100}, {0, 0, std::nullopt}, {3, 0, std::nullopt}, {UINT32_MAX, UINT32_MAX, 100}};
  for (auto& [done, total, want] : cases) EXPECT_EQ(notes_percent(done, total), want) << done << "/" << total;
}

TEST(SessionTrayStatus, PhasesToTray) {
  EXPECT_EQ(session_tray_status(0, 9), MeetingTrayStatus::recording(9));
  EXPECT_EQ(session_tray_status(1, 9), MeetingTrayStatus::paused(9));
  for (uint8_t p = 2; p <= 6; ++p) EXPECT_EQ(session_tray_status(p, 9), MeetingTrayStatus::finishing(std::nullopt));
  EXPECT_FALSE(session_tray_status(7, 9));
  EXPECT_FALSE(session_tray_status(kNoPhase, 9));
}

}  // namespace
}  // namespace dravo::app::meeting
