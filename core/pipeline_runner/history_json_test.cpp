#include "core/pipeline_runner/history_json.h"

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/pipeline_runner/reports/trace_fixtures.h"

namespace dravo::pipeline_runner {
namespace {

HistoryEntry stored_entry() {
  HistoryEntry e;
  e.trace = testing::full_trace();
  e.raw_text = "so the meeting is moved to three thirty on thursday";
  e.cleaned_text = "So the meeting is moved to 3:30 on Thursday.";
  e.inserted_at_unix_ms = 1'700'000'000'123ull;
  return e;
}

// The message of an error without its place (the place differs between two forms).
std::string without_place(const std::string& error) { return error.substr(0, error.rfind(" at line ")); }

// A stored record reads the same whether it is in the writer's own form, which has a
// reader of its own, or in any other form, which the general readers take: the same entry
// or the same error.
TEST(HistoryEntryJson, TheWrittenFormReadsAsAnyOtherForm) {
  const std::string written = *entry_to_json(stored_entry());
  HistoryEntry bare = stored_entry();
  bare.trace = testing::skeleton_trace();
  bare.raw_text.reset();
  bare.cleaned_text.reset();
  // The written text with one piece replaced.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = written;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string time = R"(,"inserted_at_unix_ms":1700000000123)";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: the record reads
  };
  const Case cases[] = {
      {"the writer's form", written, ""},
      {"no texts, a skeleton trace", *entry_to_json(bare), ""},
      {"members reordered", "{" + time.substr(1) + "," + with(time, "").substr(1), ""},
      {"a member the record does not define", with(time, time + R"(,"pinned":{"a":[1,{"b":null}]})"), ""},
      {"a member a sub-record does not define", with(R"("asr":"nemotron")", R"("asr":"nemotron","beam":4)"), ""},
      {"texts left out", with(R"("raw_text":"so the meeting is moved to three thirty on thursday",)", ""), ""},
      {"a text with escapes", with("three thirty", R"(three \"thirty\" \u00e0)"), ""},
      {"no attempts", with(R"("attempts":[{"provider":"openai")", R"("attempts":[],"x":[{"provider":"openai")"), ""},
      {"19 digits", with(R"("e2e":910)", R"("e2e":1844674407370955161)"), ""},
      {"trace missing", with(R"("trace":)", R"("other":)"), "missing field `trace`"},
      {"time missing", with(time, ""), "missing field `inserted_at_unix_ms`"},
      {"a member twice", with(time, time + time), "duplicate field `inserted_at_unix_ms`"},
      {"a required member of a sub-record missing", with(R"("asr_backend":"cpu",)", ""), "missing field `asr_backend`"},
      {"a negative count", with(R"("words_dictated":42)", R"("words_dictated":-5)"), "invalid value: integer `-5`"},
      {"a count out of range", with(R"("ram_gb":32)", R"("ram_gb":4294967296)"), "invalid value: integer `4294967296`"},
      {"a fraction for a count", with(R"("ram_gb":32)", R"("ram_gb":1.5)"), "invalid type: floating point `1.5`"},
      {"20 digits", with(R"("e2e":910)", R"("e2e":18446744073709551616)"), "invalid type: floating point"},
      {"a word in other letters", with(R"("outcome":"pasted")", R"("outcome":"Pasted")"), "unknown variant `Pasted`"},
      {"an empty corpus id", with(R"("source":"replay:corpus-7")", R"("source":"replay:")"),
       R"(audio source "replay:" prefix must be followed by a non-empty corpus id)"},
      {"a text for a number", with(time, R"(,"inserted_at_unix_ms":"1700000000123")"), "invalid type: string"},
      {"not an object", "7", "invalid type: integer `7`, expected struct HistoryEntry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same members with white space between every token: the general readers' form.
    auto tree = json::parse(c.text);
    ASSERT_TRUE(tree) << tree.error().to_string();
    const std::string spread = json::to_string(*tree, json::Style::Pretty);
    auto fast = entry_from_json(c.text);
    auto general = entry_from_json(spread);
    ASSERT_EQ(fast.has_value(), general.has_value());
    if (c.error.empty()) {
      ASSERT_TRUE(fast) << fast.error().to_string();
      EXPECT_EQ(*fast, *general);
    } else {
      ASSERT_FALSE(fast);
      EXPECT_EQ(without_place(fast.error().to_string()), without_place(general.error().to_string()));
      EXPECT_NE(fast.error().detail().find(c.error), std::string::npos) << fast.error().detail();
    }
  }
  // The writer's form reads back into what was written.
  EXPECT_EQ(*entry_from_json(written), stored_entry());
}

// Faults that leave no JSON text: the JSON reader's own message, wherever it stops.
TEST(HistoryEntryJson, TextsThatAreNotJsonFailWithTheReadersMessage) {
  const std::string written = *entry_to_json(stored_entry());
  for (const std::string& text : {written.substr(0, written.size() - 1), written.substr(0, written.size() / 2),
                                  written + "x", std::string(R"({"trace":{"words_dictated":42x}})")}) {
    auto e = entry_from_json(text);
    ASSERT_FALSE(e) << text;
    EXPECT_EQ(e.error().detail(), json::parse(text).error().to_string());
  }
}

}  // namespace
}  // namespace dravo::pipeline_runner
