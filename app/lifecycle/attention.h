// Attention items: the short list of what needs the user (a blocked or missing
// microphone, Accessibility, a paste that fell back to the clipboard, a hold key that
// does not work, a settings problem, model downloads, assistant and calendar repairs,
// the first dictation still to try). `attention_items` builds it from one set of facts;
// it reads nothing itself. Pure and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/windows.h"
#include "asr/included_downloads.h"
#include "core/capture/mic_authorization.h"
#include "core/pipeline_runner/reports/trace.h"

namespace dravo::app::lifecycle {

enum class AttentionKind : uint8_t {
  MicrophoneBlocked,
  NoMicrophone,
  TryFirstDictation,
  AccessibilityOff,
  PasteCheck,
  HoldKeyInactive,
  ConfigWarning,
  IncludedModelFetching,
  IncludedModelFailed,
  AssistantNeedsRepair,
  CalendarReconnect,
};

enum class AttentionActionKind : uint8_t {
  Navigate,
  RetryDownloads,
  DismissConfigWarning,
  OpenPasteCheck,
  OpenSetupAtTry
};

struct AttentionItem {
  std::string sentence;
  std::string short_text;
  std::string action;
  std::optional<std::string> target;
  bool notice = false;
  AttentionActionKind action_kind = AttentionActionKind::Navigate;
  AttentionKind kind = AttentionKind::MicrophoneBlocked;
  shell::NavTarget page = shell::NavTarget::Home;
  bool operator==(const AttentionItem&) const = default;
};

enum class AssistantClient : uint8_t { ClaudeDesktop, ClaudeCode, Codex, Cursor, VsCode };
enum class RepairAction : uint8_t { Repair, Reconnect };
struct RepairFact {
  AssistantClient client;
  RepairAction action;
};

enum class CalendarProvider : uint8_t { Google, Microsoft, Apple };
enum class CalendarRowState : uint8_t { Reconnect, NeedsAdmin };
struct CalendarNeed {
  CalendarProvider provider;
  CalendarRowState state;
};

struct AttentionFacts {
  std::vector<asr::included::IncludedRow> included_downloads;
  std::vector<RepairFact> assistant_repairs;  // empty when assistant access is off
  std::vector<CalendarNeed> calendars;        // rows that need the user, in row order
  std::optional<std::string> push_to_talk_warning;
  std::optional<std::string> config_warning;
  bool no_microphone = false;
  bool first_dictation_pending = false;
  bool accessibility_trusted = false;
  // Push-to-talk runs without any text delivery (no clipboard the session can reach): a
  // dictation fails instead of going to the clipboard.
  bool no_delivery = false;
  std::optional<pipeline_runner::ClipboardFallbackCause> last_paste_failure;
  capture::MicAuthorization microphone = capture::MicAuthorization::Granted;
};

// One item of `kind`, with its fixed notice flag and action kind.
AttentionItem item(AttentionKind kind, std::string sentence, std::string short_text, std::string action,
                   shell::NavTarget page, std::optional<std::string> target);

std::vector<AttentionItem> attention_items(const AttentionFacts& facts);

// The JSON array of the list: keys kind, sentence, short, action, actionKind, page,
// target (text or null), notice, in this order.
std::string attention_json(const std::vector<AttentionItem>& items);

}  // namespace dravo::app::lifecycle
