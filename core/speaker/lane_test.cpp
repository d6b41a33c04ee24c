/*
 * Drives the speaker lane with fake models whose answers follow from the sample values, so
 * expected spans, tracks and counts can be worked out by hand. A test builds its audio with
 * `chunk` or `windows_of`; `LaneRun` queues it, runs the lane on the calling thread, then collects
 * the notices and the report. The segmenter fake cuts windows into equal runs and logs them in a
 * shared `Windows`, and the encoder fake maps a run's first sample to one of four fixed voices.
 * The last three tests call the trace line builder, `join_runs` and the threaded worker directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/speaker/lane.h"

namespace dravo::speaker {
namespace {

constexpr size_t kLaneWidth = 8;
// Ten seconds at 16 kHz. `FakeSegmenter` reports the same number as its window size, so the window
// starts and lengths in the tables below are multiples or remainders of it.
constexpr uint64_t kWindow = 160000;

// Unit vectors along different axes have a cosine of 0 and a vector scores 1 against itself, so
// two voices either match fully or not at all. `a` must be below `kLaneWidth`.
Embedding lane_axis(size_t a) {
  Embedding v(kLaneWidth, 0.0f);
  v[a] = 1.0f;
  return v;
}

// Cuts every window into consecutive single-voice runs of `run_samples`, and records
// the windows it was given.
struct Windows {
  // Start position and a copy of the samples, because the span handed to `runs` need not outlive
  // the call. There is no lock: `LaneRun` tests read this after the lane has returned on their own
  // thread.
  std::vector<std::pair<uint64_t, std::vector<float>>> seen;
  std::optional<size_t> fail_at;  // the window index that fails
};

class FakeSegmenter final : public SpeechSegmenter {
 public:
  FakeSegmenter(std::shared_ptr<Windows> w, uint64_t run_samples) : w_(std::move(w)), run_(run_samples) {}
  Result<std::vector<SpeechRun>, SegmenterError> runs(std::span<const float> samples, uint64_t start) override {
    // Checked before the window is recorded, so `seen.size()` is the index of the current window
    // and the failing one never appears in `seen`. With `fail_at` = 1 the first window succeeds
    // and the second fails.
    if (w_->fail_at && *w_->fail_at == w_->seen.size()) return Err(SegmenterError::inference("the fake failed"));
    w_->seen.emplace_back(start, std::vector<float>(samples.begin(), samples.end()));
    std::vector<SpeechRun> out;
    // Positions are absolute, and a tail shorter than a run is left out: 90,000 samples with runs
    // of 40,000 give runs at 0 and 40,000, and the last 10,000 belong to none.
    for (uint64_t at = 0; at + run_ <= samples.size(); at += run_)
      out.push_back({start + at, start + at + run_, 0, false});
    return out;
  }
  size_t window_samples() const override { return kWindow; }

 private:
  std::shared_ptr<Windows> w_;
  uint64_t run_;
};

// The voice is the run's first sample: value v gives the embedding `voices[v]`.
class FakeEncoder final : public SpeakerEncoder {
 public:
  explicit FakeEncoder(std::vector<Embedding> voices) : voices_(std::move(voices)) {}
  Result<std::vector<float>, EncoderError> embed(std::span<const float> samples) override {
    // Zeros that the lane puts into a gap read as voice 0, which exists, so a run starting inside
    // filled silence still embeds instead of failing the lane.
    size_t v = static_cast<size_t>(std::lround(samples.empty() ? 0.0f : samples[0]));
    if (v >= voices_.size()) return Err(EncoderError::inference("no such voice"));
    return voices_[v];
  }
  std::string space_id() const override { return "fake:0000000000000000:p1"; }
  size_t dim() const override { return kLaneWidth; }

 private:
  std::vector<Embedding> voices_;
};

// Voices: 1 → A, 2 → B (orthogonal), 3 → C (0.5 to B: joins nobody, but near B).
std::vector<Embedding> voices() {
  // Still unit length: 0.5² + 0.75 = 1. Its 0.5 against B is below the join threshold of 0.68 that
  // the trace test shows, so C gets a track of its own.
  Embedding c(kLaneWidth, 0.0f);
  c[1] = 0.5f;
  c[3] = std::sqrt(0.75f);
  return {lane_axis(7), lane_axis(0), lane_axis(1), c};
}

// One lane run: set the upper fields, call `run` once, then read `updates` and `report`. A second
// call would append to the earlier updates and windows.
struct LaneRun {
  std::shared_ptr<Windows> windows = std::make_shared<Windows>();
  uint64_t run_samples = 40000;
  std::vector<MatchingPerson> people;
  size_t updates_capacity = 4096;
  bool close_updates = false;
  std::optional<SpeakerLaneError> load_error;
  std::optional<meeting::TraceFile> trace;

  std::vector<SpanUpdate> updates;
  SpeakerReport report;

  // The assertion on sending leaves this method, not the calling test, so after a full audio
  // channel the test goes on with a default report.
  void run(bool system, std::vector<LaneChunk> chunks) {
    auto [atx, arx] = rt::channel<LaneChunk>(kLaneChannelCapacity);
    auto [utx, urx] = rt::channel<SpanUpdate>(updates_capacity);
    // All audio is queued before the lane starts, since both share this thread. The sender then
    // dies in its own scope, which closes the channel; the lane reads until that happens and would
    // otherwise wait forever.
    for (auto& c : chunks) ASSERT_TRUE(atx.try_send(std::move(c)));
    { auto gone = std::move(atx); }
    if (close_updates) urx.close();
    SpeakerLaneSpec spec;
    spec.tuning = SpeakerTuning{};
    auto w = windows;
    auto rs = run_samples;
    auto err = load_error;
    // Captures copies, so the loader does not depend on this object. With a load error no fake is
    // built, and `windows->seen` stays empty.
    spec.loader = [w, rs, err]() -> Result<SpeakerModels, SpeakerLaneError> {
      if (err) return Err(*err);
      return SpeakerModels{std::make_unique<FakeEncoder>(voices()), std::make_unique<FakeSegmenter>(w, rs)};
    };
    std::optional<SpeakerTraceWriter> writer;
    if (trace) writer.emplace(*trace);
    // Nobody reads updates while this call runs, so `updates_capacity` decides how many notices
    // survive; they are drained only afterwards.
    report = run_speaker_lane(system, std::move(arx), std::move(utx), std::move(spec),
                              std::make_shared<const std::vector<MatchingPerson>>(people), writer);
    while (auto u = urx.try_recv()) updates.push_back(std::move(*u));
  }
};

LaneChunk chunk(uint64_t start, size_t n, float voice) { return {std::vector<float>(n, voice), start}; }

// One window of one voice per entry, back to back from 0.
std::vector<LaneChunk> windows_of(std::initializer_list<float> voices_in_order) {
  // Four chunks of 40,000 samples make up a window, so with the default `run_samples` each chunk
  // becomes exactly one run of 2,500 ms. `at` carries on across voices, leaving no gaps.
  std::vector<LaneChunk> out;
  uint64_t at = 0;
  for (float v : voices_in_order) {
    for (int part = 0; part < 4; ++part, at += kWindow / 4) out.push_back(chunk(at, kWindow / 4, v));
  }
  return out;
}

std::vector<std::tuple<uint64_t, uint64_t, TrackId>> spans_of(const std::vector<SpanUpdate>& updates) {
  std::vector<std::tuple<uint64_t, uint64_t, TrackId>> out;
  for (const auto& u : updates) out.emplace_back(u.start, u.end, u.track);
  return out;
}

constexpr TrackId U = kUnplacedTrack;

TEST(LaneBuffer, GapsJumpsAndTheLastWindow) {
  struct Case {
    const char* name;
    std::vector<LaneChunk> chunks;
    std::vector<std::pair<uint64_t, size_t>> windows;  // start, length
  };
  // The fill limit is one window. In the first case 1,600 zeros complete 100,000 + 58,400 to
  // 160,000. In the last the gap is exactly 160,000, so 1,000 + 160,000 + 1,000 samples give a
  // full window and 2,000 left over. The hour's jump is larger, so the 50,000 buffered samples are
  // cut as a short window and the next one starts at the new position.
  const Case cases[] = {
      {"a late chunk is preceded by zeros", {chunk(0, 100000, 1), chunk(101600, 58400, 1)}, {{0, kWindow}}},
      {"an earlier chunk discards the buffer", {chunk(0, 100000, 1), chunk(50000, 160000, 1)}, {{50000, kWindow}}},
      {"250,000 samples then the end", {chunk(0, 250000, 1)}, {{0, kWindow}, {kWindow, 90000}}},
      {"the end with nothing buffered", {chunk(0, kWindow, 1)}, {{0, kWindow}}},
      {"an hour's jump ends the buffer instead of filling it",
       {chunk(0, 50000, 1), chunk(3600 * 16000, 1000, 1)},
       {{0, 50000}, {3600 * 16000, 1000}}},
      {"a jump of exactly one window is filled",
       {chunk(0, 1000, 1), chunk(1000 + kWindow, 1000, 1)},
       {{0, kWindow}, {kWindow, 2000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaneRun lane;
    lane.run(true, c.chunks);
    std::vector<std::pair<uint64_t, size_t>> seen;
    for (const auto& [start, samples] : lane.windows->seen) seen.emplace_back(start, samples.size());
    EXPECT_EQ(seen, c.windows);
    EXPECT_FALSE(lane.report.failure);
  }
  // The table compares starts and lengths only; this looks at the samples, to show that the late
  // chunk lands at its own track position after the zeros.
  LaneRun gap;
  gap.run(true, {chunk(0, 100000, 1), chunk(101600, 58400, 1)});
  const auto& w = gap.windows->seen.at(0).second;
  EXPECT_EQ(w[99999], 1.0f);
  for (size_t i = 100000; i < 101600; ++i) ASSERT_EQ(w[i], 0.0f) << i;
  EXPECT_EQ(w[101600], 1.0f);
}

TEST(Lane, FarSideSpeakersWaitForSixSecondsThenAreNotifiedAgain) {
  LaneRun lane;
  lane.run(true, windows_of({1, 2, 3}));
  const uint64_t q = kWindow / 4;
  // A speaker's third run brings it to 7,500 ms, past six seconds: its two earlier runs are sent
  // again under the new track, before the third itself. That makes 12 runs and 6 repeats, 18
  // notices, and `spans` counts the repeats too.
  std::vector<std::tuple<uint64_t, uint64_t, TrackId>> expected = {
      {0, q, U},         {q, 2 * q, U},  // A: 2,500 and 5,000 ms, nobody shown before
      {0, q, 0},         {q, 2 * q, 0},      {2 * q, 3 * q, 0},   {3 * q, 4 * q, 0},
      {4 * q, 5 * q, U}, {5 * q, 6 * q, U},  // B is far from A
      {4 * q, 5 * q, 1}, {5 * q, 6 * q, 1},  {6 * q, 7 * q, 1},   {7 * q, 8 * q, 1},
      {8 * q, 9 * q, 1}, {9 * q, 10 * q, 1},  // C sounds enough like B to be shown as B
      {8 * q, 9 * q, 2}, {9 * q, 10 * q, 2}, {10 * q, 11 * q, 2}, {11 * q, 12 * q, 2},
  };
  EXPECT_EQ(spans_of(lane.updates), expected);
  EXPECT_EQ(lane.report.spans, expected.size());
  EXPECT_EQ(lane.report.shown_count, 3u);
  EXPECT_EQ(lane.report.track_count, 3u);
  ASSERT_EQ(lane.report.tracks.size(), 3u);
  EXPECT_EQ(lane.report.tracks[1].track, 1u);
  // Being shown as B for a while does not make C's first two runs part of B's evidence, so B keeps
  // its own four, 4 × 2,500 = 10,000 ms.
  EXPECT_EQ(lane.report.tracks[1].runs.size(), 4u);
  EXPECT_EQ(lane.report.tracks[1].voiceprint_clean_ms, 10000u);
  EXPECT_TRUE(lane.report.system);
  // An unplaced notice carries no voice; a shown one carries its speaker's.
  EXPECT_TRUE(lane.updates[0].voiceprint.empty());
  EXPECT_EQ(lane.updates[2].voiceprint, lane_axis(0));
  // The repeat for the first run carries the voiceprint as it stood after the third run joined, 3
  // × 2,500 ms, not the run's own length.
  EXPECT_EQ(lane.updates[2].voiceprint_clean_ms, 7500u);
}

// Two orthogonal voices still share track 0. Nothing waits for six seconds, so there are no
// repeats: 2 windows × 4 runs = 8 notices.
TEST(Lane, TheMicrophoneLaneShowsEveryRunAsItsOneSpeaker) {
  LaneRun lane;
  lane.run(false, windows_of({1, 2}));
  ASSERT_EQ(lane.updates.size(), 8u);
  for (const auto& u : lane.updates) {
    EXPECT_EQ(u.track, 0u);
    EXPECT_FALSE(u.system);
    EXPECT_FALSE(u.decision.compared);
  }
  EXPECT_EQ(lane.report.track_count, 1u);
}

TEST(Lane, ARememberedPersonIsShownAtOnce) {
  LaneRun lane;
  lane.run_samples = 50000;  // 3,125 ms: enough for a decision, short of 6,000 ms
  lane.people = {{"01HZZZZZZZZZZZZZZZZZZZZZZZ", "Ada", {{lane_axis(1), VoiceprintState::Confirmed, 20000}}}};
  lane.run(true, windows_of({2}));
  // The first notice is the one that matters: a second run would reach 6,250 ms, when the speaker
  // would be shown even without a remembered person.
  ASSERT_FALSE(lane.updates.empty());
  EXPECT_EQ(lane.updates[0].track, 0u);
  EXPECT_EQ(lane.updates[0].decision.kind, SpeakerDecision::Kind::Identified);
  EXPECT_EQ(lane.report.links, (std::vector<std::pair<PersonId, TrackId>>{{"01HZZZZZZZZZZZZZZZZZZZZZZZ", 0}}));
}

TEST(Lane, FailuresEndTheLaneWithTheirText) {
  LaneRun unloaded;
  unloaded.load_error = SpeakerLaneError::from(EncoderError::io("the resnet34lm model is not in this build"));
  unloaded.run(true, windows_of({1}));
  // A load failure is prefixed with the model that is unavailable, while the inference failure
  // below keeps the segmenter's bare text. The queued audio is never segmented.
  EXPECT_EQ(unloaded.report.failure,
            "the speaker encoder is unavailable: speaker encoder io: the resnet34lm model is not in this build");
  EXPECT_TRUE(unloaded.report.tracks.empty());
  EXPECT_EQ(unloaded.report.spans + unloaded.report.dropped + unloaded.report.shown_count, 0u);
  EXPECT_TRUE(unloaded.windows->seen.empty());

  LaneRun failing;
  // The second window fails, and the report still carries the four runs gathered from the first.
  failing.windows->fail_at = 1;
  failing.run(true, windows_of({1, 2}));
  EXPECT_EQ(failing.report.failure, "segmentation inference: the fake failed");
  ASSERT_EQ(failing.report.tracks.size(), 1u);
  EXPECT_EQ(failing.report.tracks[0].runs.size(), 4u);
}

TEST(Lane, NoticesThatDoNotFitAreCountedNeverWaitedFor) {
  LaneRun full;
  full.updates_capacity = 1;
  full.run(true, windows_of({1, 2}));
  // Two speakers produce 2 + 4 notices each, 12 in all; one fits and 11 are dropped. Joining goes
  // on regardless, so both tracks are found.
  EXPECT_EQ(full.report.spans, 1u);
  EXPECT_EQ(full.report.dropped, 11u);
  EXPECT_EQ(full.report.track_count, 2u);
  EXPECT_FALSE(full.report.failure);

  // A closed receiver differs from a full one: the lane stops at the first refused notice, without
  // a failure, and the second window is never cut.
  LaneRun closed;
  closed.close_updates = true;
  closed.run(true, windows_of({1, 2}));
  EXPECT_EQ(closed.report.spans, 0u);
  EXPECT_EQ(closed.report.dropped, 1u);
  EXPECT_FALSE(closed.report.failure);
  EXPECT_EQ(closed.windows->seen.size(), 1u);
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream f(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

TEST(LaneTrace, OneLinePerDecisionInTheFileOrder) {
  auto dir = std::filesystem::path(::testing::TempDir()) / "lane_trace";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto file = meeting::TraceFile::create(dir, meeting::kSpeakerTraceFile, [] { return uint64_t{42}; });
  ASSERT_TRUE(file);
  // Both lanes write to the same trace file one after the other, and `seq` runs on across them:
  // six system lines, then the microphone's from `seq` 7.
  LaneRun system;
  system.trace = file;
  system.run(true, windows_of({1}));
  LaneRun mic;
  mic.trace = file;
  mic.run(false, windows_of({2}));
  auto lines = lines_of(dir / "speaker-trace.jsonl");
  ASSERT_EQ(lines.size(), 4u + 2u + 4u);
  EXPECT_EQ(lines[0],
            R"({"seq":1,"track":"system","start_sample":0,"end_sample":40000,"clean_ms":2500,"join":{"chosen":0,)"
            R"("score":null,"threshold":0.68,"per_track":[]},"shown":4294967295,"resolver":{"decision":"unknown",)"
            R"("person":null,"score":null,"runner_up":null},"phase":"live","wall_ms":42})");
  // The third run shows A: the two earlier runs get lines of their own first.
  EXPECT_NE(lines[2].find(R"("start_sample":0,"end_sample":40000,"clean_ms":7500,"join":{"chosen":0,"score":null)"),
            std::string::npos);
  // A repeat keeps the run's span and its original join score, null because no track existed then,
  // but has the new `shown` and the speaker's 7,500 ms.
  EXPECT_NE(lines[2].find(R"("shown":0,)"), std::string::npos);
  EXPECT_NE(lines[4].find(R"("start_sample":80000,"end_sample":120000,"clean_ms":7500,"join":{"chosen":0,"score":1.0,)"
                          R"("threshold":0.68,"per_track":[{"local":0,"score":1.0}]},"shown":0,)"),
            std::string::npos);
  EXPECT_NE(lines[7].find(R"({"seq":8,"track":"mic",)"), std::string::npos);
  // No cosine lies below -1.0, which fits a lane where any voice joins the one speaker.
  EXPECT_NE(lines[7].find(R"("threshold":-1.0,)"), std::string::npos);
}

TEST(LaneTrace, TheResolverNamesThePersonOrTheirId) {
  // A person found in `people` is written by name; an id that is not there is written as it is, so
  // the line still points to somebody.
  TraceRun run;
  run.decision = SpeakerDecision{SpeakerDecision::Kind::Suggested, "P1", 0.5f, 0.25f, true};
  run.threshold = 0.68f;
  run.score = 0.7f;
  const std::vector<MatchingPerson> people = {{"P1", "Ada", {}}};
  auto named = speaker_run_line(run, people, 3, 9);
  EXPECT_EQ(named.resolver_decision, "suggested");
  EXPECT_EQ(named.resolver_person, "Ada");
  EXPECT_EQ(named.resolver_score, 0.5);
  EXPECT_EQ(named.resolver_runner_up, 0.25);
  // Scores keep the shortest text of their 32-bit value.
  EXPECT_EQ(named.join_threshold, 0.68);
  EXPECT_EQ(named.join_score, 0.7);
  EXPECT_EQ(speaker_run_line(run, {}, 3, 9).resolver_person, "P1");
  // A NaN score becomes an absent value, and the runner-up beside it is kept.
  run.decision.best = std::nanf("");
  auto nan = speaker_run_line(run, people, 3, 9);
  EXPECT_FALSE(nan.resolver_score);
  EXPECT_EQ(nan.resolver_runner_up, 0.25);
  run.decision = SpeakerDecision::nobody();
  auto nobody = speaker_run_line(run, people, 3, 9);
  EXPECT_EQ(nobody.resolver_decision, "unknown");
  EXPECT_FALSE(nobody.resolver_person || nobody.resolver_score || nobody.resolver_runner_up);
}

TEST(JoinRuns, RebuildsALanesSpeakersWithoutNotifyingAnybody) {
  std::vector<EmbeddedRun> runs;
  // Voices alternate between axis 0, 1 and 0, so the first and third runs share a track. Null
  // `people` is accepted, and the failure text passes through unchanged.
  for (uint64_t i = 0; i < 3; ++i) runs.push_back({{i * 40000, (i + 1) * 40000, 0, false}, lane_axis(i % 2)});
  auto rep = join_runs(true, runs, nullptr, SpeakerTuning{}, std::string("why"));
  EXPECT_EQ(rep.track_count, 2u);
  ASSERT_EQ(rep.tracks.size(), 2u);
  EXPECT_EQ(rep.tracks[0].runs.size(), 2u);
  EXPECT_EQ(rep.spans + rep.dropped + rep.shown_count, 0u);
  EXPECT_EQ(rep.failure, "why");
}

TEST(SpeakerWorker, RunsOnItsNamedThreadFedThroughABoundedChannel) {
  auto [atx, arx] = rt::channel<LaneChunk>(kLaneChannelCapacity);
  auto [utx, urx] = rt::channel<SpanUpdate>(4096);
  auto windows = std::make_shared<Windows>();
  SpeakerLaneSpec spec;
  spec.loader = [windows]() -> Result<SpeakerModels, SpeakerLaneError> {
    return SpeakerModels{std::make_unique<FakeEncoder>(voices()), std::make_unique<FakeSegmenter>(windows, 40000)};
  };
  auto handle = spawn_speaker_worker(true, std::move(arx), std::move(utx), std::move(spec), nullptr, std::nullopt);
  ASSERT_TRUE(handle);
  // Fed while the worker is already running, with a blocking send that waits if the channel is
  // full. The sender must be gone before `join`, or the worker would keep reading and `join` would
  // not return.
  for (auto& c : windows_of({1, 2})) ASSERT_TRUE(atx.send_blocking(std::move(c)));
  { auto gone = std::move(atx); }
  auto report = handle->join();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->track_count, 2u);
  // Nobody has read the updates, so the notices counted as sent are all still queued.
  EXPECT_EQ(report->spans, urx.size());
}

}  // namespace
}  // namespace dravo::speaker
