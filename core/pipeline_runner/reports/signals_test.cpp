/*
 * Checks the signals through tables: each row holds a signal from a factory and the exact values
 * it must produce. The usage table compares log text and export pairs, then recovers the typed
 * signal from its base record. The calendar table does the same for bytes, words and log text,
 * then rebuilds the signal from its bytes. Separate tests cover a foreign record type and bytes
 * outside the lists.
 */
#include "core/pipeline_runner/reports/signals.h"

#include <gtest/gtest.h>

namespace dravo::pipeline_runner {
namespace {

// Several rows use the last value of their enum, such as VsCode, TryFromHome, HowToUse and
// ShortOnSpace. A word missing from the middle of an array would shift these, so they guard the
// order as well as the spelling.
TEST(UsageSignal, RendersAndExportsEachVariant) {
  using config::SetupStep;
  const struct {
    UsageSignal signal;
    std::string rendering;
    std::vector<std::pair<std::string_view, std::string_view>> fields;
  } cases[] = {
      {UsageSignal::tool_call(AssistantTool::GetTranscript, ToolOutcome::NotShared, AssistantClient::VsCode),
       R"(ToolCall { tool: "get_transcript", outcome: "not_shared", client: "vs_code" })",
       {{"tool", "get_transcript"}, {"outcome", "not_shared"}, {"client", "vs_code"}}},
      {UsageSignal::tool_call(AssistantTool::ListMeetings, ToolOutcome::Wiping, std::nullopt),
       R"(ToolCall { tool: "list_meetings", outcome: "wiping", client: None })",
       {{"tool", "list_meetings"}, {"outcome", "wiping"}}},
      {UsageSignal::connect(AssistantClient::ClaudeCode, ConnectResult::Forgotten),
       R"(Connect { client: "claude_code", result: "forgotten" })",
       {{"client", "claude_code"}, {"result", "forgotten"}}},
      {UsageSignal::feature(UsageFeature::TryFromHome), R"(Feature("try_from_home"))", {{"feature", "try_from_home"}}},
      {UsageSignal::setup(SetupSignal::step(SetupStep::HowToUse, SetupStepEvent::Skipped)),
       R"(Setup(Step { screen: "how_to_use", event: "skipped" }))",
       {{"setup", "step"}, {"screen", "how_to_use"}, {"event", "skipped"}}},
      {UsageSignal::setup(SetupSignal::download(SetupDownloadTier::MeetingNotes, SetupDownloadResult::ShortOnSpace)),
       R"(Setup(Download { tier: "meeting_notes", result: "short_on_space" }))",
       {{"setup", "download"}, {"tier", "meeting_notes"}, {"result", "short_on_space"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.signal.debug_rendering(), c.rendering);
    EXPECT_EQ(c.signal.fields(), c.fields) << c.rendering;
    // Goes through the base reference, as a sink would, so the cast has real work to do. ASSERT
    // stops the test before a null pointer is dereferenced on the next line.
    const UsageSignalRecord& record = c.signal;
    ASSERT_NE(as_usage(record), nullptr);
    EXPECT_EQ(*as_usage(record), c.signal);
  }
}

// A second subclass of the same base shows that as_usage tests the dynamic type and does not
// assume every record is a UsageSignal.
TEST(UsageSignal, AnotherRecordTypeIsNotTyped) {
  struct Other final : UsageSignalRecord {
    std::string debug_rendering() const override { return "other"; }
  };
  EXPECT_EQ(as_usage(Other{}), nullptr);
}

TEST(CalendarSignal, BytesWordsAndRendering) {
  const struct {
    CalendarSignal signal;
    std::array<uint8_t, 3> bytes;
    std::string_view result, detail;
    std::string rendering;
  } cases[] = {
      {CalendarSignal::prompt(CalendarPromptResult::NotPermitted),
       {0, 6, 0},
       "not_permitted",
       "",
       R"(Prompt("not_permitted"))"},
      {CalendarSignal::connection(config::CalendarProvider::Microsoft, CalendarConnectionResult::ReconnectNeeded),
       {1, 5, 1},
       "reconnect_needed",
       "microsoft",
       R"(Connection { provider: "microsoft", result: "reconnect_needed" })"},
      {CalendarSignal::pick(CalendarPickSurface::TodayList, CalendarPickResult::Started),
       {2, 1, 0},
       "started",
       "today_list",
       R"(Pick { surface: "today_list", result: "started" })"},
      {CalendarSignal::schedule(CalendarScheduleResult::Missed), {3, 4, 0}, "missed", "", R"(Schedule("missed"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.signal.bytes(), c.bytes) << c.rendering;
    EXPECT_EQ(c.signal.result_word(), c.result);
    EXPECT_EQ(c.signal.detail_word(), c.detail);
    EXPECT_EQ(c.signal.debug_rendering(), c.rendering);
    // Compares an optional with a signal, so a refusal (no value) fails here too, not just a wrong
    // value.
    EXPECT_EQ(CalendarSignal::from_bytes(c.bytes), c.signal);
  }
}

TEST(CalendarSignal, FromBytesRefusesValuesOutsideTheLists) {
  // Each row is one past a limit: group 4 of 0 to 3, result 7 for prompt and for connection,
  // provider 3 of 0 to 2, result 5 for pick and 6 for schedule.
  const std::array<uint8_t, 3> refused[] = {{4, 0, 0}, {0, 7, 0}, {1, 7, 0}, {1, 0, 3}, {2, 5, 0}, {3, 6, 0}};
  for (const auto& b : refused) EXPECT_FALSE(CalendarSignal::from_bytes(b)) << int(b[0]) << " " << int(b[1]);
  // Any detail other than 0 is the link surface.
  EXPECT_EQ(CalendarSignal::from_bytes({2, 2, 9})->detail_word(), "link");
}

}  // namespace
}  // namespace dravo::pipeline_runner
