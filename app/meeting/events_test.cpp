/*
 * Tests the live side of a meeting in three layers: the bookkeeping of turns, speakers, banners
 * and time, then the JSON payloads, then the forwarder loop that joins them. The bookkeeping tests
 * feed the objects directly, and several payload tests compare exact JSON text, so a reordered key
 * fails them. The forwarder tests publish a whole script on a session bus, close it and only then
 * run the loop on the test's own thread. Everything is therefore queued beforehand, and the
 * emitted events and the hook calls can be compared in order without waiting for another thread.
 */
#include "app/meeting/events.h"

#include <gtest/gtest.h>

#include "app/meeting/detail.h"
#include "app/meeting/event_recorder_test_support.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::app::meeting {
namespace {

namespace dm = dravo::meeting;
using dm::testing::utterance;
using testing::EventRecorder;
using Instant = std::chrono::steady_clock::time_point;
using namespace std::chrono_literals;

// A far-side row of meeting "m" whose id reads "m:" and the sequence number. Samples run at 16 per
// millisecond, so row 4 covers samples 64,000 to 72,000: it starts at second 4 and lasts 500 ms.
// An empty speaker makes the attribution provisional.
std::shared_ptr<const dm::Utterance> line(uint64_t seq, std::string speaker) {
  auto a =
      speaker.empty() ? dm::Attribution::provisional(dm::SpoolTrack::System) : dm::Attribution::attributed(speaker);
  return std::make_shared<const dm::Utterance>(
      utterance("m", seq, dm::SpoolTrack::System, {seq * 16000, seq * 16000 + 8000}, "text", a));
}

// An empty name leaves `display_name` unset, which is not the same as a name that is set but
// empty.
dm::SpeakerAssignment speaker_row(uint64_t local_id, std::string speaker, std::string name = {}) {
  dm::SpeakerAssignment row;
  row.meeting_id = "m";
  row.local_id = local_id;
  row.speaker = std::move(speaker);
  if (!name.empty()) row.display_name = name;
  return row;
}

// A turn begins when a final row's label differs from that of the final row before it. Partials
// must not take part, or the partial B here would split A's first turn in two and give A three
// turns.
TEST(LiveTurns, CountsChangesOfSpeakerAndIgnoresPartials) {
  LiveTurns turns;
  const std::pair<const char*, bool> rows[] = {{"A", false}, {"A", false}, {"B", true},
                                               {"A", false}, {"B", false}, {"A", false}};
  for (auto [label, partial] : rows) turns.observe_row(label, partial);
  EXPECT_EQ(turns.count("A"), 2u);  // A, A (same turn), partial B ignored, A still the same, then B, A
  EXPECT_EQ(turns.count("B"), 1u);
  EXPECT_EQ(turns.count("C"), 0u);
}

// Walks a row through hold, place and release. A row that comes back true may be shown now; false
// means it is held or never shown. `place` has to come before `release`, because only a numbered
// speaker has a label to show.
TEST(LiveSpeakers, HoldsFarSideRowsUntilTheirSpeakerIsNumbered) {
  LiveSpeakers speakers;
  EXPECT_FALSE(speakers.speaker(speaker_row(5, "sys-4294967295")));  // unplaced: never shown
  EXPECT_TRUE(speakers.speaker(speaker_row(0, "mic")));              // the owner: at once
  EXPECT_FALSE(speakers.speaker(speaker_row(3, "sys-2", "old")));
  EXPECT_FALSE(speakers.speaker(speaker_row(3, "sys-2", "new")));  // same local id: replaces in place
  EXPECT_FALSE(speakers.speaker(speaker_row(1, "sys-0")));
  // The two held rows are local ids 3 and 1. The unplaced row is not kept, the owner's row was
  // shown at once, and the second row for id 3 took the place of the first.
  EXPECT_EQ(speakers.pending().size(), 2u);
  EXPECT_FALSE(speakers.release(dm::Attribution::attributed("sys-2")));  // not numbered yet
  speakers.place(dm::Attribution::attributed("sys-2"));
  auto released = speakers.release(dm::Attribution::attributed("sys-2"));
  ASSERT_TRUE(released);
  EXPECT_EQ(released->display_name, "new");
  // The first release took the row out, so a second one finds nothing and the row cannot be shown
  // twice.
  EXPECT_FALSE(speakers.release(dm::Attribution::attributed("sys-2")));
  // Numbered now: a newer row is shown at once and drops nothing else.
  EXPECT_TRUE(speakers.speaker(speaker_row(3, "sys-2")));
  // The row still held is the one for "sys-0", which has not been placed.
  EXPECT_EQ(speakers.pending().size(), 1u);
}

// The return value of `outcome` answers one question only: should the silence warning be raised
// now? It is true for the first silent outcome and false after that, while the banner goes on
// changing independently of it.
TEST(Live, OutcomesSetTheBannerAndWarnOnce) {
  Live live(0, nullptr);
  EXPECT_FALSE(live.outcome({dm::MeetingOutcome::Completed{}}));
  EXPECT_FALSE(live.banner());
  EXPECT_TRUE(live.outcome({dm::MeetingOutcome::SystemAudioSilent{5}}));
  EXPECT_TRUE(live.warning());
  auto first = *live.banner();
  EXPECT_FALSE(live.outcome({dm::MeetingOutcome::SystemAudioSilent{9}}));
  // A failed spool raises no silence warning, so this is false, yet the banner does change to the
  // new sentence.
  EXPECT_FALSE(live.outcome({dm::MeetingOutcome::SpoolFailed{1}}));
  EXPECT_NE(*live.banner(), first);
  EXPECT_FALSE(live.outcome({dm::MeetingOutcome::Completed{}}));  // a completed outcome keeps the banner
  EXPECT_EQ(*live.banner(), std::string(dm::outcome_copy({dm::MeetingOutcome::SpoolFailed{1}})));
}

// The total comes from the wall clock, 1,030,000 - 1,000,000 = 30,000 ms, while pauses are
// measured between the steady instants given to `phase`. Code 1 opens a pause and code 0 closes
// it.
TEST(Live, ElapsedLeavesOutPauses) {
  const Instant t0{};
  Live live(1'000'000, nullptr);
  live.phase(0, t0);
  live.phase(1, t0 + 10s);
  // If the repeated code moved the pause's start to 12 s, the first pause would count 3 s instead
  // of 5 s.
  live.phase(1, t0 + 12s);  // already paused: the earlier start stays
  live.phase(0, t0 + 15s);
  live.phase(1, t0 + 20s);
  // The closed pause from 10 s to 15 s gives 5 s and the open one from 20 s to now gives 10 s,
  // which leaves 15,000 ms.
  EXPECT_EQ(live.elapsed(1'030'000, t0 + 30s), 30'000u - 5'000u - 10'000u);  // the pause in progress too
  live.phase(0, t0 + 27s);
  // The second pause ended at 27 s, so it now counts 7 s: 5 + 7 = 12 s of pauses and 18,000 ms
  // elapsed.
  EXPECT_EQ(live.elapsed(1'030'000, t0 + 30s), 30'000u - 12'000u);
  // The difference would be negative here. It has to stop at zero, since an unsigned result would
  // wrap to a huge time.
  EXPECT_EQ(live.elapsed(900'000, t0 + 30s), 0u);  // a clock before the start
}

// The number follows the order in which speakers are first heard, not the digits in their id:
// "sys-2" speaks first and becomes Speaker 1. It keeps that number when it returns in row 3.
TEST(LiveRows, FarSideSpeakersNumberedInOrderOfFirstFinalRow) {
  auto speakers = std::make_shared<LiveSpeakers>();
  Live live(0, speakers);
  std::vector<std::string> labels;
  for (auto& [seq, id] : std::vector<std::pair<uint64_t, std::string>>{{1, "sys-2"}, {2, "sys-0"}, {3, "sys-2"}})
    labels.push_back(live.row(*line(seq, id), [](const dm::SpeakerOrder&) {}).label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Speaker 1", "Speaker 2", "Speaker 1"}));
  // "sys-2" spoke in rows 1 and 3 with "sys-0" between them, which makes two turns. The order is
  // read from the same speaker set that `live` filled while it built the rows.
  EXPECT_EQ(live.turns().turns(speaker_row(3, "sys-2"), speakers->order()), 2u);
}

// Row ids join partials to their final rows. The final row 2 clears "m:2" although that partial
// was seen twice, and only "m:10" is left for the interface to drop.
TEST(LiveRows, StalePartialsAreThoseNeverFinal) {
  Live live(0, nullptr);
  live.row_partial("m:2");
  live.row_partial("m:10");
  live.row_partial("m:2");
  (void)live.row(*line(2, "sys-0"), [](const dm::SpeakerOrder&) {});
  EXPECT_EQ(live.take_stale_partials(), std::vector<std::string>{"m:10"});
  // Taking the list also empties it, so the same ids are not reported a second time.
  EXPECT_TRUE(live.take_stale_partials().empty());
}

// Compares the label each speaker had in the earlier order with the one it has now, and returns
// pairs of old and new label for those that differ.
TEST(SpeakerRelabels, YieldsOnlyChangedNames) {
  dm::SpeakerOrder order;
  order.insert("sys-0");
  order.insert("sys-1");
  // Both speakers keep their place and no row gives a name, so there is nothing to relabel.
  EXPECT_TRUE(speaker_relabels({"sys-0", "sys-1"}, order, "sys-0", {}).empty());
  // sys-2 was merged into sys-1 (which was Speaker 2): former Speaker 3 reads as sys-1's name.
  auto named = speaker_row(2, "sys-1", "Ada");
  auto pairs = speaker_relabels({"sys-0", "sys-1", "sys-2"}, order, "sys-1", {named});
  // "sys-0" stays Speaker 1 and is left out. "sys-1" goes from Speaker 2 to its name, and "sys-2",
  // gone from the new order, takes the name of the speaker it was merged into.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"Speaker 2", "Ada"}, {"Speaker 3", "Ada"}}));
}

TEST(Payloads, GapLengths) {
  struct Case {
    dm::Range samples;
    uint64_t want;
  };
  // Lengths are whole milliseconds at 16 samples each: 8,000 samples give 500, and 15 samples
  // round down to 0. A range whose end lies before its start gives 0 rather than an unsigned wrap.
  const Case cases[] = {{{0, 8000}, 500}, {{9000, 8000}, 0}, {{0, 15}, 0}};
  for (auto& c : cases)
    EXPECT_EQ(live_gap({dm::SpoolTrack::Microphone, dm::GapKind::Silent, c.samples, false, {}, 0}, 0).length_ms, c.want)
        << c.samples.end;
  EXPECT_EQ(live_gap({dm::SpoolTrack::Microphone, dm::GapKind::Paused, {0, 1}, false, {}, 0}, 0).repair,
            "not_recovered");
  // With a start of 0 the offset 42 passes through unchanged. The system track is written as
  // "loopback", and a repairable gap reads "pending".
  dm::GapEvent gap{dm::SpoolTrack::System, dm::GapKind::ConsumerLoss, {0, 8000}, true, {}, 42};
  EXPECT_EQ(
      live_gap_json(live_gap(gap, 0)),
      R"({"kind":"gap","gap":{"track":"loopback","kind":"consumer_loss","atMs":42,"lengthMs":500,"repair":"pending"}})");
}

// The feed's gaps carry host time, the fan's the meeting's own offset: both are shown
// from the meeting start.
TEST(Payloads, GapOffsetsCountFromTheMeetingStart) {
  constexpr uint64_t kStart = 1'797'000'000'000;
  struct Case {
    dm::GapKind kind;
    uint64_t at_ms;
    uint64_t want;
  };
  // Paused and consumer-loss times are host times, so the start is subtracted: kStart + 65,000
  // shows as 65,000. A host time before the start, or a zero, shows as 0. Capture-loss and silent
  // times are already offsets and stay as they are.
  const Case cases[] = {{dm::GapKind::Paused, kStart + 65'000, 65'000},
                        {dm::GapKind::ConsumerLoss, kStart + 1'500, 1'500},
                        {dm::GapKind::Paused, 0, 0},  // a track without anchors
                        {dm::GapKind::Paused, kStart - 10, 0},
                        {dm::GapKind::CaptureLoss, 30'000, 30'000},
                        {dm::GapKind::Silent, 12'000, 12'000}};
  for (const Case& c : cases) {
    const dm::GapEvent gap{dm::SpoolTrack::Microphone, c.kind, {0, 16'000}, false, {}, c.at_ms};
    EXPECT_EQ(live_gap(gap, kStart).at_ms, c.want) << static_cast<int>(c.kind) << " " << c.at_ms;
    // The same gap also goes through `gap_view` with a finished record, so that a gap stands at
    // the same offset in the live view and in the saved meeting.
    dm::MeetingRecord record;
    record.started_at_unix_ms = kStart;
    record.state = dm::MeetingState::complete();
    EXPECT_EQ(gap_view(gap, record, {}).at_ms, c.want) << static_cast<int>(c.kind) << " " << c.at_ms;
  }
}

TEST(Payloads, PhaseAndRefusal) {
  // Code 9 names no phase and is written as null, as are the unset optionals; the keys stay in the
  // payload. The warning flag becomes an object with a kind and a short text.
  PhaseView v{"m", 9, true, std::nullopt, true, 1200, 5, std::nullopt};
  EXPECT_EQ(
      phase_view_json(v),
      R"({"meetingId":"m","phase":null,"live":true,"banner":null,)"
      R"("warning":{"kind":"system_audio_silent","short":"Can't hear the call"},"remainingMs":1200,"elapsedMs":5,"notesPercent":null})");
  // The exit follows from the kind alone; the sentence is passed through without being looked at.
  EXPECT_EQ(start_refusal_json({"The meeting speech model isn't downloaded yet.", StartRefusal::Kind::ModelMissing}),
            R"({"sentence":"The meeting speech model isn't downloaded yet.","exit":"models"})");
  EXPECT_EQ(start_refusal_json({"x", StartRefusal::Kind::Other}), R"({"sentence":"x","exit":"dismiss"})");
}

// A forwarder over a bus fed by the test; the events it emits are recorded.
struct ForwarderRun {
  EventRecorder events;
  // The hooks append here in the order the forwarder calls them, so the order of the closing steps
  // can be checked as well as their presence.
  std::vector<std::string> calls;
  std::vector<dravo::hotkey::Notice> notices;
  // With an hour to wait, a held notice goes out because the bus ended and not because time ran
  // out, which leaves every later outcome of the script a chance to replace it.
  std::chrono::milliseconds stop_notice_settle{3'600'000};  // every event arrives within it
  // The hooks capture `this`, so the run must outlive the loop; it does, because `run_forwarder`
  // returns before `run` does. Hooks that are not set here stay empty, so the forwarder works with
  // a fresh speaker set of its own.
  ForwarderHooks hooks() {
    ForwarderHooks h;
    h.events = events.sink();
    h.end_live_speakers = [this](const std::string&) { calls.push_back("end_live_speakers"); };
    h.clear_live_meeting = [this](const std::string&) { calls.push_back("clear"); };
    h.settle = [this](const dm::MeetingReport&) { calls.push_back("settle"); };
    h.tray_idle = [this] { calls.push_back("tray_idle"); };
    h.tray_phase = [this](uint8_t code, uint64_t) { calls.push_back("tray_phase " + std::to_string(code)); };
    h.tray_warning = [this](std::string_view t) {
      calls.push_back("tray_warning " + std::string(t));
      return true;
    };
    // The notifier is shared with the forwarder while the notices stay in the run, hence the plain
    // pointer to the run's vector.
    struct Notices : dravo::hotkey::Notifier {
      std::vector<dravo::hotkey::Notice>* out;
      void emit_notification(dravo::hotkey::Notice n) override { out->push_back(std::move(n)); }
    };
    auto n = std::make_shared<Notices>();
    n->out = &notices;
    h.notices = n;
    // A fixed clock: with the start at 1000 in `run`, the elapsed time is 4,000 ms whenever the
    // loop asks.
    h.now_unix_ms = [] { return uint64_t{5000}; };
    h.stop_notice_settle = stop_notice_settle;
    return h;
  }
  // The subscription comes before the first publish so that the receiver is there for the whole
  // script. Closing the bus before the loop starts lets the loop drain the queue and then end by
  // itself, even when the script has no end event.
  void run(std::vector<dm::SessionEvent> script) {
    auto bus = std::make_shared<dm::SessionBus>();
    auto rx = bus->subscribe();
    for (auto& e : script) bus->publish(std::move(e));
    bus->close();
    run_forwarder(hooks(), "m", 1000, std::move(rx));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& [name, _] : events.events()) out.push_back(name);
    return out;
  }
};

// The end event gives three interface events: an ended phase, the ended payload and the ended
// phase again.
TEST(Forwarder, EndSendsEndedBetweenTwoEndedPhases) {
  ForwarderRun run;
  auto report = std::make_shared<dm::MeetingReport>();
  report->meeting_id = "m";
  run.run({{dm::SessionEvent::Phase{dm::MeetingPhase::Recording}},
           {dm::SessionEvent::Partial{line(7, "sys-0")}},
           {dm::SessionEvent::Ended{report}}});
  EXPECT_EQ(run.names(), (std::vector<std::string>{"meeting-phase", "meeting-transcript", "meeting-phase",
                                                   "meeting-ended", "meeting-phase"}));
  auto phases = run.events.payloads("meeting-phase");
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(*phases[i].find("phase")->as_string(), "ended");
    EXPECT_FALSE(*phases[i].find("live")->as_bool());
  }
  EXPECT_EQ(*phases[0].find("elapsedMs")->as_u64(), 4000u);
  auto ended = run.events.payloads("meeting-ended").at(0);
  EXPECT_EQ(*ended.find("banner")->as_string(), "The meeting ended.");
  // Row 7 was seen only as a partial, so the ended payload names it as stale.
  EXPECT_EQ(*ended.find("stalePartialIds")->as_array()->at(0).as_string(), "m:7");
  // The meeting is settled before the live state is cleared, and the tray goes idle last.
  EXPECT_EQ(run.calls, (std::vector<std::string>{"tray_phase 0", "end_live_speakers", "settle", "clear", "tray_idle"}));
}

// With no end event there is no report, so nothing is settled and no ended payload is sent. The
// last known phase, "recording", is sent once more with `live` false, and the state and the tray
// are still cleared.
TEST(Forwarder, LostBusClearsTheMeetingAndSaysItIsNoLongerLive) {
  ForwarderRun run;
  run.run({{dm::SessionEvent::Phase{dm::MeetingPhase::Recording}}});
  EXPECT_EQ(run.names(), (std::vector<std::string>{"meeting-phase", "meeting-phase"}));
  auto last = run.events.payloads("meeting-phase").back();
  EXPECT_EQ(*last.find("phase")->as_string(), "recording");
  EXPECT_FALSE(*last.find("live")->as_bool());
  EXPECT_EQ(run.calls, (std::vector<std::string>{"tray_phase 0", "clear", "tray_idle"}));
}

// The second silent outcome must add neither a notice nor a tray call.
TEST(Forwarder, SilentCallWarnsTrayAndNoticeOnce) {
  ForwarderRun run;
  run.run({{dm::SessionEvent::Outcome{{dm::MeetingOutcome::SystemAudioSilent{1}}}},
           {dm::SessionEvent::Outcome{{dm::MeetingOutcome::SystemAudioSilent{2}}}}});
  ASSERT_EQ(run.notices.size(), 1u);
  EXPECT_EQ(run.notices[0].title, "Dravo: can't hear the call");
  EXPECT_EQ(run.notices[0].click_action, 4);
  EXPECT_EQ(run.notices[0].code, "meeting-warning");
  EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(), "tray_warning Can't hear the call"), 1);
  // The warning is raised once but stays part of the state, so a later phase payload still carries
  // it.
  auto phase = run.events.payloads("meeting-phase").at(1);
  EXPECT_EQ(*phase.find("warning")->find("kind")->as_string(), "system_audio_silent");
}

// The named row for "sys-0" arrives before any line of that speaker and is held. The line of
// "sys-2" takes Speaker 1; the first line of "sys-0" then makes it Speaker 2, and the held row
// follows straight after that line, with its one turn counted.
TEST(Forwarder, HeldSpeakerRowFollowsItsFirstFinalRow) {
  ForwarderRun run;
  run.run({{dm::SessionEvent::Speaker{std::make_shared<const dm::SpeakerAssignment>(speaker_row(1, "sys-0", "Ada"))}},
           {dm::SessionEvent::Utterance{line(1, "sys-2")}},
           {dm::SessionEvent::Utterance{line(2, "sys-0")}}});
  EXPECT_EQ(run.names(), (std::vector<std::string>{"meeting-transcript", "meeting-transcript", "meeting-speakers",
                                                   "meeting-phase"}));
  auto rows = run.events.payloads("meeting-transcript");
  EXPECT_EQ(*rows[0].find("row")->find("label")->as_string(), "Speaker 1");
  EXPECT_EQ(*rows[1].find("row")->find("label")->as_string(), "Speaker 2");
  auto shown = run.events.payloads("meeting-speakers").at(0);
  EXPECT_EQ(*shown.find("label")->as_string(), "Speaker 2");
  EXPECT_EQ(*shown.find("displayName")->as_string(), "Ada");
  EXPECT_EQ(*shown.find("turns")->as_u64(), 1u);
}

TEST(Forwarder, APauseShowsAtItsOffsetAndTheLinesAfterItLeaveItOut) {
  ForwarderRun run;  // the meeting started at 1000 on the host clock
  // Both tracks pause 1,500 ms after the first line began, for one second (16,000
  // samples); the microphone's pause began 5 ms later and counts once with the other.
  auto paused = [](dm::SpoolTrack t, uint64_t at) {
    // Samples 24,000 to 40,000 are the one second of the pause; the last value is the host time at
    // which it began.
    return std::make_shared<const dm::GapEvent>(
        dm::GapEvent{t, dm::GapKind::Paused, {24'000, 40'000}, false, {{24'000, 40'000}}, at});
  };
  run.run({{dm::SessionEvent::Utterance{line(1, "sys-0")}},
           {dm::SessionEvent::Gap{paused(dm::SpoolTrack::System, 1'002'500)}},
           {dm::SessionEvent::Gap{paused(dm::SpoolTrack::Microphone, 1'002'505)}},
           {dm::SessionEvent::Utterance{line(4, "sys-0")}}});
  auto entries = run.events.payloads("meeting-transcript");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(*entries[0].find("row")->find("atMs")->as_u64(), 1'000'000u);
  EXPECT_EQ(*entries[1].find("gap")->find("atMs")->as_u64(), 1'001'500u) << "where the clock stood";
  // The microphone's pause began 5 ms later, but the system's pause already covered those 5 ms:
  // 1,002,505 - 1,000 - 5 = 1,001,500.
  EXPECT_EQ(*entries[2].find("gap")->find("atMs")->as_u64(), 1'001'500u);
  // Heard at 1,004,000 on the host clock, 1,005 ms of it paused: on the clock's base.
  EXPECT_EQ(*entries[3].find("row")->find("atMs")->as_u64(), 1'001'995u);
  // A line after the pause is moved but not shortened.
  EXPECT_EQ(*entries[3].find("row")->find("durationMs")->as_u64(), 500u);
}

// A meeting that stops recording on its own says so on the desktop with the banner's
// sentence, once; when it then stops altogether (its rows could not be written after its
// audio), a second notice says that, replacing the first, unless both came at once:
// then the desktop is told once, with the whole stop's sentence.
TEST(Forwarder, AMeetingThatStopsRecordingOnItsOwnPostsTheBannersSentence) {
  using O = dm::MeetingOutcome;
  const O mic_lost{O::TrackLost{dm::SpoolTrack::Microphone, 10}};
  const O system_lost{O::TrackLost{dm::SpoolTrack::System, 11}};
  const O disk_full{O::SpoolFailed{12}};
  const O unsaved{O::Interrupted{dm::InterruptReason{dm::InterruptReason::Kind::StorageFailed}}};
  // Completed outcomes, whether by a stop or by sleep, are not a recording that failed, and they
  // post no stop notice.
  const O saved{O::Completed{dm::CompletionReason::Stopped}};
  const O slept{O::Completed{dm::CompletionReason::SystemSleep}};
  const O behind{O::AsrBehind{dm::SpoolTrack::System, 100, 1}};
  struct Case {
    const char* name;
    std::vector<O> outcomes;
    bool apart;                       // each outcome after the last one's notice settled
    std::vector<std::string> bodies;  // the notices' bodies, in order
  };
  // The sentences are written out here, so a change to the outcome texts shows up as a failure in
  // this table.
  const std::string one_side = "One side of the meeting could not be recorded. The rest is saved.";
  const std::string no_audio = "This meeting's audio could not be recorded, but the transcript is.";
  const std::string not_saved = "This meeting could not be saved. Copy the transcript before closing.";
  const Case cases[] = {
      {"microphone lost", {mic_lost, saved}, false, {one_side}},
      {"sound server lost", {mic_lost, system_lost, saved}, false, {one_side}},
      // The audio and the rows fail together: one notice, the one that says it all.
      {"disk full", {disk_full, unsaved}, false, {not_saved}},
      {"disk full, then the rows", {disk_full, disk_full, unsaved, unsaved}, false, {not_saved}},
      {"disk full, the rows later", {disk_full, unsaved}, true, {no_audio, not_saved}},
      {"a side lost, then the rows", {mic_lost, unsaved}, false, {not_saved}},
      {"a side lost, the rows later", {mic_lost, unsaved}, true, {one_side, not_saved}},
      {"rows not written", {unsaved}, false, {not_saved}},
      {"stopped by the user", {behind, saved}, false, {}},
      {"stopped for sleep", {slept}, false, {}},
  };
  for (const Case& c : cases) {
    ForwarderRun run;
    // With no wait, a stop notice is posted before the next outcome is handled. A full disk
    // followed by unwritten rows then gives two notices; with the long wait the same outcomes give
    // only the last sentence.
    if (c.apart) run.stop_notice_settle = std::chrono::milliseconds(0);
    std::vector<dm::SessionEvent> script;
    for (const O& o : c.outcomes) script.push_back({dm::SessionEvent::Outcome{o}});
    run.run(std::move(script));
    std::vector<dravo::hotkey::Notice> stopped;
    for (const auto& n : run.notices)
      if (n.code == "meeting-stopped") stopped.push_back(n);
    ASSERT_EQ(stopped.size(), c.bodies.size()) << c.name;
    for (size_t i = 0; i < stopped.size(); ++i) {
      EXPECT_EQ(stopped[i].title, "Dravo: the meeting stopped recording") << c.name;
      EXPECT_EQ(stopped[i].body, c.bodies[i]) << c.name;
      EXPECT_EQ(stopped[i].click_action, 4) << c.name;  // the Recorder, where the meeting shows
    }
    // Cases without notices end here, because `front` and `back` need at least one body.
    if (c.bodies.empty()) continue;
    // The last notice says what the banner says at the end.
    auto phases = run.events.payloads("meeting-phase");
    // Only the cases with separate notices promise that the first phase payload shows the first
    // sentence.
    if (c.apart) {
      EXPECT_EQ(*phases.at(0).find("banner")->as_string(), c.bodies.front()) << c.name;
    }
    EXPECT_EQ(*phases.back().find("banner")->as_string(), c.bodies.back()) << c.name;
  }
}

}  // namespace
}  // namespace dravo::app::meeting
