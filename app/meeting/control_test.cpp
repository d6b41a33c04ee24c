/*
 * Runs the start path against StartRun, an environment whose switches make one check fail at a
 * time and whose call list shows how far the start got. Its session refuses too, so the cleanup
 * after the notes pass is cancelled can be observed without real capture. The remaining tests
 * cover the pause, resume and stop errors without a meeting and the pure mappings for percent and
 * tray status. No test here takes start_meeting_now through to success; the live case installs a
 * handle in the state directly.
 */
#include "app/meeting/control.h"

#include <gtest/gtest.h>

#include "app/meeting/state_test_support.h"

namespace dravo::app::meeting {
namespace {

namespace dm = dravo::meeting;

// Gives the start a non-null opener, which it needs to reach the session. Opening a track would
// fail with no input device, and both resolved devices are none, so no device key comes from it.
struct NoTracks : dm::TrackOpener {
  capture::CaptureResult<std::unique_ptr<capture::TrackControl>> open(dm::TrackRequest,
                                                                      capture::Sender<capture::StampedChunk>,
                                                                      dm::TrackSignal,
                                                                      capture::CaptureFailureWatch) override {
    return Err(capture::CaptureError::no_input_device());
  }
  std::optional<capture::ResolvedInput> resolved_input() const override { return std::nullopt; }
  std::optional<capture::ResolvedInput> resolved_output() const override { return std::nullopt; }
};

// Stands for a model that was found: resolve_model succeeds with it, and load would fail if a
// session tried to use it.
struct NoModel : dm::MeetingModelSource {
  std::string model_id() const override { return "m"; }
  Result<std::shared_ptr<asr::SharedStreamingModel>, std::string> load() override { return Err(std::string("none")); }
};

// A start whose every check passes up to the session, which refuses as the case says.
struct StartRun : MeetingStartEnv {
  testing::TempDir data;
  // Built over the folder of data, so data must stay declared before it: members are initialised
  // in declaration order and destroyed in reverse.
  std::shared_ptr<MeetingState> meeting_state = testing::state_over(data.path());
  // Mutable because the environment's methods are const and still have to record here.
  mutable std::vector<std::string> calls;  // what happened to the notes pass and the session
  bool has_state = true;
  bool dictation = true;
  bool wipe = false;
  bool in_flight = false;
  bool busy = false;
  Result<std::shared_ptr<dm::MeetingModelSource>, std::string> model =
      std::shared_ptr<dm::MeetingModelSource>(std::make_shared<NoModel>());

  std::shared_ptr<MeetingState> state() const override { return has_state ? meeting_state : nullptr; }
  bool dictation_available() const override { return dictation; }
  bool wiping() const override { return wipe; }
  bool dictation_in_flight() const override { return in_flight; }
  bool capture_busy() const override { return busy; }
  void cancel_notes_pass() const override { calls.push_back("cancel"); }
  void resume_notes_pass() const override { calls.push_back("resume"); }
  Result<std::shared_ptr<dm::MeetingModelSource>, std::string> resolve_model() const override { return model; }
  std::shared_ptr<dm::TrackOpener> capture_opener() const override { return std::make_shared<NoTracks>(); }
  void fill_config(dm::MeetingConfig&) const override {}
  std::optional<std::string> series_project(const dm::MeetingInvite&) const override { return std::nullopt; }
  dm::NotesState initial_notes_state() const override { return dm::NotesState::Pending; }
  Result<dm::MeetingSession, SessionRefusal> start_session(dm::MeetingConfig c) const override {
    // Recording the context shows that the draft reached the config, while the test separately
    // checks that it is back in the state afterwards.
    calls.push_back("session context=" + c.context);
    return Err(SessionRefusal::TranscriptionBusy);
  }
  EventSink events() const override { return {}; }
  ForwarderHooks forwarder_hooks() const override { return {}; }
  void set_tray_status(MeetingTrayStatus) const override {}
  void show_overlay(uint64_t) const override {}
  void withdraw_calendar_prompt() const override {}
};

// Each case flips one switch and expects the exact sentence and kind, the draft still in place and
// no live handle.
TEST(StartMeeting, RefusalsLeaveDraftsAndOtherNotesAlone) {
  struct Case {
    const char* name;
    std::function<void(StartRun&)> setup;
    StartRefusal want;
    // Empty means the start was refused before the notes pass was touched. The last case expects
    // cancel, session, resume in that order, so a missing or early resume fails it.
    std::vector<std::string> calls;  // what happened to the notes pass and the session
  };
  const Case cases[] = {
      {"wipe running",
       [](StartRun& e) { e.wipe = true; },
       {"Dravo is removing your data. Try again when it has finished.", StartRefusal::Kind::Other},
       {}},
      {"dictation in flight",
       [](StartRun& e) { e.in_flight = true; },
       {"A dictation is in progress. Try again in a moment.", StartRefusal::Kind::Other},
       {}},
      {"meeting capture running",
       [](StartRun& e) { e.busy = true; },
       {"A meeting is already being recorded.", StartRefusal::Kind::Other},
       {}},
      {"no speech model",
       [](StartRun& e) { e.model = Err(std::string(kModelMissing)); },
       {std::string(kModelMissing), StartRefusal::Kind::ModelMissing},
       {}},
      {"model folder unreadable",
       [](StartRun& e) { e.model = Err(std::string("disk on fire")); },
       {"disk on fire", StartRefusal::Kind::Other},
       {}},
      {"no dictation state",
       [](StartRun& e) { e.dictation = false; },
       {"Transcription is not available this session.", StartRefusal::Kind::Other},
       {}},
      {"session refuses",
       [](StartRun&) {},
       {"Transcription is busy. Try again in a moment.", StartRefusal::Kind::Other},
       {"cancel", "session context=agenda", "resume"}},
  };
  for (const auto& c : cases) {
    // A fresh environment per case, so switches, drafts and recorded calls do not carry over.
    StartRun run;
    // Set before the start, so that take_drafts has something to remove and a forgotten restore
    // shows up as a lost agenda.
    ASSERT_TRUE(run.meeting_state->set_context_draft("agenda"));
    c.setup(run);
    auto started = start_meeting_now(run, MeetingTrigger::Window, std::nullopt);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.want) << c.name;
    EXPECT_EQ(run.calls, c.calls) << c.name;
    EXPECT_EQ(run.meeting_state->context_draft(), "agenda") << c.name;
    EXPECT_FALSE(run.meeting_state->handle()) << c.name;
  }
}

TEST(StartMeeting, WithoutStateOrWhileLive) {
  StartRun none;
  none.has_state = false;
  EXPECT_EQ(start_meeting_now(none, MeetingTrigger::Tray, std::nullopt).error().sentence,
            "Meetings are not available this session.");

  StartRun run;
  // A default handle is enough to count as live, because the start only asks whether one is
  // present.
  StartedSession live;
  live.meeting_id = "01JLIVE";
  live.handle = std::make_shared<const SessionHandle>();
  ASSERT_TRUE(run.meeting_state->begin(std::move(live)));
  ASSERT_TRUE(run.meeting_state->handle());
  run.wipe = true;  // the live meeting is named first, even during a wipe
  EXPECT_EQ(start_meeting_now(run, MeetingTrigger::Chord, std::nullopt).error().sentence, kAlreadyRecording);
  // The refusal came before the notes pass or the session was reached.
  EXPECT_TRUE(run.calls.empty());
}

TEST(PauseResumeStop, WithoutMeeting) {
  testing::TempDir data;
  auto state = testing::state_over(data.path());
  // The three functions share one signature, so one loop checks both errors for each: null state
  // first, then a state without a meeting.
  for (auto* op : {&pause_meeting, &resume_meeting, &stop_meeting}) {
    EXPECT_EQ(op(nullptr).error(), "Meetings are not available this session.");
    EXPECT_EQ(op(state.get()).error(), "No meeting is being recorded.");
  }
  EXPECT_FALSE(stop_meeting_for(state.get(), StopReason::SystemSleep));
}

TEST(NotesPercent, CapsAndLeavesZeroTotalOut) {
  // 5 of 4 would be 125 and 7 of 5 would be 140, so both test the cap. The UINT32_MAX pair tests
  // the 64-bit product: in 32 bits it would wrap to 4294967196 and the division would give 0
  // instead of 100.
  const std::tuple<uint32_t, uint32_t, std::optional<uint32_t>> cases[] = {
      {3, 4, 75}, {5, 4, 100}, {7, 5, 100}, {0, 0, std::nullopt}, {3, 0, std::nullopt}, {UINT32_MAX, UINT32_MAX, 100}};
  for (auto& [done, total, want] : cases) EXPECT_EQ(notes_percent(done, total), want) << done << "/" << total;
}

TEST(SessionTrayStatus, PhasesToTray) {
  EXPECT_EQ(session_tray_status(0, 9), MeetingTrayStatus::recording(9));
  EXPECT_EQ(session_tray_status(1, 9), MeetingTrayStatus::paused(9));
  for (uint8_t p = 2; p <= 6; ++p) EXPECT_EQ(session_tray_status(p, 9), MeetingTrayStatus::finishing(std::nullopt));
  // 7 is the first value past the finishing phases, and kNoPhase must also fall outside 0 to 6 for
  // the tray to be left alone.
  EXPECT_FALSE(session_tray_status(7, 9));
  EXPECT_FALSE(session_tray_status(kNoPhase, 9));
}

}  // namespace
}  // namespace dravo::app::meeting
