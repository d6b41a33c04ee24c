/*
 * Turns enum codes into fixed words and builds, exports, renders and compares the signals made
 * from them. from_list is the one lookup: the enum's numeric value is the index into a word array.
 * On the usage side, the factories fill the members their kind uses, fields() reads those back as
 * name and word pairs, debug_rendering() joins the pairs for kinds that have several, and
 * operator== compares them. On the calendar side a signal is three small codes: from_bytes checks
 * them against the array sizes, and the word methods choose the array by group.
 */
#include "core/pipeline_runner/reports/signals.h"

#include <fmt/format.h>

namespace dravo::pipeline_runner {
namespace {

// An index at or past N gives "unknown" instead of reading beyond the array. With kTiers (N = 3),
// code 2 gives "meeting_notes" and code 3 gives "unknown". The views point at string literals, so
// callers may keep them after the call.
template <typename E, size_t N>
std::string_view from_list(E v, const std::array<std::string_view, N>& words) {
  const auto i = static_cast<size_t>(v);
  return i < N ? words[i] : std::string_view("unknown");
}

// Position is meaning in these arrays: word i belongs to enum value i, so a word inserted in the
// middle needs the same insertion in the enum. The sizes are written out, so a word left out still
// compiles and leaves an empty view at the end, while one too many does not compile.
constexpr std::array<std::string_view, 6> kScreens = {"welcome",   "dictation_and_meetings", "models", "keys", "try_it",
                                                      "how_to_use"};
constexpr std::array<std::string_view, 6> kStepEvents = {"reached", "next", "back", "later", "resumed", "skipped"};
constexpr std::array<std::string_view, 7> kTryResults = {"arrived",   "not_arrived", "clipboard", "recovered_manually",
                                                         "no_speech", "failed",      "skipped"};
constexpr std::array<std::string_view, 3> kPermissions = {"microphone", "accessibility", "meeting_audio"};
constexpr std::array<std::string_view, 7> kPermissionStates = {"granted", "denied", "restricted", "not_asked",
                                                               "working", "silent", "untested"};
constexpr std::array<std::string_view, 3> kTiers = {"dictation", "cleanup", "meeting_notes"};
constexpr std::array<std::string_view, 5> kDownloadResults = {"ready", "ready_after_retry", "failed", "not_offered",
                                                              "short_on_space"};
constexpr std::array<std::string_view, 3> kTools = {"list_meetings", "get_meeting", "get_transcript"};
constexpr std::array<std::string_view, 8> kToolOutcomes = {"ok",         "access_off", "wiping",       "not_shared",
                                                           "no_meeting", "bad_cursor", "both_filters", "unreadable"};
constexpr std::array<std::string_view, 5> kClients = {"claude_desktop", "claude_code", "codex", "cursor", "vs_code"};
constexpr std::array<std::string_view, 6> kConnectResults = {"connected", "repaired",  "reconnected",
                                                             "removed",   "forgotten", "failed"};
constexpr std::array<std::string_view, 9> kFeatures = {"markdown_clean", "repaste",     "meeting_export",
                                                       "project_set",    "voice_saved", "meeting_description",
                                                       "model_added",    "paste_check", "try_from_home"};

// A calendar result is kept as a bare code, so its meaning depends on the group: 5 is "expired"
// here, "reconnect_needed" for a connection and "refused" for a schedule.
constexpr std::array<std::string_view, 7> kPromptResults = {"start", "opened",  "not_now",      "mute_series",
                                                            "stale", "expired", "not_permitted"};
constexpr std::array<std::string_view, 7> kConnectionResults = {
    "connected", "denied", "needs_admin", "missing_access", "failed", "reconnect_needed", "disconnected"};
constexpr std::array<std::string_view, 5> kPickResults = {"chosen", "started", "linked", "cleared", "refused"};
constexpr std::array<std::string_view, 6> kScheduleResults = {"armed",    "fired",  "cancelled",
                                                              "replaced", "missed", "refused"};
constexpr std::array<std::string_view, 3> kProviders = {"google", "microsoft", "apple"};
// Indexed by CalendarSignal::Group, so the order must stay prompt, connection, pick, schedule. The
// limits come out as 7, 7, 5 and 6; a word added to one of the arrays raises its limit in
// from_bytes as well.
constexpr std::array<size_t, 4> kResultCounts = {kPromptResults.size(), kConnectionResults.size(), kPickResults.size(),
                                                 kScheduleResults.size()};

// Follows SetupSignal::Kind. kNames in UsageSignal::debug_rendering lists the same kinds in the
// same order and has to change together with it.
constexpr std::array<std::string_view, 4> kSetupKinds = {"step", "try", "permission", "download"};

}  // namespace

std::string_view word(config::SetupStep v) { return from_list(v, kScreens); }
std::string_view word(SetupStepEvent v) { return from_list(v, kStepEvents); }
std::string_view word(SetupTryResult v) { return from_list(v, kTryResults); }
std::string_view word(SetupPermission v) { return from_list(v, kPermissions); }
std::string_view word(SetupPermissionState v) { return from_list(v, kPermissionStates); }
std::string_view word(SetupDownloadTier v) { return from_list(v, kTiers); }
std::string_view word(SetupDownloadResult v) { return from_list(v, kDownloadResults); }
std::string_view word(AssistantTool v) { return from_list(v, kTools); }
std::string_view word(ToolOutcome v) { return from_list(v, kToolOutcomes); }
std::string_view word(AssistantClient v) { return from_list(v, kClients); }
std::string_view word(ConnectResult v) { return from_list(v, kConnectResults); }
std::string_view word(UsageFeature v) { return from_list(v, kFeatures); }

// Members of the other kinds keep their defaults. SetupSignal::operator== compares every member,
// so leftovers there would make two otherwise equal steps differ.
SetupSignal SetupSignal::step(config::SetupStep screen, SetupStepEvent event) {
  SetupSignal s;
  s.kind = Kind::Step;
  s.screen = screen;
  s.event = event;
  return s;
}

SetupSignal SetupSignal::download(SetupDownloadTier tier, SetupDownloadResult result) {
  SetupSignal s;
  s.kind = Kind::Download;
  s.tier = tier;
  s.download_result = result;
  return s;
}

UsageSignal UsageSignal::tool_call(AssistantTool tool, ToolOutcome outcome, std::optional<AssistantClient> client) {
  UsageSignal s;
  s.kind_ = Kind::ToolCall;
  s.tool_ = tool;
  s.outcome_ = outcome;
  s.client_ = client;
  return s;
}

UsageSignal UsageSignal::connect(AssistantClient client, ConnectResult result) {
  UsageSignal s;
  s.kind_ = Kind::Connect;
  s.client_ = client;
  s.connect_result_ = result;
  return s;
}

UsageSignal UsageSignal::feature(UsageFeature feature) {
  UsageSignal s;
  s.kind_ = Kind::Feature;
  s.feature_ = feature;
  return s;
}

UsageSignal UsageSignal::setup(const SetupSignal& signal) {
  UsageSignal s;
  s.kind_ = Kind::Setup;
  s.setup_ = signal;
  return s;
}

// The three plain kinds return from the first switch; Setup breaks out of it to the second, which
// goes by the nested signal's own kind.
std::vector<std::pair<std::string_view, std::string_view>> UsageSignal::fields() const {
  switch (kind_) {
    case Kind::ToolCall: {
      std::vector<std::pair<std::string_view, std::string_view>> out = {{"tool", word(tool_)},
                                                                        {"outcome", word(outcome_)}};
      // An absent client adds no pair, so the result has two entries instead of three and compares
      // unequal to the same call with a client.
      if (client_) out.emplace_back("client", word(*client_));
      return out;
    }
    case Kind::Connect:
      // connect() always sets the client; the member is optional because tool calls share it.
      // value_or avoids reading an empty optional.
      return {{"client", word(client_.value_or(AssistantClient::ClaudeDesktop))}, {"result", word(connect_result_)}};
    case Kind::Feature: return {{"feature", word(feature_)}};
    case Kind::Setup: break;
  }
  const std::string_view kind = from_list(setup_.kind, kSetupKinds);
  switch (setup_.kind) {
    case SetupSignal::Kind::Step:
      return {{"setup", kind}, {"screen", word(setup_.screen)}, {"event", word(setup_.event)}};
    case SetupSignal::Kind::Try: return {{"setup", kind}, {"result", word(setup_.try_result)}};
    case SetupSignal::Kind::Permission:
      return {{"setup", kind}, {"permission", word(setup_.permission)}, {"state", word(setup_.permission_state)}};
    case SetupSignal::Kind::Download:
      return {{"setup", kind}, {"tier", word(setup_.tier)}, {"result", word(setup_.download_result)}};
  }
  // A setup kind outside the enum matches no case and ends here, as the single pair "setup",
  // "unknown".
  return {{"setup", kind}};
}

std::string UsageSignal::debug_rendering() const {
  const auto f = fields();
  // Joins the pairs from index from onwards. The separator test looks at out rather than i, so no
  // leading comma appears when from is 1.
  auto body = [&](size_t from) {
    std::string out;
    for (size_t i = from; i < f.size(); ++i) {
      if (!out.empty()) out += ", ";
      out += fmt::format("{}: \"{}\"", f[i].first, f[i].second);
    }
    return out;
  };
  switch (kind_) {
    // fields() has no pair for an absent client, so the log text for it is added here by hand.
    case Kind::ToolCall: return fmt::format("ToolCall {{ {}{} }}", body(0), client_ ? "" : ", client: None");
    case Kind::Connect: return fmt::format("Connect {{ {} }}", body(0));
    case Kind::Feature: return fmt::format("Feature(\"{}\")", word(feature_));
    case Kind::Setup: break;
  }
  static constexpr std::array<std::string_view, 4> kNames = {"Step", "Try", "Permission", "Download"};
  // Starts at pair 1 because pair 0 is the lower-case setup word, and kNames already supplies the
  // variant name. Doubled braces in the format print as single ones.
  return fmt::format("Setup({} {{ {} }})", from_list(setup_.kind, kNames), body(1));
}

// Compares what would be exported, not the raw members, so values left in members of another kind
// do not count. Two different codes past the end of a list both read "unknown" and therefore
// compare equal.
bool UsageSignal::operator==(const UsageSignal& o) const { return kind_ == o.kind_ && fields() == o.fields(); }

CalendarSignal CalendarSignal::prompt(CalendarPromptResult result) {
  return {Group::Prompt, static_cast<uint8_t>(result), 0};
}
CalendarSignal CalendarSignal::connection(config::CalendarProvider provider, CalendarConnectionResult result) {
  return {Group::Connection, static_cast<uint8_t>(result), static_cast<uint8_t>(provider)};
}
CalendarSignal CalendarSignal::pick(CalendarPickSurface surface, CalendarPickResult result) {
  return {Group::Pick, static_cast<uint8_t>(result), static_cast<uint8_t>(surface)};
}
CalendarSignal CalendarSignal::schedule(CalendarScheduleResult result) {
  return {Group::Schedule, static_cast<uint8_t>(result), 0};
}

std::optional<CalendarSignal> CalendarSignal::from_bytes(std::array<uint8_t, 3> bytes) {
  // The group is tested first because it is the index into kResultCounts; the short circuit keeps
  // a group of 4 or more from reading past that array.
  if (bytes[0] >= kResultCounts.size() || bytes[1] >= kResultCounts[bytes[0]]) return std::nullopt;
  const auto group = static_cast<Group>(bytes[0]);
  // Prompt and schedule ignore the third byte and store 0, as their factories do. So {0, 6, 9}
  // equals the prompt signal with bytes {0, 6, 0}.
  uint8_t detail = 0;
  if (group == Group::Connection) {
    if (bytes[2] >= kProviders.size()) return std::nullopt;
    detail = bytes[2];
  } else if (group == Group::Pick) {
    // Folds every non-zero surface to 1, the code of Link, so {2, 2, 9} is stored as {2, 2, 1} and
    // equality by bytes still holds.
    detail = bytes[2] == 0 ? 0 : 1;
  }
  return CalendarSignal(group, bytes[1], detail);
}

std::string_view CalendarSignal::result_word() const {
  switch (group_) {
    case Group::Prompt: return from_list(result_, kPromptResults);
    case Group::Connection: return from_list(result_, kConnectionResults);
    case Group::Pick: return from_list(result_, kPickResults);
    case Group::Schedule: return from_list(result_, kScheduleResults);
  }
  return "unknown";
}

// Empty means the group has no detail, which differs from "unknown", the word for a provider code
// outside its list.
std::string_view CalendarSignal::detail_word() const {
  if (group_ == Group::Connection) return from_list(detail_, kProviders);
  if (group_ == Group::Pick) return detail_ == 0 ? "today_list" : "link";
  return {};
}

std::string CalendarSignal::debug_rendering() const {
  switch (group_) {
    case Group::Prompt: return fmt::format("Prompt(\"{}\")", result_word());
    case Group::Connection:
      return fmt::format("Connection {{ provider: \"{}\", result: \"{}\" }}", detail_word(), result_word());
    case Group::Pick: return fmt::format("Pick {{ surface: \"{}\", result: \"{}\" }}", detail_word(), result_word());
    case Group::Schedule: return fmt::format("Schedule(\"{}\")", result_word());
  }
  return "CalendarSignal";
}

// The cast goes through a pointer, so a record of another type gives null instead of throwing. The
// result points into the record passed in and must not outlive it.
const UsageSignal* as_usage(const UsageSignalRecord& record) { return dynamic_cast<const UsageSignal*>(&record); }
const CalendarSignal* as_calendar(const CalendarSignalRecord& record) {
  return dynamic_cast<const CalendarSignal*>(&record);
}

}  // namespace dravo::pipeline_runner
