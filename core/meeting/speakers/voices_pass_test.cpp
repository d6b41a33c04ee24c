// The voices pass: the naming rules over a transcript in memory, and the whole pass
// over a real meeting store and a real meeting folder (FLAC at rest) with a stand-in
// encoder, its outcomes, its waits for the processor and their bound.
#include "core/meeting/speakers/voices_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/spool/spool.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting {
namespace {

using namespace speaker;

namespace fs = std::filesystem;

// A unit vector of 8 numbers, so the cosine of a vector with axis i is its number i divided by its
// norm. `i` must stay below 8.
Embedding pass_axis(size_t i) {
  Embedding v(8, 0.0f);
  v[i] = 1.0f;
  return v;
}
// Integer vectors of norm 10 or 100: the cosines with the axes are exact decimals.
const Embedding k70{7, 0, 0, 7, 1, 1, 0, 0};           // 0.70 with sys-0
// The squares 36 + 25 + 25 + 9 + 4 + 1 make 100, so the norm is 10 and the lead of sys-0 is
// exactly 0.10.
const Embedding k60over50{6, 5, 0, 5, 3, 2, 1, 0};     // 0.60 with sys-0, 0.50 with sys-1
// The squares add up to 10000, so the norm is 100 and the lead is 0.09, just under the 0.10 of the
// vector above.
const Embedding k60over51{60, 51, 0, 61, 8, 3, 2, 1};  // 0.60 with sys-0, 0.51 with sys-1
// The 93 lies on axis 3, which none of the established voices has alone, so the norm reaches 100
// without raising a score that matters.
const Embedding k35{0, 0, 35, 93, 11, 2, 1, 0};        // 0.35 with sys-2
// An exact tie, 70 / 100 on both axes, to show which voice wins when the scores do not decide.
const Embedding k70twice{70, 70, 0, 14, 2, 0, 0, 0};   // 0.70 with sys-0 and with sys-1
// Not named by any line; 0.714 with k70, above sys-0's 0.70.
const Embedding kUnnamedVoice{0, 0, 0, 7, 1, 1, 0, 0};

// Besides the three plain voices it holds sys-3, which no line in the cases names, so a case fails
// if the best score alone decides.
std::vector<EstablishedVoice> four_voices() {
  return {{"sys-0", pass_axis(0)}, {"sys-1", pass_axis(1)}, {"sys-2", pass_axis(2)}, {"sys-3", kUnnamedVoice}};
}

constexpr uint64_t kSecond = 16000;

// A line without a reading stands for one that was not read or embedded; its attribution still
// counts as context for the lines after it.
struct Line {
  Attribution attribution;  // provisional on the system track when default
  uint64_t samples;
  std::optional<Embedding> reading;
};

// Lines one after another, a second of silence between them; seqs from 1.
meeting::UtteranceSet set_of(const std::string& id, const std::vector<Line>& lines,
                             std::vector<voices::Reading>* readings) {
  std::vector<Utterance> us;
  // The first line starts one second in, so a line of 16000 samples covers 16000 to 32000 and the
  // next starts at 48000.
  uint64_t at = kSecond;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto u = meeting::testing::utterance(id, i + 1, SpoolTrack::System, {at, at + lines[i].samples}, "words",
                                         lines[i].attribution);
    // A null `readings` is allowed, for tests that need only the transcript. The reading copies
    // the line's seq and samples, so this must come before the line is moved into the list.
    if (lines[i].reading && readings)
      readings->push_back({*lines[i].reading, u.id.seq, u.samples.start, u.samples.end});
    us.push_back(std::move(u));
    at += lines[i].samples + kSecond;
  }
  return meeting::UtteranceSet::from_parts(meeting::UtteranceIds(id, lines.size() + 1), std::move(us), {});
}

TEST(NameUnknown, NamesAfterStrongLeadAndPreviousVoices) {
  const Attribution sys0 = Attribution::attributed("sys-0"), sys1 = Attribution::attributed("sys-1"),
                    sys2 = Attribution::attributed("sys-2");
  const Attribution person = Attribution::corrected("sys-1", true);
  struct Case {
    const char* name;
    std::vector<Line> lines;  // after three lines naming sys-0, sys-1 and sys-2 (seqs 1-3)
    std::vector<Fix> fixes;
  };
  using K = Fix::Kind;
  const Case cases[] = {
      // sys-3 scores 0.714 with k70 but no line names it: it is never chosen.
      {"0.70 is strong from 0.5 s", {{{}, kSecond / 2, k70}}, {{4, K::Strong, "sys-0"}}},
      {"shorter than 0.5 s is not scored", {{{}, kSecond / 2 - 1, k70}}, {}},
      {"1.5 s at 0.60 over 0.50 is lead", {{{}, kSecond * 3 / 2, k60over50}}, {{4, K::Lead, "sys-0"}}},
      {"over 0.51 it is not", {{{}, kSecond * 3 / 2, k60over51}}, {}},
      {"at 1.4 s it is not", {{{}, kSecond * 14 / 10, k60over50}}, {}},
      {"0.35 after sys-2 is previous", {{{}, kSecond, k35}}, {{4, K::Previous, "sys-2"}}},
      {"not after a person's correction", {{person, kSecond, std::nullopt}, {{}, kSecond, k35}}, {}},
      {"previous continues a strong fix",
       {{{}, kSecond, k70}, {{}, kSecond, Embedding{35, 0, 0, 93, 11, 2, 1, 0}}},
       {{4, K::Strong, "sys-0"}, {5, K::Previous, "sys-0"}}},
      {"equal scores go to the lower number", {{{}, kSecond, k70twice}}, {{4, K::Strong, "sys-0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Line> lines = {
        {sys0, kSecond, std::nullopt}, {sys1, kSecond, std::nullopt}, {sys2, kSecond, std::nullopt}};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    std::vector<voices::Reading> readings;
    auto set = set_of("M", lines, &readings);
    // The set is changed in place, which is why the loop below looks for the new names in it and
    // not only in the returned fixes.
    auto named = voices::name_unknown(set, readings, four_voices(), SpeakerTuning{}, {});
    EXPECT_EQ(named.fixes, c.fixes);
    // One revision for each fix: a name must not be given without being recorded, nor a revision
    // made for a line left alone.
    EXPECT_EQ(named.revisions.size(), c.fixes.size());
    for (const auto& f : c.fixes)
      for (const auto& u : set.utterances)
        if (u.id.seq == f.seq) {
          EXPECT_EQ(u.attribution, Attribution::attributed(f.speaker));
        }
  }
}

TEST(VoicePieces, ProvisionalSystemLinesMovedEarlier) {
  auto set = set_of("M",
                    {{{}, kSecond / 2, std::nullopt},
                     {{}, kSecond / 2 - 1, std::nullopt},
                     {Attribution::attributed("sys-0"), kSecond, std::nullopt}},
                    nullptr);
  // A line at the track's start: its piece is clamped at 0.
  set.push(meeting::testing::utterance("M", 9, SpoolTrack::System, {0, 8000}, "w"));
  const auto pieces = voices::pieces(set, SpeakerTuning{});
  const uint64_t shift = 280 * 16;
  EXPECT_EQ(pieces,
            (std::vector<voices::Piece>{{0, 8000, 9, 0, 8000 - shift},
                                        {kSecond, kSecond * 3 / 2, 1, kSecond - shift, kSecond * 3 / 2 - shift}}));
}

// Embeds a clip as the voice whose number its loudest sample carries (level 1000·n).
class LevelEncoder : public SpeakerEncoder {
 public:
  explicit LevelEncoder(std::map<int, Embedding> voices) : voices_(std::move(voices)) {}
  // The loudest sample is used because a piece is read 4480 samples early and so begins in the
  // silence before its line; an average would be diluted. A level of 3000 arrives as about 0.0916,
  // and scaling by 32768 / 1000 gives 3 again, with the rounding taking up small errors.
  Result<std::vector<float>, EncoderError> embed(std::span<const float> samples) override {
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    auto v = voices_.find(static_cast<int>(std::lround(peak * 32768.0f / 1000.0f)));
    // Silence gives the number 0, which the tests leave out of the map, so a silent line fails to
    // embed and its piece is skipped.
    if (v == voices_.end()) return Err(EncoderError::too_short());
    return v->second;
  }
  // The same space as in the context that `run` builds, so the readings and the established voices
  // belong together.
  std::string space_id() const override { return "space-a"; }
  size_t dim() const override { return 8; }

 private:
  std::map<int, Embedding> voices_;
};

// Keeps the seqs in the order they are published, so a test can tell that just the renamed lines
// were sent out.
struct RecordedSpans : SpanPublisher {
  std::vector<uint64_t> published;
  void publish_utterances(const std::vector<Utterance>& changed) override {
    for (const auto& u : changed) published.push_back(u.id.seq);
  }
  void speaker_row(const meeting::SpeakerAssignment&) override {}
};

// A fake processor: flags the test sets, a clock that moves only when the pass sleeps.
struct Host {
  // The reading thread reads and changes these without a lock. That works because the caller is
  // blocked until that thread ends and the test looks at them only afterwards.
  bool meeting = false, dictation = false, busy = false;
  // It is given the number of the call, counting from 1, so a test can free the processor at one
  // exact check.
  std::function<bool(uint64_t call)> busy_rule;  // overrides `busy`
  uint64_t now = 0, slept = 0, busy_calls = 0;
  std::function<void()> on_sleep;
  VoiceWaits waits() {
    VoiceWaits w;
    w.meeting_active = [this] { return meeting; };
    w.dictation_active = [this] { return dictation; };
    // Calls are counted only while a rule is set; with the plain flag `busy_calls` stays 0.
    w.busy = [this] { return busy_rule ? busy_rule(++busy_calls) : busy; };
    // The clock moves before the hook runs, so a hook that looks at `slept` already sees the step
    // just taken. No real time passes, which lets a test wait out the full bound at once.
    w.sleep = [this](uint64_t ms) {
      now += ms;
      slept += ms;
      if (on_sleep) on_sleep();
    };
    w.now_ms = [this] { return now; };
    return w;
  }
};

// A finished meeting: lines at levels 1, 2, ... on the system track, its audio at rest
// as FLAC, and the lines that name sys-0 and sys-1.
struct MeetingFixture {
  // Declared before the store, so it is destroyed after it and the store closes while its
  // directory still exists.
  lmdb::testing::TempDir dir;
  std::unique_ptr<meeting::LmdbMeetingStore> store = meeting::testing::open_store(dir.path());
  std::string id = meeting::testing::id_at(1);
  RecordedSpans publisher;
  Host host;

  // `levels[i]` is line i+1's voice number (0: silence), each line a second long.
  void record(const std::vector<int>& levels, meeting::MeetingState state = meeting::MeetingState::complete(),
              bool system_audio = true) {
    const fs::path folder = dir.path() / id;
    fs::create_directories(folder);
    std::vector<Utterance> lines;
    std::vector<int16_t> pcm(kSecond, 0);
    for (size_t i = 0; i < levels.size(); ++i) {
      const uint64_t at = pcm.size();
      // A constant level for one second, then a second of silence. The gap is longer than the 280
      // ms shift, so a piece never reaches into the line before it and picks up that line's level.
      pcm.resize(at + kSecond, static_cast<int16_t>(1000 * levels[i]));
      pcm.resize(pcm.size() + kSecond, 0);
      // The first two lines name the two voices, because a voice that no line names is never
      // chosen. From the third line on they are provisional and up to the pass.
      Attribution a = i == 0   ? Attribution::attributed("sys-0")
                      : i == 1 ? Attribution::attributed("sys-1")
                               : Attribution{};
      lines.push_back(meeting::testing::utterance(id, i + 1, SpoolTrack::System, {at, at + kSecond}, "words", a));
    }
    // A failed assertion here leaves only `record`; the calling test goes on with a meeting that
    // is half set up.
    ASSERT_TRUE(store->write_utterance_batch(lines));
    auto row = meeting::testing::row(id, 1000);
    row.state = state;
    // Without audio the row lists no track and no file is written, though the lines are stored;
    // the pass then has rows to name and nothing to read.
    if (system_audio) {
      std::ofstream out(folder / "system.pcm16", std::ios::binary);
      out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
      // Closed by hand so that the buffered samples are on disk before the compression opens the
      // file.
      out.close();
      auto ref = meeting::compress_track(folder / "system.pcm16", folder / "system.flac", SpoolTrack::System);
      ASSERT_TRUE(ref) << ref.error().to_string();
      row.tracks.push_back(*ref);
    }
    ASSERT_TRUE(store->insert_meeting(row));
  }
  SpeakerModelFactory models() {
    return [] {
      // Only the encoder is filled in, since the pass needs no segmenter. Voice 3 embeds as k70,
      // which scores 0.70 with sys-0 and is therefore a strong match.
      return std::optional<SpeakerLoader>([]() -> Result<SpeakerModels, SpeakerLaneError> {
        SpeakerModels m;
        m.encoder =
            std::make_unique<LevelEncoder>(std::map<int, Embedding>{{1, pass_axis(0)}, {2, pass_axis(1)}, {3, k70}});
        return m;
      });
    };
  }
  // The factory is optional so that leaving it out, which takes the working models, differs from
  // passing an empty function, which is a case of its own.
  VoicePassReport run(std::vector<EstablishedVoice> voices = {{"sys-0", pass_axis(0)}, {"sys-1", pass_axis(1)}},
                      std::optional<SpeakerModelFactory> factory = std::nullopt) {
    FlushContext c{id, store.get(), {}, {}, SpeakerTuning{}, std::string("space-a")};
    return read_and_name(*store, c, publisher, voices, factory ? *factory : models(), host.waits());
  }
  // Tells an unnamed line, "provisional", from a seq that is not in the store, "missing", so a
  // lost line cannot pass for one left alone.
  std::string speaker_of(uint64_t seq) {
    auto rows = store->utterances(id);
    EXPECT_TRUE(rows);
    for (const auto& u : *rows)
      if (u.id.seq == seq) return u.attribution.named() ? *u.attribution.named() : "provisional";
    return "missing";
  }
  std::string moves_log() {
    // If the log was never written the stream does not open and the result is an empty string, so
    // a search in it simply finds nothing.
    std::ifstream in(dir.path() / id / "speaker-moves.jsonl");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST(ReadAndName, NamesUnknownLinesFromTheAudioAtRest) {
  MeetingFixture f;
  f.record({1, 2, 3, 0});
  // Must exist before the run, or the pass's closing event would not be captured.
  log::ScopedCapture logs;
  const auto report = f.run();
  EXPECT_EQ(report.outcome, VoiceOutcome::Named);
  EXPECT_EQ(report.fixes, (std::vector<Fix>{{3, Fix::Kind::Strong, "sys-0"}}));
  EXPECT_EQ(report.pieces, 2u);
  EXPECT_EQ(report.read, 1u);  // the silent line does not embed
  EXPECT_EQ(f.speaker_of(3), "sys-0");
  EXPECT_EQ(f.speaker_of(4), "provisional");
  EXPECT_EQ(f.publisher.published, (std::vector<uint64_t>{3}));
  EXPECT_NE(f.moves_log().find("\"voice_strong\""), std::string::npos) << f.moves_log();
  auto told = logs->events_with("the voice step read the Unknown speaker rows");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].field("named_strong"), "1");
  // Text fields are captured with their quotes, numbers without, hence the different form of the
  // two values.
  EXPECT_EQ(told[0].field("outcome"), "\"named\"");
}

TEST(ReadAndName, EndsEarlyWithItsOutcome) {
  struct Case {
    const char* name;
    std::function<void(MeetingFixture&)> given;
    bool no_voices = false;
    VoiceOutcome outcome;
  };
  // The first two cases set up the same empty store. Without voices the answer is NothingToName
  // and not Failed, which shows that the voices are checked before the row is read.
  const Case cases[] = {
      {"no established voices, no row read", [](MeetingFixture&) {}, true, VoiceOutcome::NothingToName},
      {"no meeting row", [](MeetingFixture&) {}, false, VoiceOutcome::Failed},
      {"sealed",
       [](MeetingFixture& f) {
         f.record({1, 2, 3}, meeting::MeetingState::sealed(meeting::CompletionReason::Stopped));
       },
       false, VoiceOutcome::Unfinished},
      {"nothing unplaced",
       [](MeetingFixture& f) {
         f.record({1, 2});
       },
       false, VoiceOutcome::NothingToName},
      {"no system audio",
       [](MeetingFixture& f) {
         f.record({1, 2, 3}, meeting::MeetingState::complete(), false);
       },
       false, VoiceOutcome::NoAudio},
      {"a meeting already recording",
       [](MeetingFixture& f) {
         f.record({1, 2, 3});
         f.host.meeting = true;
       },
       false, VoiceOutcome::MeetingStarted},
      {"a meeting starts while a dictation runs",
       [](MeetingFixture& f) {
         f.record({1, 2, 3});
         f.host.dictation = true;
         // The dictation never ends here, so only the meeting can stop the wait. It starts at the
         // fifth step of 100 ms, when `slept` reaches 500.
         f.host.on_sleep = [&f] { f.host.meeting = f.host.slept >= 500; };
       },
       false, VoiceOutcome::MeetingStarted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingFixture f;
    c.given(f);
    auto report =
        f.run(c.no_voices ? std::vector<EstablishedVoice>{} : std::vector<EstablishedVoice>{{"sys-0", pass_axis(0)}});
    EXPECT_EQ(report.outcome, c.outcome);
    EXPECT_TRUE(report.fixes.empty());
    // An early end must leave the store untouched too, not just report no fixes.
    auto revisions = f.store->revisions(f.id);
    ASSERT_TRUE(revisions);
    EXPECT_TRUE(revisions->empty());
  }
}

TEST(ReadAndName, WithoutWorkingModelsNothingIsRead) {
  MeetingFixture f;
  f.record({1, 2, 3});
  EXPECT_EQ(f.run({{"sys-0", pass_axis(0)}}, SpeakerModelFactory{}).outcome, VoiceOutcome::NoModels);
  EXPECT_EQ(
      f.run({{"sys-0", pass_axis(0)}}, SpeakerModelFactory([] { return std::optional<SpeakerLoader>(); })).outcome,
      VoiceOutcome::NoModels);
  auto failing = SpeakerModelFactory([] {
    return std::optional<SpeakerLoader>([]() -> Result<SpeakerModels, SpeakerLaneError> {
      return Err(SpeakerLaneError{SpeakerLaneError::Kind::EncoderFailed, "no file"});
    });
  });
  log::ScopedCapture logs;
  EXPECT_EQ(f.run({{"sys-0", pass_axis(0)}}, failing).outcome, VoiceOutcome::NoModels);
  EXPECT_EQ(logs->events_with("the voice step's encoder would not load").size(), 1u);

  // A reading thread that dies ends the pass; the caller goes on.
  auto throwing = SpeakerModelFactory([] {
    // The exception is thrown on the reading thread, where letting it escape would end the whole
    // process. It has to be caught there and come back as an outcome.
    return std::optional<SpeakerLoader>(
        []() -> Result<SpeakerModels, SpeakerLaneError> { throw std::runtime_error("the loader broke"); });
  });
  EXPECT_EQ(f.run({{"sys-0", pass_axis(0)}}, throwing).outcome, VoiceOutcome::Failed);
  auto died = logs->events_with("the voice step's thread died; the rows keep their names");
  ASSERT_EQ(died.size(), 1u);
  EXPECT_NE(died[0].field("error").find("the loader broke"), std::string::npos);
  EXPECT_EQ(f.speaker_of(3), "provisional");
}

TEST(ReadAndName, WaitsForADictationThenReads) {
  MeetingFixture f;
  f.record({1, 2, 3});
  f.host.dictation = true;
  // The flag drops once `slept` reaches 300, so the check after the third step lets the reading go
  // on.
  f.host.on_sleep = [&f] { f.host.dictation = f.host.slept < 300; };
  const auto report = f.run();
  EXPECT_EQ(f.host.slept, 300u);  // three 100 ms steps
  EXPECT_EQ(report.outcome, VoiceOutcome::Named);
  // The fake clock moves only in `sleep`, so the wall time is exactly the time waited; loading and
  // embedding add nothing to it.
  EXPECT_EQ(report.wall_ms, 300u);
}

TEST(ReadAndName, ABusyCheckStuckTrueEndsAtTheBound) {
  MeetingFixture f;
  f.record({1, 2, 3});
  f.host.busy = true;
  log::ScopedCapture logs;
  const auto report = f.run();
  EXPECT_EQ(report.outcome, VoiceOutcome::Failed);
  // 600000 ms in steps of 100 is 6000 sleeps, and the pass stops right at the bound, not one step
  // later.
  EXPECT_EQ(f.host.slept, kVoiceWaitBoundMs);
  EXPECT_EQ(logs->events_with("the voice step waited 10 minutes for the processor; the rows keep their names").size(),
            1u);
  EXPECT_EQ(f.speaker_of(3), "provisional");

  // The bound holds over the whole pass: free for a moment after 599.9 s, busy again
  // before the first piece, and the pass ends 100 ms later.
  MeetingFixture g;
  g.record({1, 2, 3, 3});
  // Call 6000. The 5999 busy checks before it have slept 599900 ms; call 6001 is busy again, one
  // more step reaches 600000, and the pass ends.
  const uint64_t free_call = kVoiceWaitBoundMs / kVoiceWaitStepMs;
  g.host.busy_rule = [free_call](uint64_t call) { return call != free_call; };
  EXPECT_EQ(g.run().outcome, VoiceOutcome::Failed);
  // If each wait had a bound of its own, the second would start again from zero and the total
  // would be close to twenty minutes.
  EXPECT_EQ(g.host.slept, kVoiceWaitBoundMs);
}

}  // namespace
}  // namespace dravo::meeting
