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

#include "app/base/neighbours.h"
#include "app/meeting/give_pieces.h"
#include "app/state/own_server_choices.h"
#include "core/base/json.h"
#include "core/config/enums.h"
#include "core/pipeline_runner/reports/signals.h"

namespace dravo::commands {

// `AssistantAction` is the assistant connectors' own word (app/base/neighbours.h).
enum class CalendarPromptAnswer : uint8_t { Start, NotNow, MuteSeries };
enum class SystemPane : uint8_t {
  Microphone,
  Accessibility,
  Notifications,
  MeetingAudio,
  Calendars,
  Keyboard,
  Storage
};
enum class ActionItemState : uint8_t { Candidate, Done, Confirmed, Rejected };
// The setup funnel's words and its signal live with the other usage signals.
using pipeline_runner::SetupDownloadResult;
using pipeline_runner::SetupDownloadTier;
using pipeline_runner::SetupPermission;
using pipeline_runner::SetupPermissionState;
using pipeline_runner::SetupSignal;
using pipeline_runner::SetupStepEvent;
using pipeline_runner::SetupTryResult;

// `draft` of `save_own_server` and `verify_own_server`, `choice` of
// `set_meeting_notes_use_cleanup_provider`: the settings state's own records.
using app::MeetingNotesSwitch;
using app::OwnServerCredential;
using app::OwnServerDraft;
using app::OwnServerSave;

// `pieces` and `to` of `give_meeting_words`: the meeting's own records.
using app::meeting::corrections::GivePiece;
using app::meeting::corrections::MeetingRowsTarget;

// `assignee` of `set_action_item_assignee`.
struct ActionItemAssignee {
  enum class Kind : uint8_t { Label, Text };
  Kind kind = Kind::Label;
  std::string value;
};

#define DRAVO_COMMAND_ARG(T) json::Result<T> decode_json(const json::Value& v, json::Tag<T>);
DRAVO_COMMAND_ARG(CalendarPromptAnswer)
DRAVO_COMMAND_ARG(AssistantAction)
DRAVO_COMMAND_ARG(SystemPane)
DRAVO_COMMAND_ARG(ActionItemState)
DRAVO_COMMAND_ARG(ActionItemAssignee)

}  // namespace dravo::commands

// The readers of the settings state's and the meeting's records sit in their namespaces,
// where the codec finds them.
namespace dravo::app {
DRAVO_COMMAND_ARG(OwnServerCredential)
DRAVO_COMMAND_ARG(OwnServerSave)
DRAVO_COMMAND_ARG(OwnServerDraft)
DRAVO_COMMAND_ARG(MeetingNotesSwitch)
}  // namespace dravo::app
namespace dravo::app::meeting::corrections {
DRAVO_COMMAND_ARG(GivePiece)
DRAVO_COMMAND_ARG(MeetingRowsTarget)
}  // namespace dravo::app::meeting::corrections

// The setup funnel's readers sit in its types' namespace, where the codec finds them.
namespace dravo::pipeline_runner {
DRAVO_COMMAND_ARG(SetupStepEvent)
DRAVO_COMMAND_ARG(SetupTryResult)
DRAVO_COMMAND_ARG(SetupPermission)
DRAVO_COMMAND_ARG(SetupPermissionState)
DRAVO_COMMAND_ARG(SetupDownloadTier)
DRAVO_COMMAND_ARG(SetupDownloadResult)
DRAVO_COMMAND_ARG(SetupSignal)
}  // namespace dravo::pipeline_runner
#undef DRAVO_COMMAND_ARG
