/*
 * Runs the repair pass against a real store in a temporary directory, with a fake decoder in place
 * of the speech model. The fixture writes a small meeting, the decoder counts its calls per
 * window, and the rows wrapper can change a row just before a store to force a refusal. Tests then
 * check the stored texts, the decode counts and the captured log. A separate table test covers
 * gap_repair, which needs no store.
 */
#include "core/meeting/session/repair_pass.h"

#include <gtest/gtest.h>

#include <map>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting {
namespace {

using lmdb::testing::TempDir;
using namespace meeting::testing;
constexpr auto Mic = SpoolTrack::Microphone;
constexpr auto Sys = SpoolTrack::System;

// Forwards to the store; before each of the first `conflicts` stores, another writer
// rewrites the first utterance so the store refuses the plan.
struct InterferingRows : RepairRows {
  MeetingStore& store;
  std::string id;
  // Set by a test before it runs the pass; 0 means no interference.
  int conflicts = 0;
  // Counts every apply_revisions call, refused ones included, and is never reset here, so a test
  // that reuses the wrapper must clear it.
  int stores = 0;
  InterferingRows(MeetingStore& s, std::string meeting) : store(s), id(std::move(meeting)) {}
  MeetingResult<UtteranceSet> load_set(std::string_view m) override { return store.load_set(m); }
  Status<MeetingStoreError> apply_revisions(const UtteranceSet& set, const std::vector<Revision>& revs) override {
    // With conflicts at 2, calls 0 and 1 are disturbed and call 2 goes through untouched.
    if (stores++ < conflicts) {
      auto rows = *store.utterances(id);
      // The bump lands after the pass loaded its set, so the plan rests on a revision number the
      // store no longer holds.
      rows.front().revision += 1;
      EXPECT_TRUE(store.write_utterance_batch({rows.front()}));
    }
    return store.apply_revisions(set, revs);
  }
};

// Member order matters: rows needs store and id to be built first, and store is destroyed before
// the directory that holds its files.
struct RepairFixture : ::testing::Test {
  TempDir dir;
  std::unique_ptr<LmdbMeetingStore> store = open_store(dir.path());
  std::string id = id_at(1);
  InterferingRows rows{*store, id};
  // Decode calls per window, keyed by start and end only; the track is not part of the key.
  std::map<std::pair<uint64_t, uint64_t>, int> decodes;
  // Returns text that names the window's start, so a stored "fixed 32000" shows which piece it
  // came from. A window starting at 999 is the agreed trigger for a decode error. The outcome
  // spans exactly the requested window.
  SpanDecoder decoder = [this](const RepairSpan& r) -> Result<RepairOutcome, RepairSpanError> {
    ++decodes[{r.window.start, r.window.end}];
    if (r.window.start == 999) return Err(RepairSpanError::stream("the model refused"));
    RepairOutcome o;
    o.text = o.raw_text = "fixed " + std::to_string(r.window.start);
    o.samples = r.window;
    return o;
  };

  void SetUp() override { write_meeting(); }
  void write_meeting() {
    // The wrapper has its own copy of the id, so a test that switches meetings must call this
    // again for the interference to hit the right one.
    rows.id = id;
    ASSERT_TRUE(store->write_utterance_batch(
        {utterance(id, 1, Mic, {0, 16000}, "one"), utterance(id, 2, Mic, {16000, 32000}, "two"),
         utterance(id, 3, Mic, {32000, 48000}, "three"), utterance(id, 4, Sys, {0, 48000}, "system words")}));
  }
  // The default gap reaches into all three microphone utterances, so cutting out the middle one
  // leaves a piece on each side that still touches the gap.
  RepairSpan span(SpoolTrack track, std::vector<uint64_t> seqs, Range gap = {10000, 40000}, Range window = {0, 48000}) {
    RepairSpan s;
    for (auto q : seqs) s.utterances.push_back({id, q});
    s.gap = gap;
    s.window = window;
    s.track = track;
    return s;
  }
  RepairPassResult run(const std::vector<RepairSpan>& spans, TrackPair<bool> finished = {true, true},
                       bool drained = true) {
    // The 10 lies above the seqs 1 to 4 that write_meeting stores, which keeps split pieces from
    // taking a used number.
    RepairContext ctx{rows, id, UtteranceIds(id, 10), AnchorPair{}};
    return run_repair_pass(ctx, spans, finished, drained, decoder);
  }
  std::vector<std::string> texts(SpoolTrack track) {
    std::vector<std::string> out;
    const auto stored = store->utterances(id);  // kept alive for the loop
    for (const auto& u : *stored)
      if (u.track == track) out.push_back(u.text);
    return out;
  }
};

TEST_F(RepairFixture, NothingToRepairOrAWriterThatDidNotDrainStoresNothing) {
  log::ScopedCapture logs;
  // An empty list returns before the feed and writer flags are looked at, so even the worst flags
  // log nothing.
  EXPECT_EQ(run({}, {false, false}, false).stored, 0u);
  EXPECT_TRUE(logs->events().empty());
  EXPECT_EQ(run({span(Mic, {1}), span(Mic, {2}), span(Sys, {4})}, {true, true}, false).stored, 0u);
  auto skipped = logs->events_with("the repair pass was skipped because the store writer did not drain");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].field("spans_skipped"), "3");
  EXPECT_TRUE(decodes.empty());
}

TEST_F(RepairFixture, ACutOffFeedDropsOnlyItsTracksSpans) {
  log::ScopedCapture logs;
  // Only the microphone feed is unfinished: its two spans share one warning, and the system span
  // is still stored.
  auto r = run({span(Mic, {1}), span(Sys, {4}), span(Mic, {3})}, {false, true});
  EXPECT_EQ(r.stored, 1u);
  auto warned = logs->events_with("the track's repairs were skipped because its ASR feed is still running");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("track"), "\"mic\"");
  EXPECT_EQ(warned[0].field("spans_skipped"), "2");
  EXPECT_EQ(texts(Mic), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(texts(Sys), (std::vector<std::string>{"fixed 0"}));
}

TEST_F(RepairFixture, AHumanCorrectionSplitsTheWindowAndKeepsItsText) {
  // Rewrites utterance 2 with the same text but a corrected attribution, which is what makes the
  // pass cut around it.
  auto two = utterance(id, 2, Mic, {16000, 32000}, "two", Attribution::corrected("mic", true));
  ASSERT_TRUE(store->write_utterance_batch({two}));
  // Two pieces are decoded, but they belong to one span and go into one plan, so the count is 1.
  EXPECT_EQ(run({span(Mic, {1, 2, 3})}).stored, 1u);
  EXPECT_EQ(decodes, (std::map<std::pair<uint64_t, uint64_t>, int>{{{0, 16000}, 1}, {{32000, 48000}, 1}}));
  auto now = texts(Mic);
  EXPECT_NE(std::find(now.begin(), now.end(), "two"), now.end());
  EXPECT_NE(std::find(now.begin(), now.end(), "fixed 0"), now.end());
  EXPECT_NE(std::find(now.begin(), now.end(), "fixed 32000"), now.end());
}

TEST_F(RepairFixture, SubSpansOutsideTheGapAreNotDecodedAndAnEmptyListChangesNothing) {
  // A local copy: marking utterance 2 as corrected here does not reach the store.
  auto set = *store->load_set(id);
  for (auto& u : set.utterances)
    if (u.id.seq == 2) u.attribution = Attribution::corrected("mic", true);
  // The gap lies after the corrected utterance: only the piece after it is decoded.
  EXPECT_EQ(repair_subspans(span(Mic, {1}, {36000, 40000}), set), (std::vector<Range>{{32000, 48000}}));
  // The stored utterance 2 is still uncorrected, so the whole window is one piece. It is decoded
  // once, then dropped because the span lists no utterances.
  EXPECT_EQ(run({span(Mic, {})}).stored, 0u);
  EXPECT_EQ(decodes.size(), 1u);
  EXPECT_EQ(texts(Mic), (std::vector<std::string>{"one", "two", "three"}));
}

// With 2 conflicts the first span is stored on its third try; with 3 it is given up. Either way it
// uses three store calls, and the fourth belongs to the second span, which meets no conflict.
TEST_F(RepairFixture, ConflictsRetryWithTheDecodeCacheAndGiveUpAfterThree) {
  struct Case {
    int conflicts;
    size_t stored;
    bool warned;
  };
  uint64_t meeting = 2;
  for (const Case c : {Case{2, 1, false}, Case{3, 0, true}}) {
    // A new meeting per case, so texts and revision numbers changed by one case cannot affect the
    // next.
    id = id_at(meeting++);
    write_meeting();
    decodes.clear();
    rows.conflicts = c.conflicts;
    rows.stores = 0;
    log::ScopedCapture logs;
    // The second span runs whatever happened to the first.
    auto r = run({span(Mic, {1}), span(Sys, {4}, {10000, 40000}, {0, 47000})});
    EXPECT_EQ(r.stored, c.stored + 1) << c.conflicts;
    EXPECT_EQ(rows.stores, 4) << c.conflicts;  // three tries of the first span, one of the second
    // The second span's window ends at 47000 rather than 48000 to give it its own key; with equal
    // windows the two tracks would share a count of 2. A count of 1 proves that the retries used
    // the cache.
    for (const auto& [window, n] : decodes) EXPECT_EQ(n, 1) << c.conflicts;
    auto refused = logs->events_with(
        "a repair span was refused every time another writer moved a row; the pass goes on to the next span");
    ASSERT_EQ(refused.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(refused[0].field("attempts"), "3");
      EXPECT_EQ(refused[0].field("seq"), "Some(1)");
    }
  }
}

TEST_F(RepairFixture, AFailedDecodeWarnsAndTheOtherPiecesGoOn) {
  log::ScopedCapture logs;
  // No utterance is corrected, so the window is a single piece, and its start of 999 makes the
  // decoder fail. The plan stays empty, and the store is not called.
  EXPECT_EQ(run({span(Mic, {1}, {1000, 2000}, {999, 16000})}).stored, 0u);
  auto warned = logs->events_with("a repair span could not be re-decoded");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), "\"repair stream failed: the model refused\"");
}

TEST(GapRepair, UnionOfRepairedPiecesInsideTheGap) {
  // Builds a repair over the given range; lost lists the parts of it that could not be recovered.
  auto rep = [](SpoolTrack t, Range s, std::vector<Range> lost = {}) {
    return Revision{"", t, 1, 1, Repair{s, "x", "x", {}, std::move(lost)}, {}};
  };
  struct Case {
    const char* name;
    std::vector<Revision> revisions;
    GapRepair want;
  };
  const Range gap{1000, 2000};
  // The gap is 1000 samples long. The two halves are clipped to 500 each and add up to all of it.
  // The hole leaves {1000, 1200} and {1300, 2000}, so 900 are covered and the result is partial. A
  // lost range of {900, 2100} swallows the whole overlap and leaves 0.
  const std::vector<Case> cases = {
      {"covers the whole gap", {rep(Mic, {0, 3000})}, GapRepair::Repaired},
      {"unrecoverable over the overlap", {rep(Mic, {0, 3000}, {{900, 2100}})}, GapRepair::NotRecovered},
      {"two halves", {rep(Mic, {500, 1500}), rep(Mic, {1500, 2500})}, GapRepair::Repaired},
      {"a hole inside", {rep(Mic, {0, 3000}, {{1200, 1300}})}, GapRepair::PartlyRepaired},
      {"the other track", {rep(Sys, {0, 3000})}, GapRepair::NotRecovered},
      {"half", {rep(Mic, {1500, 3000})}, GapRepair::PartlyRepaired},
  };
  for (const auto& c : cases) EXPECT_EQ(gap_repair(Mic, gap, c.revisions), c.want) << c.name;
}

}  // namespace
}  // namespace dravo::meeting
