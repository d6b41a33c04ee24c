/*
 * Checks speaker spans, cuts and repairs by applying them through a plan to small in-memory sets
 * and comparing the utterances, the recorded rows and the plan's lists. Sets start handing out ids
 * at 10 by default, so a fresh piece is easy to tell from an original utterance with a low seq.
 * Most tests run a table of cases, building a new set and plan for each one so that no case sees
 * another's changes. The revision numbers checked count from the value the utterance had before.
 */
#include "core/meeting_records/revision.h"

#include <gtest/gtest.h>

#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting {
namespace {

using testing::utterance;
constexpr auto Mic = SpoolTrack::Microphone;
constexpr auto Sys = SpoolTrack::System;

UtteranceSet set_of(std::vector<Utterance> rows, uint64_t next = 10) {
  return UtteranceSet::from_parts(UtteranceIds("m", next), std::move(rows), {});
}

// Returns a pointer into the set, valid only until its utterances next change, or null when no
// utterance has that seq.
const Utterance* find(const UtteranceSet& set, uint64_t seq) {
  for (const auto& u : set.utterances)
    if (u.id.seq == seq) return &u;
  return nullptr;
}

// Marks the utterance as corrected by a person, the state that machine spans, machine cuts and
// repairs must respect.
Utterance human(Utterance u, const char* speaker = "sys-3") {
  u.attribution = Attribution::corrected(speaker, true);
  return u;
}

TEST(SpeakerSpanRevision, TakesAnUtteranceOnlyWhenItCoversMoreThanHalf) {
  struct Case {
    Range span;
    bool changes;
  };
  // The utterance has 1000 samples. {0, 1500} and {1500, 2000} cover exactly 500 of them, which is
  // not more than half; {0, 1600} covers 600 and passes. {1200, 1200} is empty and is turned away
  // before any overlap is measured.
  for (const Case& c :
       {Case{{1000, 1400}, false}, Case{{0, 1400}, false}, Case{{0, 1500}, false}, Case{{1500, 2000}, false},
        Case{{0, 1600}, true}, Case{{1000, 2000}, true}, Case{{1200, 1200}, false}}) {
    UtteranceSet set = set_of({utterance("m", 1, Sys, {1000, 2000}, "hello")});
    RevisionPlan plan;
    EXPECT_EQ(plan.apply(set, testing::span(Sys, 1, c.span, "sys-1"), {}), c.changes) << c.span.start;
    const Utterance& u = set.utterances[0];
    EXPECT_EQ(u.attribution == Attribution::attributed("sys-1"), c.changes);
    // The number rises by one on a change and stays at 0 otherwise, in step with the single
    // recorded row.
    EXPECT_EQ(u.revision, c.changes ? 1u : 0u);
    EXPECT_EQ(set.revisions.size(), c.changes ? 1u : 0u);
    EXPECT_EQ(plan.utterances.size(), c.changes ? 1u : 0u);
  }
}

TEST(SpeakerSpanRevision, MachineSpansSkipAPersonsCorrectionAndPersonSpansChangeOneRow) {
  // Seq 1 is already corrected by a person, while 2 and 3 are open to machine spans.
  const std::vector<Utterance> rows{human(utterance("m", 1, Sys, {0, 100}, "a")),
                                    utterance("m", 2, Sys, {100, 200}, "b"), utterance("m", 3, Sys, {200, 300}, "c")};
  struct Case {
    Revision revision;
    std::vector<Attribution> after;  // seqs 1, 2, 3
  };
  // All spans cover the three rows fully, so only the other rules decide. A machine span changes 2
  // and 3 but skips the corrected 1; a person's span changes the named row alone, even over an
  // earlier correction; a row-only machine span is limited to its seq in the same way; a span on
  // the other track finds nothing.
  const Case cases[] = {
      {testing::span(Sys, 2, {0, 300}, "sys-5"),
       {rows[0].attribution, Attribution::attributed("sys-5"), Attribution::attributed("sys-5")}},
      {testing::span(Sys, 2, {0, 300}, "mic", /*by_human=*/true),
       {rows[0].attribution, Attribution::corrected("mic", true), rows[2].attribution}},
      {testing::span(Sys, 1, {0, 300}, "sys-7", /*by_human=*/true),
       {Attribution::corrected("sys-7", true), rows[1].attribution, rows[2].attribution}},
      {testing::span(Sys, 3, {0, 300}, "sys-5", false, /*row_only=*/true),
       {rows[0].attribution, rows[1].attribution, Attribution::attributed("sys-5")}},
      {testing::span(Mic, 2, {0, 300}, "sys-5"), {rows[0].attribution, rows[1].attribution, rows[2].attribution}},
  };
  for (const auto& c : cases) {
    UtteranceSet set = set_of(rows);
    RevisionPlan plan;
    plan.apply(set, c.revision, {});
    // The rows that should not change are checked as well, so a span that spreads too far fails
    // here.
    for (uint64_t seq = 1; seq <= 3; ++seq)
      EXPECT_EQ(find(set, seq)->attribution, c.after[seq - 1])
          << std::get<SpeakerSpan>(c.revision.kind).speaker << " seq " << seq;
  }
}

TEST(CutRevision, HelloWorldAtFiveKeepingThePieceAfter) {
  struct Case {
    AnchorPair anchors;
    Range first_host;
    Range second_host;
  };
  const uint64_t h0 = 1'000'000;
  // Eleven bytes over 1100 samples put the cut at byte 5 on sample 500. Interpolating over 68 ms
  // gives 68 * 500 / 1100 = 30; the anchors run at 16 samples per ms, so sample 500 gives 5000 +
  // 31 and sample 1100 gives 5000 + 68, both rounded down.
  const Case cases[] = {
      // No anchors: interpolated inside the utterance's own host span [h0, h0 + 68].
      {{}, {h0, h0 + 30}, {h0 + 30, h0 + 68}},
      {{TrackAnchors{{{0, 5000}, {16000, 6000}}}, {}}, {5000, 5031}, {5031, 5068}},
  };
  for (const auto& c : cases) {
    Utterance u = utterance("m", 4, Mic, {0, 1100}, "hello world", Attribution::attributed("mic"));
    // Values other than the defaults show that the revision number is raised from 2 and that the
    // epoch is copied to both pieces.
    u.revision = 2;
    u.epoch = 7;
    UtteranceSet set = set_of({u}, 10);
    RevisionPlan plan;
    // Keeping piece 1 leaves seq 4 on " world", so "hello" takes the first fresh id, 10.
    ASSERT_TRUE(plan.apply(set, testing::cut(Mic, 4, {5}, 1, CutBy::Person), c.anchors));
    ASSERT_EQ(set.utterances.size(), 2u);
    const Utterance& hello = set.utterances[0];
    const Utterance& world = set.utterances[1];
    EXPECT_EQ(hello.id, (UtteranceId{"m", 10}));
    EXPECT_EQ(hello.text, "hello");
    EXPECT_EQ(hello.raw_text, "hello");
    EXPECT_EQ(hello.samples, (Range{0, 500}));
    EXPECT_EQ(hello.host_ms, c.first_host);
    EXPECT_EQ(world.id, (UtteranceId{"m", 4}));
    // The space stays with the piece after the cut, since a person's cut is used at its exact
    // byte.
    EXPECT_EQ(world.text, " world");
    EXPECT_EQ(world.samples, (Range{500, 1100}));
    EXPECT_EQ(world.host_ms, c.second_host);
    EXPECT_EQ(world.slots, (Range{0, 1}));
    for (const auto* p : {&hello, &world}) {
      EXPECT_EQ(p->revision, 3u);
      EXPECT_EQ(p->epoch, 7u);
      EXPECT_EQ(p->attribution, Attribution::attributed("mic"));
    }
    ASSERT_EQ(plan.revisions.size(), 1u);
    const Revision& row = plan.revisions[0];
    EXPECT_EQ(row.meeting_id, "m");
    EXPECT_EQ(row.seq, 4u);
    EXPECT_EQ(row.revision, 3u);
    // The second part runs from byte 5 to 11 of the old text and from 0 to 6 of its own, so
    // offsets into the old text can be carried over to the piece.
    EXPECT_EQ(row.parts, (std::vector<RevisionPart>{{{"m", 10}, {0, 5}, {0, 5}}, {{"m", 4}, {5, 11}, {0, 6}}}));
    EXPECT_EQ(set.revisions, plan.revisions);
    EXPECT_EQ(set.index, (std::map<uint64_t, uint32_t>{{4, 2}}));  // the load index stays
    EXPECT_EQ(plan.utterances.size(), 2u);
  }
}

TEST(CutRevision, CutsThatBreakTheRulesChangeNothing) {
  const Utterance plain = utterance("m", 1, Mic, {0, 1100}, "hello world");
  // The accented letter takes bytes 1 and 2, so a cut at 2 falls inside it and a cut at 3 comes
  // right after it.
  const Utterance accented = utterance("m", 1, Mic, {0, 600}, "h\xc3\xa9llo");
  struct Case {
    const char* what;
    Utterance target;
    Revision revision;
    bool changes;
  };
  // One cut makes pieces 0 and 1, so keeping piece 2 is refused, while two cuts do allow it. The
  // three cases on a corrected utterance differ only in who cuts, and only the person's cut goes
  // through.
  const Case cases[] = {
      {"three cuts", plain, testing::cut(Mic, 1, {2, 4, 6}, 0, CutBy::Person), false},
      {"no cut", plain, testing::cut(Mic, 1, {}, 0, CutBy::Person), false},
      {"cuts not increasing", plain, testing::cut(Mic, 1, {5, 5}, 0, CutBy::Person), false},
      {"cut at 0", plain, testing::cut(Mic, 1, {0}, 0, CutBy::Person), false},
      {"cut at the length", plain, testing::cut(Mic, 1, {11}, 0, CutBy::Person), false},
      {"cut inside a letter", accented, testing::cut(Mic, 1, {2}, 0, CutBy::Person), false},
      {"keep past the pieces", plain, testing::cut(Mic, 1, {5}, 2, CutBy::Person), false},
      {"no such seq", plain, testing::cut(Mic, 2, {5}, 0, CutBy::Person), false},
      {"other track", plain, testing::cut(Sys, 1, {5}, 0, CutBy::Person), false},
      {"turn on a correction", human(plain), testing::cut(Mic, 1, {5}, 0, CutBy::Turn), false},
      {"continuity on a correction", human(plain), testing::cut(Mic, 1, {5}, 0, CutBy::Continuity), false},
      {"person on a correction", human(plain), testing::cut(Mic, 1, {5}, 0, CutBy::Person), true},
      {"two cuts", plain, testing::cut(Mic, 1, {2, 8}, 2, CutBy::Turn), true},
      {"after a letter", accented, testing::cut(Mic, 1, {3}, 0, CutBy::Person), true},
  };
  for (const auto& c : cases) {
    UtteranceSet set = set_of({c.target});
    RevisionPlan plan;
    EXPECT_EQ(plan.apply(set, c.revision, {}), c.changes) << c.what;
    if (!c.changes) {
      EXPECT_EQ(set.utterances, std::vector<Utterance>{c.target}) << c.what;
      EXPECT_TRUE(set.revisions.empty()) << c.what;
      // A refused cut must not use up an id either, so the next one is still 10.
      EXPECT_EQ(set.ids.peek(), 10u) << c.what;
    }
  }
  // Two cuts keeping the last piece: the first two pieces get fresh ids in order.
  UtteranceSet set = set_of({plain});
  RevisionPlan plan;
  ASSERT_TRUE(plan.apply(set, testing::cut(Mic, 1, {2, 8}, 2, CutBy::Turn), {}));
  std::vector<std::pair<uint64_t, std::string>> pieces;
  // The pieces start at samples 0, 200 and 800, so the set's order is also the order of the text,
  // although the kept seq 1 comes last.
  for (const auto& u : set.utterances) pieces.emplace_back(u.id.seq, u.text);
  EXPECT_EQ(pieces, (std::vector<std::pair<uint64_t, std::string>>{{10, "he"}, {11, "llo wo"}, {1, "rld"}}));
}

TEST(RepairRevision, InsideOneUtteranceGivesThreePieces) {
  struct Case {
    Attribution attribution;
    std::vector<uint64_t> reattribute;
  };
  // Both cases split the same way; only an attributed utterance asks for its pieces to be
  // attributed again, a provisional one does not.
  for (const Case& c : {Case{Attribution::attributed("sys-0"), {1, 10, 11}}, Case{Attribution::provisional(Sys), {}}}) {
    UtteranceSet set = set_of({utterance("m", 1, Sys, {0, 1900}, "aaaa bbbb cccc dddd", c.attribution)});
    RevisionPlan plan;
    // The span lies strictly inside the utterance, so both its edges cut. The second proportional
    // point falls at byte 14, just before a space, and moves back to 10, which puts "cccc" in the
    // last piece.
    ASSERT_TRUE(plan.apply(set, testing::repair(Sys, 1, {500, 1400}, "NEW"), {}));
    std::vector<std::tuple<uint64_t, std::string, uint64_t, uint64_t>> got;
    for (const auto& u : set.utterances) got.emplace_back(u.id.seq, u.text, u.samples.start, u.samples.end);
    // The text cuts move back to just after the space before the proportional point.
    EXPECT_EQ(got, (std::vector<std::tuple<uint64_t, std::string, uint64_t, uint64_t>>{
                       {1, "aaaa ", 0, 500}, {10, "NEW", 500, 1400}, {11, "cccc dddd", 1400, 1900}}));
    // The middle piece takes the normalize facts of the repair along with its text.
    EXPECT_EQ(set.utterances[1].normalize, (NormalizeFacts{1, 0, false}));
    ASSERT_EQ(plan.revisions.size(), 1u);
    // In the middle part, the five old bytes "bbbb " are replaced by the three of "NEW", hence {5,
    // 10} and {0, 3}.
    EXPECT_EQ(plan.revisions[0].parts,
              (std::vector<RevisionPart>{
                  {{"m", 1}, {0, 5}, {0, 5}}, {{"m", 10}, {5, 10}, {0, 3}}, {{"m", 11}, {10, 19}, {0, 9}}}));
    std::vector<uint64_t> reattribute;
    for (const auto& id : plan.reattribute) reattribute.push_back(id.seq);
    // Each of the three pieces is shorter than the original 0 to 1900, so all of them are listed,
    // the unrepaired sides included.
    EXPECT_EQ(reattribute, c.reattribute);
  }
}

TEST(RepairRevision, OverTwoWholeUtterancesLeavesOneSurvivor) {
  Utterance second = utterance("m", 2, Sys, {1000, 2000}, "two");
  // Starting at 4 tells the two rows apart: the merged utterance's row must count on from its own
  // number, not from the survivor's.
  second.revision = 4;
  UtteranceSet set =
      set_of({utterance("m", 1, Sys, {0, 1000}, "one"), second, utterance("m", 3, Mic, {0, 2000}, "me")});
  RevisionPlan plan;
  // Both system utterances lie wholly inside the span, so nothing is split and no fresh id is
  // needed; the microphone row covers the same samples but is on the other track.
  ASSERT_TRUE(plan.apply(set, testing::repair(Sys, 1, {0, 2000}, "merged"), {}));
  ASSERT_EQ(set.utterances.size(), 2u);
  const Utterance* kept = find(set, 1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "merged");
  EXPECT_EQ(kept->samples, (Range{0, 2000}));
  // The host range runs from the start of the first utterance to the end of the second.
  EXPECT_EQ(kept->host_ms, (Range{1'000'000, 1'000'125}));
  EXPECT_EQ(kept->slots, (Range{0, 1}));
  EXPECT_FALSE(find(set, 2));
  ASSERT_TRUE(find(set, 3));
  // The revision row of seq 1, then the row of seq 2 whose part points to the survivor.
  ASSERT_EQ(set.revisions.size(), 2u);
  EXPECT_EQ(set.revisions[0].seq, 1u);
  EXPECT_EQ(set.revisions[0].parts, (std::vector<RevisionPart>{{{"m", 1}, {0, 3}, {0, 6}}}));
  EXPECT_EQ(set.revisions[1].seq, 2u);
  // This is 4 + 1, although the survivor itself goes from 0 to 1.
  EXPECT_EQ(set.revisions[1].revision, 5u);
  EXPECT_EQ(set.revisions[1].parts, (std::vector<RevisionPart>{{{"m", 1}, {0, 3}, {0, 6}}}));
  // The plan takes only the row of the revision's own seq; the row for seq 2 stays in the set's
  // list.
  EXPECT_EQ(plan.revisions.size(), 1u);
  EXPECT_EQ(plan.utterances.size(), 1u);
}

TEST(RepairRevision, TouchingAPersonsCorrectionChangesNothing) {
  const std::vector<Utterance> rows{utterance("m", 1, Sys, {0, 1000}, "one"),
                                    human(utterance("m", 2, Sys, {1000, 2000}, "two"))};
  // The ranges cover both rows, lie inside the corrected one, and reach just one sample into it;
  // each must cancel the whole repair, the uncorrected row included.
  for (Range r : {Range{0, 2000}, Range{1500, 1600}, Range{900, 1001}}) {
    UtteranceSet set = set_of(rows);
    RevisionPlan plan;
    EXPECT_FALSE(plan.apply(set, testing::repair(Sys, 1, r, "x"), {})) << r.start;
    EXPECT_EQ(set.utterances, rows);
    EXPECT_TRUE(plan.empty());
  }
  UtteranceSet set = set_of(rows);
  RevisionPlan plan;
  // An empty range is refused although it lies within the uncorrected row.
  EXPECT_FALSE(plan.apply(set, testing::repair(Sys, 1, {700, 700}, "x"), {}));
  // Here the repair stays inside seq 1, so the corrected neighbour does not stand in its way.
  EXPECT_TRUE(plan.apply(set, testing::repair(Sys, 1, {100, 900}, "x"), {}));
}

TEST(RevisionRecord, ARevisionWhoseSeqNamesNoneOfItsTargetsIsStillRecorded) {
  UtteranceSet set = set_of({utterance("m", 1, Sys, {0, 100}, "a"), utterance("m", 2, Sys, {100, 200}, "b")});
  RevisionPlan plan;
  // Seq 99 names no utterance, but a machine span picks its targets by samples, so both rows still
  // change.
  Revision r = testing::span(Sys, 99, {0, 200}, "sys-2");
  r.revision = 6;
  ASSERT_TRUE(plan.apply(set, r, {}));
  ASSERT_EQ(set.revisions.size(), 3u);
  EXPECT_EQ(set.revisions[0].seq, 99u);
  // With no row of its own to copy from, the revision keeps the number 6 it was given, and its
  // parts stay empty.
  EXPECT_EQ(set.revisions[0].revision, 6u);
  EXPECT_TRUE(set.revisions[0].parts.empty());
  EXPECT_EQ(set.revisions[0].meeting_id, "m");
  EXPECT_EQ(set.revisions[1].seq, 1u);
  EXPECT_EQ(set.revisions[2].seq, 2u);
  ASSERT_EQ(plan.revisions.size(), 1u);
  // The rows for seqs 1 and 2 are in the set alone, while both changed utterances are in the plan.
  EXPECT_EQ(plan.revisions[0].seq, 99u);
  EXPECT_EQ(plan.utterances.size(), 2u);
  // A second plan over the same rows replaces its entries instead of adding.
  ASSERT_TRUE(plan.apply(set, testing::span(Sys, 1, {0, 100}, "sys-3", false, true), {}));
  EXPECT_EQ(plan.utterances.size(), 2u);
  EXPECT_EQ(find(set, 1)->revision, 2u);
  // Seq 1 was changed first, so its entry is at index 0 and now holds the second version.
  EXPECT_EQ(plan.utterances[0].revision, 2u);
}

}  // namespace
}  // namespace dravo::meeting
