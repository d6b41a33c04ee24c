// The voiceprint lifecycle of the speaker store, and the settling of the provisional
// prints a meeting left.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/speaker/store_test_support.h"
#include "core/speaker/track_book.h"

namespace dravo::speaker {
namespace {

using testing::unit_axis;
using testing::kSpace;
using testing::voice;
using K = SpeakerStoreError::Kind;

// A unit vector in the plane of axes 0 and 1 whose cosine with axis 0 is exactly `c`
// in 32-bit arithmetic (checked where it is used).
std::vector<float> at_cosine(float c) {
  std::vector<float> v(8, 0.0f);
  v[0] = c;
  // The second component brings the length to one, so the dot product with axis 0 is `c` itself.
  // `c` must lie in [-1, 1], or the square root gives NaN.
  v[1] = std::sqrt(1.0f - c * c);
  return v;
}

class Voiceprints : public testing::StoreTest {};

// Enrols two voices for one person in a new store and checks whether the second folds into the
// first print or becomes its own. Either way the person's last-seen time moves to the second
// enrolment.
TEST_F(Voiceprints, EnrolFoldsOrAdds) {
  struct Case {
    const char* name;
    uint64_t clean_ms;
    std::vector<float> second;  // after a first print on axis 0 of 5,000 ms from M1
    const char* meeting;
    std::optional<std::string> refusal;
    bool folded = false;
    uint64_t kept_clean_ms = 0;  // of the print holding the second voice
  };
  // The kept speech follows the meeting. From M1 again the larger amount stays: 5000 and 6000 give
  // 6000, 5000 and 4001 give 5000. From M2 the amounts add up: 5000 + 6000 = 11000. Axis 1 has
  // cosine 0 with axis 0, so it is added as a second print.
  const Case cases[] = {
      {"below the minimum", 3999, unit_axis(0), "M1",
       "clean speech of 3999 ms is below the 4000 ms a voiceprint needs"},
      {"at the minimum", 4000, unit_axis(1), "M1", {}, false, 4000},
      {"similar enough", 6000, at_cosine(0.85f), "M1", {}, true, 6000},
      {"just below", 6000, at_cosine(0.8499f), "M1", {}, false, 6000},
      {"same meeting keeps the larger", 3999 + 2, unit_axis(0), "M1", {}, true, 5000},
      {"another meeting adds", 6000, unit_axis(0), "M2", {}, true, 11000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fresh();
    const PersonId p = person(std::string("P ") + k.name);
    // These two checks pin the voices to either side of the fold limit: 0.85 itself must fold,
    // while 0.8499 must not. If rounding moved either value, the cases would no longer test the
    // boundary.
    ASSERT_EQ(cosine(unit_axis(0), at_cosine(0.85f)), 0.85f);
    ASSERT_LT(cosine(unit_axis(0), at_cosine(0.8499f)), 0.85f);
    auto first = store_->enrol(voice(p, unit_axis(0), 5000, "M1", 100), SpeakerTuning{});
    ASSERT_TRUE(first) << first.error().to_string();
    const std::string before = file_bytes();
    auto second = store_->enrol(voice(p, k.second, k.clean_ms, k.meeting, 200), SpeakerTuning{});
    if (k.refusal) {
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().to_string(), *k.refusal);
      EXPECT_EQ(file_bytes(), before);
      continue;
    }
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(second->folded, k.folded);
    const auto held = prints(p);
    ASSERT_EQ(held.size(), k.folded ? 1u : 2u);
    // The second voice is enrolled at 200 and the first at 100, so in creation order the new print
    // comes last. After a fold the list has a single print, which is then also the last.
    const Voiceprint& holder = held.back();
    EXPECT_EQ(holder.id, second->voiceprint);
    EXPECT_EQ(holder.clean_ms, k.kept_clean_ms);
    // A new print starts at one confirmation and a fold adds one. The fold also keeps the first
    // print's source meeting, even when the second voice came from M2.
    EXPECT_EQ(holder.confirmations, k.folded ? 2u : 1u);
    EXPECT_EQ(holder.source_meeting, k.folded ? "M1" : k.meeting);
    // A fold averages two unit vectors, which shortens the result, so it has to be scaled back to
    // length one. The tolerance covers 32-bit rounding.
    float sq = 0.0f;
    for (float x : holder.embedding) sq += x * x;
    EXPECT_NEAR(sq, 1.0f, 1e-5f);
    auto listed = store_->people();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->front().last_seen_unix_ms, 200u);
    EXPECT_TRUE(rows(p).empty());  // enrolling appends no correction
  }
}

// The first call breaks two rules at once, unknown person and 10 ms of speech, so its message
// shows which check runs first. Comparing the file's bytes shows that a refusal leaves no trace on
// disk.
TEST_F(Voiceprints, RefusalsComeInOrderAndWriteNothing) {
  const PersonId p = person("P");
  const std::string before = file_bytes();
  // An unknown person before too little speech.
  EXPECT_EQ(store_->enrol(voice("nobody", unit_axis(0), 10), SpeakerTuning{}).error().to_string(),
            "no such person: nobody");
  // A vector the rows cannot spell is refused before anything is written.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    std::vector<float> v = unit_axis(0);
    // One bad component among eight is enough, so the check has to look past the first value.
    v[3] = bad;
    auto r = store_->enrol(voice(p, v, 5000), SpeakerTuning{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), K::Encode);
  }
  EXPECT_EQ(file_bytes(), before);
  auto ok = store_->enrol(voice(p, unit_axis(0), 5000), SpeakerTuning{});
  ASSERT_TRUE(ok);
  std::vector<float> v = unit_axis(0);
  // Replacing goes through the same finite check as enrolling. The 20000 ms of speech does not
  // matter to it.
  v[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(store_->replace_voiceprint(p, ok->voiceprint, v, 20000).error().kind(), K::Encode);
  // The store still reads after the refusals.
  EXPECT_EQ(prints(p).size(), 1u);
  EXPECT_EQ(store_->confirm(p, 99, "M1", 1).error().to_string(), "no voiceprint 99 for " + p);
}

// Fills a space to its limit of five prints and enrols a sixth voice. A provisional print gives
// way first, even a confirmed one (9000 ms in the first case), then a candidate. When neither
// exists the enrolment is refused; the last case shows that 15000 ms already counts as full.
TEST_F(Voiceprints, AFullSpaceEvictsAProvisionalPrintOrRefuses) {
  struct Case {
    const char* name;
    std::vector<uint64_t> clean;  // the five prints
    std::vector<bool> confirmed;
    std::optional<size_t> evicted;  // index among the five
  };
  const Case cases[] = {
      {"one provisional", {20000, 20000, 9000, 20000, 20000}, {true, true, true, true, true}, 2},
      {"no provisional, one candidate", {20000, 20000, 20000, 20000, 20000}, {true, false, true, true, true}, 1},
      {"all full and confirmed", {20000, 20000, 20000, 20000, 15000}, {true, true, true, true, true}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fresh();
    const PersonId p = person("P");
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < 5; ++i) {
      // The axes are at right angles, so their cosine is 0 and no voice folds into another. Five
      // enrolments therefore give five prints, and axis 6 below cannot fold either and has to find
      // room.
      auto r = store_->enrol(voice(p, unit_axis(i), k.clean[i], "M1", 100 + i), SpeakerTuning{});
      ASSERT_TRUE(r) << r.error().to_string();
      ids.push_back(r->voiceprint);
      if (k.confirmed[i]) {
        ASSERT_TRUE(store_->confirm(p, r->voiceprint, "M1", 1));
      }
    }
    auto sixth = store_->enrol(voice(p, unit_axis(6), 20000, "M2", 300), SpeakerTuning{});
    if (!k.evicted) {
      ASSERT_FALSE(sixth);
      EXPECT_EQ(sixth.error().to_string(),
                p + " already holds 5 voiceprints in space-a, none of them provisional or a candidate");
      continue;
    }
    ASSERT_TRUE(sixth) << sixth.error().to_string();
    // The new number is chosen while the evicted print is still in the tables, so it is 6 and not
    // the number just freed.
    EXPECT_EQ(sixth->voiceprint, 6u);
    const auto held = prints(p);
    ASSERT_EQ(held.size(), 5u);
    for (const auto& v : held) EXPECT_NE(v.id, ids[*k.evicted]);
  }
}

// Follows one print through confirm, revoke and delete after its person was merged into another.
// Calls use either id, yet the whole log is read back from the root.
TEST_F(Voiceprints, ConfirmRevokeAndDeleteLogUnderTheRoot) {
  const PersonId root = person("Root"), member = person("Member");
  auto v = store_->enrol(voice(member, unit_axis(0), 5000, "M1"), SpeakerTuning{});
  ASSERT_TRUE(v);
  ASSERT_TRUE(store_->merge(member, root, 10));
  // The print stays filed under the member; the root's id reaches it.
  struct Step {
    const char* meeting;
    VoiceprintState state;
  };
  // One step per change: the first confirm makes a candidate Confirmed, a repeat from the source
  // meeting M1 changes nothing, and M2 as a different meeting makes it Trusted. A later M1 does
  // not lower it again.
  const Step steps[] = {{"M1", VoiceprintState::Confirmed},
                        {"M1", VoiceprintState::Confirmed},
                        {"M2", VoiceprintState::Trusted},
                        {"M1", VoiceprintState::Trusted}};
  for (const auto& s : steps) {
    auto state = store_->confirm(root, v->voiceprint, s.meeting, 20);
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_EQ(*state, s.state);
  }
  auto held = prints(root);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].person, member);
  // Enrolling counts as one confirmation and the four steps add one each, including those that
  // left the state unchanged.
  EXPECT_EQ(held[0].confirmations, 5u);

  // Revoking twice succeeds both times, but the second call writes nothing, so the log below holds
  // a single revoked row.
  ASSERT_TRUE(store_->revoke(member, v->voiceprint, 30));
  ASSERT_TRUE(store_->revoke(root, v->voiceprint, 31));
  EXPECT_EQ(store_->confirm(root, v->voiceprint, "M3", 32).error().to_string(),
            "voiceprint 1 of " + root + " is revoked");
  // Deleting does not look at the state, so a revoked print can be removed as well.
  ASSERT_TRUE(store_->delete_voiceprint(member, v->voiceprint, CorrectionSource::Human, 40));
  EXPECT_TRUE(prints(root).empty());

  std::vector<Correction> log;
  for (const auto& r : rows(root)) log.push_back(r.correction);
  EXPECT_EQ(log, (std::vector<Correction>{Correction::merged(member), Correction::confirmed(1),
                                          Correction::confirmed(1), Correction::confirmed(1), Correction::confirmed(1),
                                          Correction::revoked(1), Correction::voiceprint_deleted(1)}));
  // The deleted highest number is given out again.
  auto again = store_->enrol(voice(root, unit_axis(1), 5000), SpeakerTuning{});
  ASSERT_TRUE(again);
  // Numbers are therefore not unique over time: a log row naming print 1 may speak of a print that
  // has since been deleted.
  EXPECT_EQ(again->voiceprint, 1u);
}

class SettlePrints : public testing::StoreTest {
 protected:
  // Every print gets the creation time 100, so prints of one person are ordered by their number. A
  // failed enrolment is recorded as a test failure and returns 0.
  uint32_t enrol(const PersonId& p, size_t axis_i, uint64_t clean, const char* meeting = "M1",
                 std::string space = kSpace) {
    auto r = store_->enrol(voice(p, unit_axis(axis_i), clean, meeting, 100, std::move(space)), SpeakerTuning{});
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? r->voiceprint : 0;
  }
  // Settles meeting M1 in the default space at time 5000, the time the deletion rows below carry.
  Status<SpeakerStoreError> settle(const std::vector<SettleCandidate>& candidates) {
    return settle_provisional_prints(*store_, "M1", candidates, kSpace, SpeakerTuning{}, 5000);
  }
};

// A 6000 ms print is too short to stay as it is. A voice of 20000 ms replaces its content, while
// one of 14999 ms, just under the 15000 needed, does not count and the print is deleted.
TEST_F(SettlePrints, AProvisionalPrintTakesALongVoiceOrGoes) {
  struct Case {
    const char* name;
    uint64_t voice_ms;
    bool kept;
  };
  for (const Case& k : {Case{"20 s", 20000, true}, Case{"14,999 ms", 14999, false}}) {
    SCOPED_TRACE(k.name);
    fresh();
    const PersonId p = person("P");
    const uint32_t id = enrol(p, 0, 6000);
    // Gives the print a state and a second confirmation, so that the checks below can show that
    // replacing its vector keeps both.
    ASSERT_TRUE(store_->confirm(p, id, "M1", 50));
    ASSERT_TRUE(settle({SettleCandidate{p, unit_axis(1), k.voice_ms}}));
    const auto held = prints(p);
    const auto log = rows(p);
    if (k.kept) {
      ASSERT_EQ(held.size(), 1u);
      // The vector is swapped, not averaged: the new voice is at a right angle to the old one and
      // is stored exactly.
      EXPECT_EQ(held[0].embedding, unit_axis(1));
      EXPECT_EQ(held[0].clean_ms, 20000u);
      EXPECT_EQ(held[0].state, VoiceprintState::Confirmed);
      EXPECT_EQ(held[0].confirmations, 2u);
      EXPECT_EQ(log.size(), 1u);  // the confirm's row only
    } else {
      EXPECT_TRUE(held.empty());
      ASSERT_EQ(log.size(), 2u);
      // Sequence 2 follows the confirm's row, and the source is System because no person asked for
      // this deletion.
      EXPECT_EQ(log[1], (CorrectionRow{2, 5000, CorrectionSource::System, Correction::voiceprint_deleted(id)}));
    }
  }
}

// Each print misses one condition for settling: it is in another space, from another meeting,
// revoked, or already full at 15000 ms.
TEST_F(SettlePrints, OtherPrintsAreLeftAlone) {
  const PersonId p = person("P");
  const uint32_t other_space = enrol(p, 0, 6000, "M1", "space-b");
  const uint32_t other_meeting = enrol(p, 1, 6000, "M0");
  const uint32_t revoked = enrol(p, 2, 6000);
  ASSERT_TRUE(store_->revoke(p, revoked, 60));
  const uint32_t full = enrol(p, 3, 15000);
  const auto before = prints(p);
  // With no voices to offer, settling would delete any print it took up, so an unchanged list
  // proves that all four were passed over. The one log row is from the revoke.
  ASSERT_TRUE(settle({}));
  EXPECT_EQ(prints(p), before);
  EXPECT_EQ(rows(p).size(), 1u);
  (void)other_space, (void)other_meeting, (void)full;
}

// A voice is used up by the print it finishes. Both of p's prints are provisional and there is one
// long voice, so the first takes it and the second is deleted, although that voice was long
// enough.
TEST_F(SettlePrints, EachVoiceFinishesOnePrint) {
  const PersonId p = person("P"), q = person("Q");
  const uint32_t first = enrol(p, 0, 6000);
  const uint32_t second = enrol(p, 1, 7000);
  const uint32_t alone = enrol(q, 2, 6000);
  // q's voice is too short; p's one voice goes to the first print in discovery order.
  ASSERT_TRUE(settle({SettleCandidate{p, unit_axis(4), 16000}, SettleCandidate{q, unit_axis(5), 9000}}));
  const auto p_prints = prints(p);
  ASSERT_EQ(p_prints.size(), 1u);
  EXPECT_EQ(p_prints[0].id, first);
  EXPECT_EQ(p_prints[0].embedding, unit_axis(4));
  EXPECT_TRUE(prints(q).empty());
  EXPECT_EQ(rows(p).back().correction, Correction::voiceprint_deleted(second));
  EXPECT_EQ(rows(q).back().correction, Correction::voiceprint_deleted(alone));
}

TEST_F(SettlePrints, OnEqualSimilarityTheLaterVoiceWins) {
  const PersonId p = person("P"), member = person("Member");
  enrol(p, 0, 6000);
  ASSERT_TRUE(store_->merge(member, p, 10));
  // Both voices are at cosine 0 with the print; the member's id names the family too.
  ASSERT_TRUE(settle({SettleCandidate{p, unit_axis(1), 16000}, SettleCandidate{member, unit_axis(2), 17000}}));
  // One print can take one voice, so the vector of axis 2 with its 17000 ms shows that the second
  // listed candidate was chosen.
  const auto held = prints(p);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].embedding, unit_axis(2));
  EXPECT_EQ(held[0].clean_ms, 17000u);
}

}  // namespace
}  // namespace dravo::speaker
