#include <gtest/gtest.h>

#include <cmath>

#include "core/meeting_records/transcript_test_support.h"
#include "core/speaker/attribution.h"
#include "core/speaker/speaker_test_support.h"

namespace dravo::speaker {
namespace {

constexpr size_t kWidth = testing::kSmallWidth;
using meeting::LinkBand;
using meeting::SpeakerAssignment;
using meeting::SpeakerRetention;

using testing::axis;
using testing::mix;

struct Print {
  float score;  // cosine with the voice e0
  VoiceprintState state;
  uint64_t clean_ms;
  size_t width = kWidth;
};

MatchingPerson person(std::string id, std::vector<Print> prints) {
  MatchingPerson p{id, "Name of " + id, {}};
  size_t k = 1;
  for (const auto& pr : prints) {
    auto e = mix(0, pr.score, k++);
    e.resize(pr.width);
    p.prints.push_back({e, pr.state, pr.clean_ms});
  }
  return p;
}

constexpr auto Confirmed = VoiceprintState::Confirmed;
constexpr auto Candidate = VoiceprintState::Candidate;
constexpr auto Revoked = VoiceprintState::Revoked;
constexpr auto Identified = SpeakerDecision::Kind::Identified;
constexpr auto Suggested = SpeakerDecision::Kind::Suggested;
constexpr auto Unknown = SpeakerDecision::Kind::Unknown;

TEST(Resolver, DecidesByScoreSpeechFullnessAndMargin) {
  struct Case {
    const char* name;
    std::vector<MatchingPerson> people;
    uint64_t clean_ms;
    SpeakerDecision::Kind kind;
    std::optional<std::string> person;
    float best;
    std::optional<float> runner_up;
  };
  const Case cases[] = {
      {"a full confirmed print", {person("A", {{0.60f, Confirmed, 15000}})}, 3000, Identified, "A", 0.60f, {}},
      {"too little speech", {person("A", {{0.60f, Confirmed, 15000}})}, 2999, Unknown, "A", 0.60f, {}},
      {"a provisional print", {person("A", {{0.60f, Confirmed, 14999}})}, 3000, Suggested, "A", 0.60f, {}},
      {"a candidate print", {person("A", {{0.60f, Candidate, 20000}})}, 3000, Suggested, "A", 0.60f, {}},
      {"a close runner-up",
       {person("A", {{0.62f, Confirmed, 15000}}), person("B", {{0.55f, Confirmed, 15000}})},
       5000,
       Suggested,
       "A",
       0.62f,
       0.55f},
      {"a low score", {person("A", {{0.39f, Confirmed, 15000}})}, 5000, Unknown, "A", 0.39f, {}},
      {"a full print beats a better provisional one",
       {person("A", {{0.90f, Confirmed, 5000}, {0.58f, Confirmed, 15000}})},
       5000,
       Identified,
       "A",
       0.58f,
       {}},
      {"revoked and other-width prints are never compared",
       {person("A", {{0.90f, Revoked, 20000}, {0.9f, Confirmed, 20000, kWidth - 1}}),
        person("B", {{0.45f, Confirmed, 20000}})},
       5000,
       Suggested,
       "B",
       0.45f,
       {}},
      {"nobody comparable", {person("A", {{0.90f, Revoked, 20000}})}, 5000, Unknown, {}, 0.0f, {}},
      {"equal scores keep the earlier person",
       {person("A", {{0.70f, Confirmed, 15000}}), person("B", {{0.70f, Confirmed, 15000}})},
       5000,
       Suggested,
       "A",
       0.70f,
       0.70f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decide_scored(SpeakerTuning{}, c.people, axis(0), c.clean_ms);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.person, c.person);
    EXPECT_EQ(d.compared, c.person.has_value());
    EXPECT_NEAR(d.best, c.best, 1e-6f);
    ASSERT_EQ(d.runner_up.has_value(), c.runner_up.has_value());
    if (c.runner_up) {
      EXPECT_NEAR(*d.runner_up, *c.runner_up, 1e-6f);
    }
  }
}

TEST(Resolver, ShortRunsUseTheShortThreshold) {
  const std::vector<MatchingPerson> people = {person("A", {{0.52f, Confirmed, 15000}})};
  EXPECT_EQ(decide_run(SpeakerTuning{}, people, axis(0), 2500, 3000).kind, Identified);
  EXPECT_EQ(decide_run(SpeakerTuning{}, people, axis(0), 3000, 3000).kind, Suggested);
  EXPECT_EQ(decide_run(SpeakerTuning{}, people, axis(0), 2500, 2999).kind, Unknown);
}

TEST(LaneBook, AnIdentifiedPersonIsBoundAndLaterRunsJoinThem) {
  auto people = std::make_shared<const std::vector<MatchingPerson>>(
      std::vector<MatchingPerson>{person("A", {{1.0f, Confirmed, 20000}})});
  LaneBook lane(people, SpeakerTuning{}, true);
  auto first = join_run(lane, {0, 48000, 0, false}, axis(0));
  EXPECT_EQ(first.track, 0u);
  EXPECT_EQ(first.decision.kind, Identified);
  // 0.6 is below the join score, but the run itself sounds like the bound person.
  auto second = join_run(lane, {48000, 80000, 0, false}, mix(0, 0.6f, 2));
  EXPECT_EQ(second.track, 0u);
  auto third = join_run(lane, {80000, 128000, 0, false}, axis(3));
  EXPECT_EQ(third.track, 1u);
  EXPECT_EQ(lane.links, (std::vector<std::pair<PersonId, TrackId>>{{"A", 0}}));
  EXPECT_EQ(lane.evidence.size(), 3u);

  LaneBook mic(people, SpeakerTuning{}, false);
  EXPECT_EQ(mic.book.threshold, -1.0f);
  join_run(mic, {0, 48000, 0, false}, axis(0));
  auto other = join_run(mic, {48000, 96000, 0, false}, axis(5));
  EXPECT_EQ(other.track, 0u);
  EXPECT_FALSE(other.decision.compared);
  EXPECT_TRUE(mic.links.empty());
}

// ---------------------------------------------------------------------------------

SpeakerAssignment row(std::string speaker) {
  SpeakerAssignment a;
  a.meeting_id = "m";
  a.speaker = std::move(speaker);
  return a;
}

meeting::PersonLink link(std::string person, LinkBand band) { return {person, "Name of " + person, band}; }

TEST(SpeakerRows, AssignmentOfAndForATrackSpeaker) {
  const std::vector<MatchingPerson> people = {person("A", {{1.0f, Confirmed, 20000}})};
  SpeakerDecision identified{Identified, "A", 0.9f, std::nullopt, true};
  auto sys = assignment_of("m", true, 0, identified, people);
  EXPECT_EQ(sys.speaker, "sys-0");
  EXPECT_EQ(sys.local_id, 1u);
  EXPECT_EQ(sys.retention, SpeakerRetention::PerSession);
  EXPECT_EQ(sys.link, link("A", LinkBand::Identified));
  auto mic = assignment_of("m", false, 0, SpeakerDecision::nobody(), people);
  EXPECT_EQ(mic.speaker, "mic");
  EXPECT_EQ(mic.local_id, 0u);
  EXPECT_FALSE(assignment_of("m", true, kUnplacedTrack, identified, people).link);
  SpeakerDecision gone{Suggested, "Z", 0.5f, std::nullopt, true};
  EXPECT_FALSE(assignment_of("m", true, 2, gone, people).link);

  SpanUpdate u;
  u.system = true;
  u.track = 3;
  u.voiceprint = axis(0);
  u.voiceprint_clean_ms = 3999;
  EXPECT_FALSE(assignment_for("m", u, people, std::string("space"), SpeakerTuning{}).voiceprint);
  u.voiceprint_clean_ms = 4000;
  auto with = assignment_for("m", u, people, std::string("space"), SpeakerTuning{});
  ASSERT_TRUE(with.voiceprint);
  EXPECT_EQ(with.voiceprint->space, "space");
  EXPECT_EQ(with.voiceprint->clean_ms, 4000u);
  EXPECT_FALSE(assignment_for("m", u, people, std::nullopt, SpeakerTuning{}).voiceprint);
}

TEST(SpeakerRows, OnlyWhatAPersonSetIsCarried) {
  auto from = row("sys-1");
  from.display_name = "Ann";
  from.retention = SpeakerRetention::PerSession;
  from.link = link("A", LinkBand::Identified);
  auto onto = row("sys-1");
  onto.link = link("B", LinkBand::Suggested);
  carry_human_fields(from, onto);
  EXPECT_EQ(onto.display_name, "Ann");
  EXPECT_EQ(onto.link, link("B", LinkBand::Suggested));

  from.retention = SpeakerRetention::Persistent;
  from.display_name.reset();
  carry_human_fields(from, onto);
  EXPECT_FALSE(onto.display_name);
  EXPECT_EQ(onto.retention, SpeakerRetention::Persistent);
  EXPECT_EQ(onto.link, link("A", LinkBand::Identified));
}

TEST(SpeakerRows, NamedTrackCountsDownFromTheTop) {
  const std::vector<SpeakerAssignment> rows = {row("mic"), row("sys-0"), row("sys-4294967294")};
  EXPECT_EQ(named_track(rows), 4294967293u);
  EXPECT_EQ(named_track({}), 4294967294u);
}

TEST(SpeakerRows, HeldTracksFollowTheSpeakerNumbers) {
  auto by_person = row("sys-2");
  by_person.retention = SpeakerRetention::Persistent;
  by_person.link = link("A", LinkBand::Identified);
  auto by_name = row("sys-1");
  by_name.display_name = "Ann";
  auto named_link = row("sys-3");
  named_link.link = link("B", LinkBand::Identified);
  auto renamed = row("sys-4");
  renamed.display_name = "Robert";
  renamed.link = link("B", LinkBand::Identified);
  auto again = row("sys-5");
  again.link = link("B", LinkBand::Identified);
  auto mic = row("mic");
  mic.display_name = "Me";
  const std::vector<SpeakerAssignment> rows = {by_person, by_name, named_link, renamed, again, mic};
  auto held = HeldTracks::of(rows);
  EXPECT_EQ(held.by_person, (std::vector<std::pair<PersonId, TrackId>>{{"A", 2}}));
  EXPECT_EQ(held.by_name, (std::vector<std::pair<std::string, TrackId>>{{"Ann", 1}, {"Robert", 4}}));
  EXPECT_EQ(held.person_names, (std::vector<std::pair<std::string, PersonId>>{{"Name of A", "A"}, {"Name of B", "B"}}));
  EXPECT_EQ(HeldTracks::of(std::vector<SpeakerAssignment>{mic}), HeldTracks{});
}

TEST(SpeakerRows, UnnamedRowsSkipWhatSomebodyDecided) {
  auto named = row("sys-0");
  named.display_name = "Ann";
  auto long_print = row("sys-1");
  long_print.voiceprint = meeting::VoiceCandidate{axis(0), "s", 15000};
  auto pinned = row("sys-2");
  auto identified = row("sys-3");
  identified.link = link("A", LinkBand::Identified);
  auto suggested = row("sys-4");
  suggested.link = link("A", LinkBand::Suggested);
  auto fresh = row("sys-5");
  fresh.voiceprint = meeting::VoiceCandidate{axis(0), "s", 14999};
  const std::vector<SpeakerAssignment> rows = {row("mic"), named, long_print, pinned, identified, suggested, fresh};
  const RefinePin pins[] = {{RefinePin::kUtterancePin, 2, 0, 0}};
  UnnamedRows cursor(rows);
  auto a = cursor.next_unnamed_on_track(15000, pins);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->speaker, "sys-4");
  auto b = cursor.next_unnamed_on_track(15000, pins);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->speaker, "sys-5");
  EXPECT_FALSE(cursor.next_unnamed_on_track(15000, pins));
}

TEST(Utterances, PersonCorrectionsBecomeMicRangesAndPins) {
  using meeting::Attribution;
  using meeting::SpoolTrack;
  using meeting::testing::utterance;
  const std::vector<meeting::Utterance> utterances = {
      utterance("m", 1, SpoolTrack::System, {100, 200}, "a", Attribution::corrected("mic", true)),
      utterance("m", 2, SpoolTrack::System, {300, 400}, "b", Attribution::corrected("sys-3", true)),
      utterance("m", 3, SpoolTrack::System, {500, 600}, "c", Attribution::corrected("sys-4", false)),
      utterance("m", 4, SpoolTrack::System, {700, 800}, "d", Attribution::attributed("mic")),
      utterance("m", 5, SpoolTrack::System, {900, 1000}, "e", Attribution::corrected("sys-4294967295", true)),
  };
  EXPECT_EQ(given_to_mic(utterances), (std::vector<std::pair<uint64_t, uint64_t>>{{100, 200}}));
  EXPECT_EQ(refine_locks(utterances), (std::vector<RefinePin>{{RefinePin::kUtterancePin, 3, 300, 0}}));
}

}  // namespace
}  // namespace dravo::speaker
