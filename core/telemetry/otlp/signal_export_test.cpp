// Usage and calendar signals: each is one counter add of 1 on its instrument, under the
// common set and the signal's words.
#include <gtest/gtest.h>

#include "core/telemetry/otlp/signal_export.h"

namespace dravo::telemetry::otlp {
namespace {

namespace pr = dravo::pipeline_runner;

// The build text must equal the "2.4.0" that both tests hand to the exporters, or every case fails
// on its labels.
const Labels kCommon = {{"os", "linux"}, {"build", "2.4.0"}, {"source", "live"}};

// Puts the common labels first and the case's words after them, the order in which the exporters
// build their lists.
Labels with_common(Labels more) {
  Labels out = kCommon;
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// The one series a signal made, and its instrument.
std::pair<std::string, Labels> only_series(const MetricStore& m, std::initializer_list<const char*> names) {
  // Holds the last series seen. The checks below don't stop the test, so when no series exists the
  // caller gets an empty name and no labels, and its own comparisons fail as well.
  std::pair<std::string, Labels> found;
  int count = 0;
  // Looks through every listed instrument, not just the expected one, so a signal that also moved
  // a second listed counter gives a count of 2 and fails.
  for (const char* name : names)
    for (const auto& s : m.series(name)) {
      ++count;
      EXPECT_EQ(s.int_value, 1u) << name;
      found = {name, s.labels};
    }
  EXPECT_EQ(count, 1);
  return found;
}

// Lists every name usage_instrument() can return. A new instrument has to be added here too: a
// signal that moved only an unlisted one would be counted as 0 series.
constexpr std::initializer_list<const char*> kUsage = {
    "dravo.assistant.tool_calls", "dravo.assistant.connects", "dravo.feature.uses",
    "dravo.setup.steps",          "dravo.setup.try",          "dravo.setup.permissions",
    "dravo.setup.downloads"};
// The four instruments export_calendar() adds to, one for each group; the same rule holds for a
// new group.
constexpr std::initializer_list<const char*> kCalendar = {"dravo.calendar.prompts", "dravo.calendar.connections",
                                                          "dravo.calendar.picks", "dravo.calendar.schedules"};

// Each case's signal moves exactly its instrument, under the common set and its words.
template <typename Cases, typename Export>
void expect_each(const Cases& cases, Export run, std::initializer_list<const char*> names) {
  for (const auto& [signal, instrument, words] : cases) {
    // A fresh store for each case, so that counts from an earlier row can't add to this one.
    MetricStore m;
    // The callable supplies the build text and picks the exporter, which lets one loop serve both
    // signal types.
    run(signal, m);
    auto [name, labels] = only_series(m, names);
    EXPECT_EQ(name, instrument);
    EXPECT_EQ(labels, with_common(words)) << instrument;
  }
}

// The rows reach all seven usage instruments. Tool calls have two rows because the client label
// has two sources: the first has no client and expects the "other" the exporter adds, the second
// names one and expects it from the signal's own fields.
TEST(SignalExport, UsageSignalsAsATable) {
  // The try and permission signals are filled in field by field, with kind set to match the fields
  // used, since kind alone selects the instrument.
  pr::SetupSignal tried;
  tried.kind = pr::SetupSignal::Kind::Try;
  tried.try_result = pr::SetupTryResult::NoSpeech;
  pr::SetupSignal permission;
  permission.kind = pr::SetupSignal::Kind::Permission;
  permission.permission = pr::SetupPermission::MeetingAudio;
  permission.permission_state = pr::SetupPermissionState::Silent;
  const std::tuple<pr::UsageSignal, const char*, Labels> cases[] = {
      {pr::UsageSignal::tool_call(pr::AssistantTool::GetTranscript, pr::ToolOutcome::NotShared, std::nullopt),
       "dravo.assistant.tool_calls",
       {{"tool", "get_transcript"}, {"outcome", "not_shared"}, {"client", "other"}}},
      {pr::UsageSignal::tool_call(pr::AssistantTool::ListMeetings, pr::ToolOutcome::Ok, pr::AssistantClient::Cursor),
       "dravo.assistant.tool_calls",
       {{"tool", "list_meetings"}, {"outcome", "ok"}, {"client", "cursor"}}},
      {pr::UsageSignal::connect(pr::AssistantClient::VsCode, pr::ConnectResult::Repaired),
       "dravo.assistant.connects",
       {{"client", "vs_code"}, {"result", "repaired"}}},
      {pr::UsageSignal::feature(pr::UsageFeature::TryFromHome), "dravo.feature.uses", {{"feature", "try_from_home"}}},
      {pr::UsageSignal::setup(pr::SetupSignal::step(config::SetupStep::Models, pr::SetupStepEvent::Skipped)),
       "dravo.setup.steps",
       {{"screen", "models"}, {"event", "skipped"}}},
      {pr::UsageSignal::setup(tried), "dravo.setup.try", {{"result", "no_speech"}}},
      {pr::UsageSignal::setup(permission),
       "dravo.setup.permissions",
       {{"permission", "meeting_audio"}, {"state", "silent"}}},
      {pr::UsageSignal::setup(
           pr::SetupSignal::download(pr::SetupDownloadTier::MeetingNotes, pr::SetupDownloadResult::ShortOnSpace)),
       "dravo.setup.downloads",
       {{"tier", "meeting_notes"}, {"result", "short_on_space"}}},
  };
  expect_each(
      cases, [](const pr::UsageSignal& u, MetricStore& m) { export_usage(u, "2.4.0", m); }, kUsage);
}

TEST(SignalExport, CalendarSignalsAsATable) {
  // The rows reach all four groups. Their second label names differ by group: a prompt's result
  // goes out as "answer", while a connection adds "provider" and a pick adds "surface" ahead of
  // "result".
  const std::tuple<pr::CalendarSignal, const char*, Labels> cases[] = {
      {pr::CalendarSignal::prompt(pr::CalendarPromptResult::MuteSeries),
       "dravo.calendar.prompts",
       {{"answer", "mute_series"}}},
      {pr::CalendarSignal::connection(config::CalendarProvider::Microsoft, pr::CalendarConnectionResult::NeedsAdmin),
       "dravo.calendar.connections",
       {{"provider", "microsoft"}, {"result", "needs_admin"}}},
      {pr::CalendarSignal::pick(pr::CalendarPickSurface::Link, pr::CalendarPickResult::Linked),
       "dravo.calendar.picks",
       {{"surface", "link"}, {"result", "linked"}}},
      {pr::CalendarSignal::pick(pr::CalendarPickSurface::TodayList, pr::CalendarPickResult::Started),
       "dravo.calendar.picks",
       {{"surface", "today_list"}, {"result", "started"}}},
      {pr::CalendarSignal::schedule(pr::CalendarScheduleResult::Missed),
       "dravo.calendar.schedules",
       {{"result", "missed"}}},
  };
  expect_each(
      cases, [](const pr::CalendarSignal& c, MetricStore& m) { export_calendar(c, "2.4.0", m); }, kCalendar);
}

}  // namespace
}  // namespace dravo::telemetry::otlp
