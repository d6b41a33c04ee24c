/*
 * Checks live joining, voiceprints and the re-clustering after a meeting, using hand-built
 * embeddings whose cosines are known in advance. Books are filled run by run through the join
 * calls or in one go by from_assignment, and the tests then read back scores, track numbers,
 * next_id and routes. The Refine tests run with the default SpeakerTuning: their cosines and run
 * lengths sit on chosen sides of its limits, so changing a default can overturn an expectation.
 * Pins find runs by sample position, which is why run_at gives every index its own start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "core/speaker/speaker_test_support.h"
#include "core/speaker/track_book.h"

namespace dravo::speaker {
namespace {

constexpr size_t kBookWidth = testing::kSmallWidth;

// c·e_a + sqrt(1 − c²)·e_b: cosine c with e_a when a ≠ b.
using testing::axis;
using testing::mix;

// Sixteen samples make a millisecond, so run_at(1, 8000) covers samples 1,000,000 to 1,128,000.
// The start depends on the index alone, which lets pins name a run as run_at(i, 0).start whatever
// its length; runs stay disjoint up to 62,500 ms.
SpeechRun run_at(uint64_t index, uint64_t ms) { return {index * 1000000, index * 1000000 + ms * 16, 0, false}; }

using Item = std::tuple<Embedding, SpeechRun, TrackId>;

TEST(TrackBook, ScoreIsTheMeanOfTheTwoBestRuns) {
  struct Case {
    std::vector<float> cosines;
    float score;
  };
  const Case cases[] = {
      {{0.8f}, 0.8f}, {{0.8f, 0.6f}, 0.7f}, {{0.8f, 0.6f, 0.75f}, 0.775f}, {{0.6f, 0.8f, 0.75f}, 0.775f}};
  for (const auto& c : cases) {
    std::vector<Item> items;
    for (size_t i = 0; i < c.cosines.size(); ++i) items.emplace_back(mix(0, c.cosines[i], i + 1), run_at(i, 1000), 0);
    auto book = TrackBook::from_assignment(items, 0.68f);
    auto s = book.scores(axis(0));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NEAR(s[0].second, c.score, 1e-6f);
  }
}

TEST(TrackBook, JoinsTheBestTrackAtTheThresholdOrStartsOne) {
  TrackBook book(0.68f);
  auto first = book.join_scored(run_at(0, 2000), axis(0));
  EXPECT_EQ(first.track, 0u);
  EXPECT_TRUE(first.scores.empty());
  auto second = book.join_scored(run_at(1, 2000), mix(0, 0.9f, 1));
  EXPECT_EQ(second.track, 0u);
  ASSERT_EQ(second.scores.size(), 1u);
  // Scores are taken before the run is added. Afterwards its cosine of 1 with itself would have
  // raised this to (1 + 0.9) / 2 = 0.95.
  EXPECT_NEAR(second.scores[0].second, 0.9f, 1e-6f);
  EXPECT_EQ(book.tracks[0].clean_ms, 4000u);
  // Against the two runs of track 0 the cosines are 0.5 and 0.9 × 0.5 = 0.45; their mean of 0.475
  // is below 0.68, so track 1 is opened.
  auto third = book.join_scored(run_at(2, 2000), mix(0, 0.5f, 2));
  EXPECT_EQ(third.track, 1u);
  EXPECT_EQ(book.next_id, 2u);
  EXPECT_EQ(book.run_tracks, (std::vector<TrackId>{0, 0, 1}));

  // Equal scores: the earlier track in order wins.
  TrackBook tie(0.68f);
  tie.join_scored(run_at(0, 1000), axis(0));
  tie.join_scored(run_at(1, 1000), axis(1));
  Embedding between(kBookWidth, 0.0f);
  // The cosine with either axis is 1 / sqrt(2), about 0.707, so both tracks pass 0.68 and only the
  // tie rule decides.
  between[0] = between[1] = 1.0f;
  EXPECT_EQ(tie.join_scored(run_at(2, 1000), between).track, 0u);
}

TEST(TrackBook, JoinToAnUnknownNumberStartsAFreshTrack) {
  TrackBook book(0.68f);
  book.join_scored(run_at(0, 1000), axis(0));
  // The new track is numbered from next_id, here 1, not with the unknown 7 that was asked for. Its
  // voice equals that of track 0, so scoring would have joined it there; join_to reports the
  // scores but does not act on them.
  auto j = book.join_to(7, run_at(1, 1000), axis(0));
  EXPECT_EQ(j.track, 1u);
  ASSERT_EQ(j.scores.size(), 1u);
  // Track 0 exists, so the run joins it even though axis(3) has cosine 0 with its voice: the
  // threshold has no say here.
  EXPECT_EQ(book.join_to(0, run_at(2, 1000), axis(3)).track, 0u);
}

TEST(TrackBook, FromAssignmentSortsTracksAndMovesNextId) {
  auto book = TrackBook::from_assignment(
      {{axis(0), run_at(0, 1000), 3}, {axis(1), run_at(1, 1000), 0}, {axis(0), run_at(2, 1000), 3}}, 0.68f);
  ASSERT_EQ(book.tracks.size(), 2u);
  EXPECT_EQ(book.tracks[0].id, 0u);
  EXPECT_EQ(book.tracks[1].id, 3u);
  EXPECT_EQ(book.tracks[1].runs, (std::vector<size_t>{0, 2}));
  EXPECT_EQ(book.next_id, 4u);
  // One past the largest number would wrap to 0 for kUnplacedTrack, so next_id has to stop at that
  // value.
  auto unplaced = TrackBook::from_assignment({{axis(0), run_at(0, 1000), kUnplacedTrack}}, 0.68f);
  EXPECT_EQ(unplaced.next_id, kUnplacedTrack);
}

TEST(TrackBook, VoiceprintTakesLongRunsUpToTheFullLength) {
  struct Case {
    std::vector<uint64_t> run_ms;
    uint64_t full_print_clean_ms;
    uint64_t clean_ms;
  };
  // Runs are taken longest first until the full length is reached. With 9,000 ms wanted, 5,000 +
  // 4,000 is enough and the short runs stay out; with 15,000 wanted, all four are used and give
  // 12,000. The last case shows that a run is taken whole, so the total may exceed the limit.
  const Case cases[] = {
      {{5000, 4000, 2000, 1000}, 15000, 12000},
      {{5000, 4000, 2000, 1000}, 9000, 9000},
      {std::vector<uint64_t>(20, 1000), 15000, 15000},
      {{1000, 20000}, 15000, 20000},
  };
  for (const auto& c : cases) {
    std::vector<Item> items;
    for (size_t i = 0; i < c.run_ms.size(); ++i) items.emplace_back(mix(0, 0.9f, 1 + i % 6), run_at(i, c.run_ms[i]), 4);
    auto book = TrackBook::from_assignment(items, 0.68f);
    SpeakerTuning tuning;
    tuning.full_print_clean_ms = c.full_print_clean_ms;
    auto vp = book.voiceprint(4, tuning);
    ASSERT_TRUE(vp);
    EXPECT_EQ(vp->clean_ms, c.clean_ms);
    float sq = 0.0f;
    for (float v : vp->embedding) sq += v * v;
    EXPECT_NEAR(sq, 1.0f, 1e-5f);
  }
  // An all-zero embedding has no direction to scale to unit length, so track 1 yields no
  // voiceprint although it holds 4,000 ms of speech. Track 2 does not exist.
  auto book = TrackBook::from_assignment({{Embedding(kBookWidth, 0.0f), run_at(0, 4000), 1}}, 0.68f);
  EXPECT_FALSE(book.voiceprint(1, SpeakerTuning{}));
  EXPECT_FALSE(book.voiceprint(2, SpeakerTuning{}));
}

// ---------------------------------------------------------------------------------

TrackId track_of_run(const TrackBook& b, size_t run) { return b.run_tracks[run]; }

TEST(Refine, AnEmptyBookOnlyLosesItsRoutes) {
  TrackBook book(0.68f);
  // A leftover route from an earlier refine must not survive, even when there are no runs to
  // cluster.
  book.routes.push_back({run_at(0, 1), RefineRoute::Kind::Unplaced, kUnplacedTrack});
  book.refine(SpeakerTuning{}, {});
  EXPECT_TRUE(book.routes.empty());
  EXPECT_TRUE(book.tracks.empty());
}

// Any two of these runs have cosine 0.9 × 0.9 = 0.81, above the merge score of 0.60. The merged
// cluster takes 2, the smallest of 5, 2 and 7, and next_id stays at 8 because no new number was
// drawn.
TEST(Refine, SimilarRunsMergeAndKeepTheSmallestOldNumber) {
  auto book = TrackBook::from_assignment({{mix(0, 0.9f, 1), run_at(0, 3000), 5},
                                          {mix(0, 0.9f, 2), run_at(1, 3000), 2},
                                          {mix(0, 0.9f, 3), run_at(2, 3000), 7}},
                                         0.68f);
  book.refine(SpeakerTuning{}, {});
  ASSERT_EQ(book.tracks.size(), 1u);
  EXPECT_EQ(book.tracks[0].id, 2u);
  EXPECT_EQ(book.tracks[0].clean_ms, 9000u);
  EXPECT_EQ(book.run_tracks, (std::vector<TrackId>{2, 2, 2}));
  EXPECT_EQ(book.next_id, 8u);
  EXPECT_TRUE(book.routes.empty());
}

TEST(Refine, ACannotLinkKeepsCloseRunsApart) {
  auto book =
      TrackBook::from_assignment({{mix(0, 0.95f, 1), run_at(0, 3000), 0}, {axis(0), run_at(1, 3000), 0}}, 0.68f);
  // At cosine 0.95 the two runs would merge without this link, and both even start out in the same
  // track.
  const RefinePin pins[] = {{RefinePin::kCannotLink, 0, run_at(0, 0).start, run_at(1, 0).start}};
  book.refine(SpeakerTuning{}, pins);
  // Each 3,000 ms cluster is too small to stand alone and has nothing to join.
  ASSERT_EQ(book.tracks.size(), 1u);
  EXPECT_EQ(book.tracks[0].id, kUnplacedTrack);
  ASSERT_EQ(book.routes.size(), 2u);
  EXPECT_EQ(book.routes[0].kind, RefineRoute::Kind::Unplaced);

  // A link naming a start no run has is ignored.
  auto free =
      TrackBook::from_assignment({{mix(0, 0.95f, 1), run_at(0, 3000), 0}, {axis(0), run_at(1, 3000), 0}}, 0.68f);
  // No run starts at sample 17, so both links fall away and the runs merge into one 6,000 ms
  // cluster that keeps number 0.
  const RefinePin stray[] = {{RefinePin::kCannotLink, 0, 17, run_at(1, 0).start},
                             {RefinePin::kMustLink, 0, 17, run_at(0, 0).start}};
  free.refine(SpeakerTuning{}, stray);
  ASSERT_EQ(free.tracks.size(), 1u);
  EXPECT_EQ(free.tracks[0].id, 0u);
}

TEST(Refine, TheBestPairThatMayMergeIsChosenWhenTheBestMayNot) {
  Embedding b(kBookWidth, 0.0f), c(kBookWidth, 0.0f);
  b[0] = 0.95f;
  b[1] = std::sqrt(1.0f - 0.95f * 0.95f);
  c[0] = 0.7f;
  // Solves b·c = 0.65 for the one free component: 0.95 × 0.7 already gives 0.665, so this comes
  // out at about −0.048. The third component then brings c to unit length without touching either
  // cosine.
  c[1] = (0.65f - 0.95f * 0.7f) / b[1];  // cosine 0.65 with b
  c[2] = std::sqrt(1.0f - c[0] * c[0] - c[1] * c[1]);
  auto book = TrackBook::from_assignment(
      {{axis(0), run_at(0, 3000), 0}, {b, run_at(1, 3000), 1}, {c, run_at(2, 3000), 2}}, 0.68f);
  const RefinePin pins[] = {{RefinePin::kCannotLink, 0, run_at(0, 0).start, run_at(1, 0).start}};
  book.refine(SpeakerTuning{}, pins);
  // a–b (0.95) may not merge, so a–c (0.70) does, before b–c (0.65); b may not join a.
  EXPECT_EQ(book.run_tracks, (std::vector<TrackId>{0, kUnplacedTrack, 0}));
}

TEST(Refine, SmallClustersAreReHomedByScoreThenContinuity) {
  struct Case {
    float to_a, to_b;
    RefineRoute::Kind kind;
    TrackId track;
  };
  // The scores are set around reassign_score 0.50 and keep_previous_score 0.45. At 0.49 no track
  // is near enough, but 0.46 still lets the run stay with its old track 1, while 0.44 does not. At
  // 0.52 the nearest track wins although the run came from track 1.
  const Case cases[] = {
      {0.49f, 0.46f, RefineRoute::Kind::Continuity, 1},
      {0.49f, 0.44f, RefineRoute::Kind::Unplaced, kUnplacedTrack},
      {0.52f, 0.46f, RefineRoute::Kind::Nearest, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to_b);
    Embedding r(kBookWidth, 0.0f);
    r[0] = c.to_a;
    r[1] = c.to_b;
    r[2] = std::sqrt(1.0f - c.to_a * c.to_a - c.to_b * c.to_b);
    // Each large track holds two identical runs, so the mean of the two best cosines is exactly
    // to_a or to_b. Both values lie under the merge score, which leaves the 1,000 ms run as a
    // cluster of its own to be re-homed.
    auto book = TrackBook::from_assignment({{axis(0), run_at(0, 3000), 0},
                                            {axis(0), run_at(1, 3000), 0},
                                            {axis(1), run_at(2, 3000), 1},
                                            {axis(1), run_at(3, 3000), 1},
                                            {r, run_at(4, 1000), 1}},
                                           0.68f);
    book.refine(SpeakerTuning{}, {});
    ASSERT_EQ(book.routes.size(), 1u);
    EXPECT_EQ(book.routes[0].kind, c.kind);
    EXPECT_EQ(book.routes[0].track, c.track);
    EXPECT_EQ(track_of_run(book, 4), c.track);
  }
}

TEST(Refine, PinsKeepSmallClustersAndTheirNumbers) {
  // A 1,000 ms run pinned by a position inside it (not its start) stands on its own.
  auto book = TrackBook::from_assignment({{axis(0), run_at(0, 1000), 0}, {axis(1), run_at(1, 8000), 1}}, 0.68f);
  // The number 9 comes from the pin alone; the book had only tracks 0 and 1. Run 1 needs no pin,
  // since 8,000 ms is enough to stand by itself.
  const RefinePin pins[] = {{RefinePin::kPersonPin, 9, run_at(0, 0).start + 10, 0}};
  book.refine(SpeakerTuning{}, pins);
  ASSERT_EQ(book.tracks.size(), 2u);
  EXPECT_EQ(track_of_run(book, 0), 9u);
  EXPECT_EQ(track_of_run(book, 1), 1u);

  // Two clusters pinned to one number and kept apart: the first keeps it.
  auto apart = TrackBook::from_assignment({{axis(0), run_at(0, 3000), 0}, {axis(0), run_at(1, 3000), 1}}, 0.68f);
  // The embeddings are identical, so without the cannot-link both runs would end up in one cluster
  // and there would be no contest for number 3.
  const RefinePin same[] = {{RefinePin::kCannotLink, 0, run_at(0, 0).start, run_at(1, 0).start},
                            {RefinePin::kPersonPin, 3, run_at(0, 0).start, 0},
                            {RefinePin::kPersonPin, 3, run_at(1, 0).start, 0}};
  apart.refine(SpeakerTuning{}, same);
  EXPECT_EQ(track_of_run(apart, 0), 3u);
  EXPECT_EQ(track_of_run(apart, 1), 2u);
  EXPECT_EQ(apart.next_id, 3u);
}

TEST(Refine, AnUtterancePinGathersTheRunsItsTrackHoldsNow) {
  auto book = TrackBook::from_assignment(
      {{axis(0), run_at(0, 1000), 4}, {axis(1), run_at(1, 1000), 4}, {axis(2), run_at(2, 1000), 5}}, 0.68f);
  // The pin names run 0 only, yet run 1 follows because track 4 holds both when refine starts,
  // despite a cosine of 0 between them. Their 2,000 ms stand because of the pin; run 2, just as
  // small and unlike either, is left unplaced.
  const RefinePin pins[] = {{RefinePin::kUtterancePin, 4, run_at(0, 0).start, 0}};
  book.refine(SpeakerTuning{}, pins);
  EXPECT_EQ(track_of_run(book, 0), 4u);
  EXPECT_EQ(track_of_run(book, 1), 4u);
  EXPECT_EQ(track_of_run(book, 2), kUnplacedTrack);
}

TEST(Refine, AMergedClusterTakesItsSmallestFreeOldNumber) {
  auto free =
      TrackBook::from_assignment({{mix(0, 0.9f, 1), run_at(0, 3000), 5}, {mix(0, 0.9f, 2), run_at(1, 3000), 2}}, 0.68f);
  free.refine(SpeakerTuning{}, {});
  EXPECT_EQ(free.run_tracks, (std::vector<TrackId>{2, 2}));

  // An earlier cluster already took 2: the merged one draws from next_id, not 5.
  auto taken = TrackBook::from_assignment(
      {{axis(3), run_at(0, 6000), 2}, {mix(0, 0.9f, 1), run_at(1, 3000), 5}, {mix(0, 0.9f, 2), run_at(2, 3000), 2}},
      0.68f);
  // Run 0 stands alone with 6,000 ms and keeps 2. The other two runs merge at 0.81 with old
  // numbers 5 and 2, find 2 in use and take 6, which moves next_id to 7.
  taken.refine(SpeakerTuning{}, {});
  EXPECT_EQ(taken.run_tracks, (std::vector<TrackId>{2, 6, 6}));
  EXPECT_EQ(taken.next_id, 7u);
}

}  // namespace
}  // namespace dravo::speaker
