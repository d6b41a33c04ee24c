/*
 * Checks the role rules through resolve, plan, offered, label, promote_dictation, former_models
 * and keeps, with no model files or network. Each test describes a made-up computer with the
 * machine helper and passes it with settings to the pure functions, so the tests share no state
 * and may run in any order.
 */
#include "asr/model_roles.h"

#include <gtest/gtest.h>

namespace dravo::asr::model_roles {
namespace {

LocalModel local(std::string id) { return LocalModel{std::move(id), "repo/" + id, "model.gguf", 1000, "", true}; }

// The large clean-up model, when present, is also the default. Notes are marked available whatever
// the memory, so only the roles' own memory rule can hide them; an absent gb stands for a computer
// whose memory is unknown.
LocalModelProfile machine(std::optional<double> gb, bool with_large) {
  LocalModelProfile p;
  p.memory_gb = gb;
  p.small = local("orvil-0-8b-q4-k-m");
  if (with_large) p.large = local("gemma-4-e4b-it-qat-ud-q4-k-xl");
  p.large_is_default = with_large;
  p.notes = local("notes-model");
  p.notes_available = true;
  return p;
}

TEST(ModelRoles, DictationFollowsTheStoredIds) {
  struct Case {
    std::optional<std::string> dictation, asr;
    std::string_view wanted;
    bool automatic;
    std::optional<std::string_view> in_use;
  };
  // In these rows asr_model decides only in_use, not wanted. A stored whisper-tiny counts as a
  // choice of the Standard model, so automatic is false, while an unknown id gives the Instant
  // default with automatic true. The int4 id in asr_model is in use as the Standard model; bogus
  // gives nothing in use.
  for (const Case& c : {
           Case{"whisper-tiny", std::nullopt, kStandardModelId, false, std::nullopt},
           Case{"no-such-model", std::nullopt, kInstantModelId, true, std::nullopt},
           Case{std::nullopt, "parakeet-tdt-0.6b-v3-int4", kInstantModelId, true, kStandardModelId},
           Case{std::string(kInstantModelId), "bogus", kInstantModelId, false, std::nullopt},
       }) {
    SCOPED_TRACE(c.dictation.value_or("<absent>"));
    auto sel = resolve(ModelRole::Dictation, RoleSettings{c.dictation, c.asr, std::nullopt}, machine(16, true));
    ASSERT_TRUE(sel.wanted);
    EXPECT_EQ(sel.wanted->id(), c.wanted);
    EXPECT_EQ(sel.automatic, c.automatic);
    EXPECT_EQ(sel.in_use ? std::optional<std::string_view>(sel.in_use->id()) : std::nullopt, c.in_use);
  }
}

TEST(ModelRoles, PromoteSetsTheDefaultInstantModel) {
  RoleSettings s;
  EXPECT_TRUE(promote_dictation(s, kInstantModelId, machine(16, true)));
  EXPECT_EQ(s.asr_model, std::string(kInstantModelId));
  // The second call finds the model already in asr_model and changes nothing. The third names a
  // model that is not the planned one, so it is refused although it differs from the one in use.
  EXPECT_FALSE(promote_dictation(s, kInstantModelId, machine(16, true)));
  EXPECT_FALSE(promote_dictation(s, kStandardModelId, machine(16, true)));
}

TEST(ModelRoles, CleanupSizeChoice) {
  struct Case {
    std::optional<CleanupSize> size;
    bool with_large;
    std::string_view id;
    bool automatic;
  };
  // Asking for Large on a computer without one falls back to the small model and reports
  // automatic, as if nothing had been chosen.
  for (const Case& c : {Case{std::nullopt, true, "gemma-4-e4b-it-qat-ud-q4-k-xl", true},
                        Case{CleanupSize::Large, false, "orvil-0-8b-q4-k-m", true},
                        Case{CleanupSize::Small, true, "orvil-0-8b-q4-k-m", false},
                        Case{CleanupSize::Large, true, "gemma-4-e4b-it-qat-ud-q4-k-xl", false}}) {
    auto sel = resolve(ModelRole::Cleanup, RoleSettings{std::nullopt, std::nullopt, c.size}, machine(16, c.with_large));
    ASSERT_TRUE(sel.wanted);
    EXPECT_EQ(sel.wanted->id(), c.id);
    EXPECT_EQ(sel.automatic, c.automatic);
    EXPECT_EQ(label(ModelRole::Cleanup, *sel.wanted), c.with_large && c.size != CleanupSize::Small ? "Large" : "Tiny");
  }
}

TEST(ModelRoles, MeetingNotesNeedEightGigabytes) {
  auto small = resolve(ModelRole::MeetingNotes, {}, machine(7, false));
  EXPECT_FALSE(small.wanted);
  EXPECT_EQ(small.reason, Unavailable::NotEnoughMemory);
  EXPECT_TRUE(offered(ModelRole::MeetingNotes, machine(7, false)).empty());
  // Unknown memory does not hide the notes model; a known amount below the limit does, as 7 does
  // above.
  auto unknown = offered(ModelRole::MeetingNotes, machine(std::nullopt, false));
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(label(ModelRole::MeetingNotes, unknown[0]), "Meeting notes");
  auto p = machine(16, false);
  p.notes_available = false;
  EXPECT_EQ(resolve(ModelRole::MeetingNotes, {}, p).reason, Unavailable::NotInThisBuild);
}

TEST(ModelRoles, PlanOfferedFormerAndKept) {
  auto p = machine(16, true);
  auto planned = plan({}, p);
  ASSERT_EQ(planned.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(planned[i].role, kRoles[i]);
  auto dictation = offered(ModelRole::Dictation, p);
  ASSERT_EQ(dictation.size(), 2u);
  EXPECT_EQ(dictation[0].id(), kStandardModelId);
  EXPECT_EQ(label(ModelRole::Dictation, dictation[1]), "Instant");

  std::vector<LocalModel> catalogue = {local("orvil-2b-q4-k-m"), local("qwen3-5-4b-q4-k-m")};
  auto former = former_models(catalogue);
  ASSERT_EQ(former.size(), 2u);
  EXPECT_EQ(former[0].first, ModelRole::Cleanup);
  EXPECT_EQ(former[0].second.id(), "orvil-2b-q4-k-m");
  EXPECT_EQ(former[1].first, ModelRole::MeetingNotes);
  EXPECT_TRUE(former_models({}).empty());

  // The small option is only offered (the large one is wanted) and still kept.
  EXPECT_TRUE(keeps(ModelRef::local(local("orvil-0-8b-q4-k-m")), {}, p));
  // Having served a role in an earlier version does not keep a model on disk.
  EXPECT_FALSE(keeps(ModelRef::local(local("qwen3-5-4b-q4-k-m")), {}, p));
  EXPECT_TRUE(keeps(ModelRef::recognition(*find_model(kStandardModelId)), {}, p));
}

}  // namespace
}  // namespace dravo::asr::model_roles
