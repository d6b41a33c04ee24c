// The enumerations and records that interface commands take as arguments, with their
// JSON readers (found by the codec through `decode_json`). Enumerations read a
// snake_case word (or a one-key object whose value is null); records read an object
// with camelCase keys or an array of the values in field order; tagged records read an
// object whose `kind` names the variant, or an array [kind, fields...].
//
// The settings enumerations (clean-up mode, providers, hold key, ...) are read with
// core/config's own codecs. Plain values; safe to share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "core/config/enums.h"

namespace dravo::commands {

enum class CalendarPromptAnswer : uint8_t { Start, NotNow, MuteSeries };
enum class AssistantAction : uint8_t { Connect, Reconnect, Repair, Forget, Remove };
enum class SystemPane : uint8_t { Microphone, Accessibility, Notifications, MeetingAudio, Calendars, Keyboard, Storage };
enum class ActionItemState : uint8_t { Candidate, Done, Confirmed, Rejected };
enum class SetupStepEvent : uint8_t { Reached, Next, Back, Later, Resumed, Skipped };
enum class SetupTryResult : uint8_t { Arrived, NotArrived, Clipboard, RecoveredManually, NoSpeech, Failed, Skipped };
enum class SetupPermission : uint8_t { Microphone, Accessibility, MeetingAudio };
enum class SetupPermissionState : uint8_t { Granted, Denied, Restricted, NotAsked, Working, Silent, Untested };
enum class SetupDownloadTier : uint8_t { Dictation, Cleanup, MeetingNotes };
enum class SetupDownloadResult : uint8_t { Ready, ReadyAfterRetry, Failed, NotOffered, ShortOnSpace };

// Which API key an own server uses. `secret` is a key: never logged or echoed.
struct OwnServerCredential {
  enum class Kind : uint8_t { None, UseSaved, Replace };
  Kind kind = Kind::None;
  std::string secret;  // Replace only
};

// `draft` of `save_own_server`.
struct OwnServerSave {
  std::string base_url;
  std::string model;
  std::optional<uint32_t> context_tokens;
  OwnServerCredential credential;
};

// `draft` of `verify_own_server`.
struct OwnServerDraft {
  std::string base_url;
  std::optional<std::string> model;
  OwnServerCredential credential;
  bool check_structured = false;
};

// One element of `pieces` of `give_meeting_words`.
struct GivePiece {
  std::string row_id;
  uint32_t revision = 0;
  uint64_t start = 0;
  uint64_t end = 0;
};

// `to` of `give_meeting_words`.
struct MeetingRowsTarget {
  enum class Kind : uint8_t { Speaker, Name };
  Kind kind = Kind::Speaker;
  uint64_t local_id = 0;  // Speaker
  std::string name;       // Name
};

// `assignee` of `set_action_item_assignee`.
struct ActionItemAssignee {
  enum class Kind : uint8_t { Label, Text };
  Kind kind = Kind::Label;
  std::string value;
};

// `signal` of `record_setup_signal`.
struct SetupSignal {
  enum class Kind : uint8_t { Step, Try, Permission, Download };
  Kind kind = Kind::Step;
  config::SetupStep screen = config::SetupStep::Welcome;
  SetupStepEvent event = SetupStepEvent::Reached;
  SetupTryResult try_result = SetupTryResult::Arrived;
  SetupPermission permission = SetupPermission::Microphone;
  SetupPermissionState permission_state = SetupPermissionState::Granted;
  SetupDownloadTier tier = SetupDownloadTier::Dictation;
  SetupDownloadResult download_result = SetupDownloadResult::Ready;
};

// `choice` of `set_meeting_notes_use_cleanup_provider`.
struct MeetingNotesSwitch {
  enum class Kind : uint8_t { Off, Cloud, OwnServer };
  Kind kind = Kind::Off;
  config::CleanupProvider provider = config::CleanupProvider::OpenRouter;  // Cloud
  std::string base_url;                                                    // OwnServer
  std::string model;                                                       // OwnServer
};

#define DRAVO_COMMAND_ARG(T) json::Result<T> decode_json(const json::Value& v, json::Tag<T>);
DRAVO_COMMAND_ARG(CalendarPromptAnswer)
DRAVO_COMMAND_ARG(AssistantAction)
DRAVO_COMMAND_ARG(SystemPane)
DRAVO_COMMAND_ARG(ActionItemState)
DRAVO_COMMAND_ARG(SetupStepEvent)
DRAVO_COMMAND_ARG(SetupTryResult)
DRAVO_COMMAND_ARG(SetupPermission)
DRAVO_COMMAND_ARG(SetupPermissionState)
DRAVO_COMMAND_ARG(SetupDownloadTier)
DRAVO_COMMAND_ARG(SetupDownloadResult)
DRAVO_COMMAND_ARG(OwnServerCredential)
DRAVO_COMMAND_ARG(OwnServerSave)
DRAVO_COMMAND_ARG(OwnServerDraft)
DRAVO_COMMAND_ARG(GivePiece)
DRAVO_COMMAND_ARG(MeetingRowsTarget)
DRAVO_COMMAND_ARG(ActionItemAssignee)
DRAVO_COMMAND_ARG(SetupSignal)
DRAVO_COMMAND_ARG(MeetingNotesSwitch)
#undef DRAVO_COMMAND_ARG

}  // namespace dravo::commands
