/*
 * Checks usage_record_from_json on small history documents: which parts of a trace must be
 * readable, which are passed over, and how absent timings come out.
 */
#include <gtest/gtest.h>

#include "core/pipeline_runner/history_json.h"

namespace dravo::pipeline_runner {
namespace {

TEST(UsageRecord, ReadsOnlyWhatItNeeds) {
  struct Case {
    std::string json;
    std::optional<size_t> attempts;  // none: the read fails
    std::string error_prefix;
  };
  // The first case lists three attempts of different kinds and expects 3, so attempts are counted,
  // not decoded.
  const std::vector<Case> cases = {
      // An unreadable "audio" is skipped unread, and so are the texts.
      {R"({"raw_text":"x","trace":{"outcome":"pasted","audio":{"source":"Mic"},"cost":{"attempts":[1,"a",{}]}}})", 3,
       ""},
      {R"({"trace":{"outcome":"pasted","cost":{}}})", 0, ""},
      {R"({"trace":{"outcome":"pasted","cost":{"attempts":null}}})", std::nullopt,
       "invalid type: null, expected a sequence"},
      {R"({"trace":{"words_dictated":3}})", std::nullopt, "missing field `outcome`"},
      {R"({"inserted_at_unix_ms":5})", std::nullopt, "missing field `trace`"},
      {R"({"trace":{"outcome":"Pasted"}})", std::nullopt, "unknown variant `Pasted`"},
      {R"({"trace":{"outcome":"failed","outcome":"pasted"}})", std::nullopt, "duplicate field `outcome`"},
  };
  for (const auto& c : cases) {
    auto u = usage_record_from_json(c.json);
    // This has to be an assertion that stops the test: the branch below dereferences c.attempts,
    // which holds a value only when success was expected.
    ASSERT_EQ(u.has_value(), c.attempts.has_value()) << c.json;
    if (u) {
      EXPECT_EQ(u->attempts, *c.attempts);
    } else {
      // rfind with position 0 can match only at the start, so this is a prefix test; the position
      // text follows the prefix.
      EXPECT_EQ(u.error().rfind(c.error_prefix, 0), 0u) << u.error();
      EXPECT_NE(u.error().find(" at line 1 column "), std::string::npos);
    }
  }
}

TEST(UsageRecord, Timings) {
  auto u = usage_record_from_json(R"({"trace":{"outcome":"clipboard_fallback","words_dictated":9}})");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->outcome, DictationOutcome::ClipboardFallback);
  EXPECT_EQ(u->words_dictated, 9u);
  EXPECT_FALSE(u->e2e_ms);
  EXPECT_FALSE(u->cleanup_ms);
  u = usage_record_from_json(R"({"trace":{"outcome":"pasted","timings_ms":{"e2e":null,"cleanup":40,"asr":1}}})");
  ASSERT_TRUE(u);
  // An explicit null reads like a missing key, and the unused asr timing does no harm.
  EXPECT_FALSE(u->e2e_ms);
  EXPECT_EQ(u->cleanup_ms, 40u);
}

}  // namespace
}  // namespace dravo::pipeline_runner
