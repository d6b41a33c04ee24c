// The typed usage, setup and calendar signals: the small values every area hands to
// `TraceSink::record_usage` and `TraceSink::record_calendar`. They carry no text, only
// words from fixed lists, so a signal can never leak user content into a log or an
// export.
//
// Each signal is a `UsageSignalRecord` / `CalendarSignalRecord`; a sink that wants the
// fields (the telemetry export) reads them with `as_usage` / `as_calendar`, and every
// sink may log `debug_rendering()`. `fields()` gives the export's (name, word) pairs in
// the export's order. Plain values; safe to share between threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/enums.h"
#include "core/pipeline_runner/reports/trace_sink.h"

namespace dravo::pipeline_runner {

// ---- setup funnel ----

enum class SetupStepEvent : uint8_t { Reached, Next, Back, Later, Resumed, Skipped };
enum class SetupTryResult : uint8_t { Arrived, NotArrived, Clipboard, RecoveredManually, NoSpeech, Failed, Skipped };
enum class SetupPermission : uint8_t { Microphone, Accessibility, MeetingAudio };
enum class SetupPermissionState : uint8_t { Granted, Denied, Restricted, NotAsked, Working, Silent, Untested };
enum class SetupDownloadTier : uint8_t { Dictation, Cleanup, MeetingNotes };
enum class SetupDownloadResult : uint8_t { Ready, ReadyAfterRetry, Failed, NotOffered, ShortOnSpace };

// One first-run setup event. Only the fields of `kind` are meaningful.
struct SetupSignal {
  enum class Kind : uint8_t { Step, Try, Permission, Download };
  Kind kind = Kind::Step;
  config::SetupStep screen = config::SetupStep::Welcome;  // Step
  SetupStepEvent event = SetupStepEvent::Reached;         // Step
  SetupTryResult try_result = SetupTryResult::Arrived;    // Try
  SetupPermission permission = SetupPermission::Microphone;
  SetupPermissionState permission_state = SetupPermissionState::Granted;
  SetupDownloadTier tier = SetupDownloadTier::Dictation;  // Download
  SetupDownloadResult download_result = SetupDownloadResult::Ready;

  static SetupSignal step(config::SetupStep screen, SetupStepEvent event);
  static SetupSignal download(SetupDownloadTier tier, SetupDownloadResult result);
  bool operator==(const SetupSignal&) const = default;
};

// ---- usage ----

enum class AssistantTool : uint8_t { ListMeetings, GetMeeting, GetTranscript };
enum class ToolOutcome : uint8_t { Ok, AccessOff, Wiping, NotShared, NoMeeting, BadCursor, BothFilters, Unreadable };
enum class AssistantClient : uint8_t { ClaudeDesktop, ClaudeCode, Codex, Cursor, VsCode };
enum class ConnectResult : uint8_t { Connected, Repaired, Reconnected, Removed, Forgotten, Failed };
enum class UsageFeature : uint8_t {
  MarkdownClean,
  Repaste,
  MeetingExport,
  ProjectSet,
  VoiceSaved,
  MeetingDescription,
  ModelAdded,
  PasteCheck,
  TryFromHome,
};

class UsageSignal final : public UsageSignalRecord {
 public:
  enum class Kind : uint8_t { ToolCall, Connect, Feature, Setup };

  static UsageSignal tool_call(AssistantTool tool, ToolOutcome outcome, std::optional<AssistantClient> client);
  static UsageSignal connect(AssistantClient client, ConnectResult result);
  static UsageSignal feature(UsageFeature feature);
  static UsageSignal setup(const SetupSignal& signal);

  Kind kind() const { return kind_; }
  AssistantTool tool() const { return tool_; }
  ToolOutcome outcome() const { return outcome_; }
  // ToolCall: optional; Connect: always present.
  std::optional<AssistantClient> client() const { return client_; }
  ConnectResult connect_result() const { return connect_result_; }
  UsageFeature feature() const { return feature_; }
  const SetupSignal& setup_signal() const { return setup_; }

  // The export's (field, word) pairs: ToolCall "tool", "outcome"[, "client"]; Connect
  // "client", "result"; Feature "feature"; Setup "setup" (the variant word), then the
  // setup variant's fields.
  std::vector<std::pair<std::string_view, std::string_view>> fields() const;
  // As the log writes it: `Feature(TryFromHome)`, `Setup(Step { screen: Models, event: Skipped })`.
  std::string debug_rendering() const override;
  bool operator==(const UsageSignal& o) const;

 private:
  Kind kind_ = Kind::Feature;
  AssistantTool tool_ = AssistantTool::ListMeetings;
  ToolOutcome outcome_ = ToolOutcome::Ok;
  std::optional<AssistantClient> client_;
  ConnectResult connect_result_ = ConnectResult::Connected;
  UsageFeature feature_ = UsageFeature::MarkdownClean;
  SetupSignal setup_;
};

// ---- calendar ----

enum class CalendarPromptResult : uint8_t { Start, Opened, NotNow, MuteSeries, Stale, Expired, NotPermitted };
enum class CalendarConnectionResult : uint8_t {
  Connected,
  Denied,
  NeedsAdmin,
  MissingAccess,
  Failed,
  ReconnectNeeded,
  Disconnected,
};
enum class CalendarPickSurface : uint8_t { TodayList, Link };
enum class CalendarPickResult : uint8_t { Chosen, Started, Linked, Cleared, Refused };
enum class CalendarScheduleResult : uint8_t { Armed, Fired, Cancelled, Replaced, Missed, Refused };

// Three bytes: group (prompt 0, connection 1, pick 2, schedule 3), result, detail
// (the provider of a connection, the surface of a pick, else 0).
class CalendarSignal final : public CalendarSignalRecord {
 public:
  enum class Group : uint8_t { Prompt, Connection, Pick, Schedule };

  static CalendarSignal prompt(CalendarPromptResult result);
  static CalendarSignal connection(config::CalendarProvider provider, CalendarConnectionResult result);
  static CalendarSignal pick(CalendarPickSurface surface, CalendarPickResult result);
  static CalendarSignal schedule(CalendarScheduleResult result);
  // From the three bytes; none when the group or the result is outside its list (a
  // pick's detail other than 0 reads as the link surface).
  static std::optional<CalendarSignal> from_bytes(std::array<uint8_t, 3> bytes);

  Group group() const { return group_; }
  std::array<uint8_t, 3> bytes() const { return {static_cast<uint8_t>(group_), result_, detail_}; }
  // The result's word ("start", "connected", "linked", "armed", ...).
  std::string_view result_word() const;
  // The connection's provider word, the pick's surface word; empty for the others.
  std::string_view detail_word() const;
  std::string debug_rendering() const override;
  bool operator==(const CalendarSignal& o) const { return bytes() == o.bytes(); }

 private:
  CalendarSignal(Group group, uint8_t result, uint8_t detail) : group_(group), result_(result), detail_(detail) {}
  Group group_;
  uint8_t result_;
  uint8_t detail_;
};

// The typed signal behind a record, or null for another record type.
const UsageSignal* as_usage(const UsageSignalRecord& record);
const CalendarSignal* as_calendar(const CalendarSignalRecord& record);

// The export words of the value lists, in value order.
std::string_view word(config::SetupStep v);
std::string_view word(SetupStepEvent v);
std::string_view word(SetupTryResult v);
std::string_view word(SetupPermission v);
std::string_view word(SetupPermissionState v);
std::string_view word(SetupDownloadTier v);
std::string_view word(SetupDownloadResult v);
std::string_view word(AssistantTool v);
std::string_view word(ToolOutcome v);
std::string_view word(AssistantClient v);
std::string_view word(ConnectResult v);
std::string_view word(UsageFeature v);

}  // namespace dravo::pipeline_runner
