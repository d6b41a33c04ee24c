// What the commands carried out inside the router reach of features that live
// elsewhere. Each is a managed state that start-up registers once its feature exists;
// while it is absent, a command does what it does when there is nothing to act on, or
// answers that the feature is not available in this build. Implementations are safe
// for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/config/enums.h"
#include "core/hotkey/x11/chord.h"
#include "core/meeting_records/records.h"

namespace dravo::asr {
class AsrLifecycle;
}
namespace dravo::asr::included {
class Env;
class IncludedDownloads;
}  // namespace dravo::asr::included
namespace dravo::config {
class KeyStore;
}
namespace dravo::llm {
class LlmGateway;
class SidecarSupervisor;
}  // namespace dravo::llm
namespace dravo::pipeline_runner {
class TraceSink;
class UsageSignalRecord;
}  // namespace dravo::pipeline_runner

namespace dravo::commands {

// The included-model downloads and the environment their runner works in.
struct IncludedDownloadsRunner {
  std::shared_ptr<asr::included::IncludedDownloads> state;
  std::shared_ptr<asr::included::Env> env;
};

// The calendar's scheduled recording.
class ScheduledRecordings {
 public:
  virtual ~ScheduledRecordings() = default;
  // Takes the armed recording out, if any (confirming it to the user); never fails.
  virtual void cancel_scheduled_recording() = 0;
};

// The assistant connection: makes the socket server match an access level.
class AssistantConnection {
 public:
  virtual ~AssistantConnection() = default;
  // off stops serving; read_only serves unless it already does. The error text when
  // the socket cannot be opened.
  virtual Status<std::string> apply(config::MeetingAssistantAccess access) = 0;
  // The connection facts as the `assistant_connections` answer (JSON text).
  virtual std::string connections_json() const { return R"({"listener":{"state":"off"},"rows":[]})"; }
};

// What the user asks of one assistant on the assistants page.
enum class AssistantAction : uint8_t { Connect, Remove, Repair, Reconnect, Forget };

// The assistant connectors of the assistants page: the rows (a JSON array), the plan of
// a confirmed action and the action itself (the assistant's new row). Each answers the
// user's sentence on failure. Blocking (files, the assistants' own tools, links): called
// on the blocking pool; calls run one at a time.
class AssistantConnectors {
 public:
  virtual ~AssistantConnectors() = default;
  virtual Result<std::string, std::string> clients() = 0;
  virtual Result<std::string, std::string> plan(config::AssistantClientId client, AssistantAction action) = 0;
  virtual Result<std::string, std::string> connect(config::AssistantClientId client, AssistantAction action) = 0;
};

// The attention items: recomputed in the background after a fact they show changed.
class AttentionRefresh {
 public:
  virtual ~AttentionRefresh() = default;
  virtual void publish_soon() = 0;
};

// The permission guidance.
class PermissionGuidance {
 public:
  virtual ~PermissionGuidance() = default;
  // The permission snapshot as JSON text, or the error text. Blocking: run it on the
  // blocking pool.
  virtual Result<std::string, std::string> snapshot() = 0;
};

// The Dock presence (recorded only on this desktop): applied again for whether the
// main window shows now, after the `show_in_dock_while_open` setting changed. Called
// on the shell's main thread.
class DockPresence {
 public:
  virtual ~DockPresence() = default;
  virtual void apply_for_main_window() = 0;
};

// The meeting shortcut as the desktop has it registered (the meeting binding state).
class MeetingShortcut {
 public:
  virtual ~MeetingShortcut() = default;
  // Nothing when `chord` is the registered one; otherwise the old chord goes and this
  // one comes. "That shortcut could not be registered: {}" when the desktop refuses.
  virtual Status<std::string> register_chord(const hotkey::Chord& chord) = 0;
};

// The calendar prompt on screen, if any.
class CalendarPrompt {
 public:
  virtual ~CalendarPrompt() = default;
  // Withdraws the prompt shown now; nothing when none is shown.
  virtual void withdraw() = 0;
};

// The calendar's side of linking an invitation to the meeting being recorded, kept
// among the managed states once the calendar runs; absent, nothing can be linked.
class MeetingCalendar {
 public:
  virtual ~MeetingCalendar() = default;
  // The invitation of the watched event `choice_id` names, when that event may be
  // linked at `now_unix_ms` (it starts at most 15 minutes later); none otherwise.
  virtual std::optional<meeting::MeetingInvite> linkable(std::string_view choice_id, uint64_t now_unix_ms) = 0;
};

// Whether the meeting side keeps the local models in use: a meeting is live, or its
// tray status is not idle yet (so until the notes pass after a meeting has finished).
class MeetingActivity {
 public:
  virtual ~MeetingActivity() = default;
  virtual bool busy() const = 0;
};

// What other areas (meetings, the calendar's signals, the assistants' usage) use of
// dictation, push-to-talk's state: registered beside it at start-up and absent when
// push-to-talk did not start. Whether a dictation holds the microphone or its
// processing, the recognition engine, the key ring and the calls over it, the local
// model server, the trace sink and usage signals, the overlay's generation, and the
// removal of all data under way.
class DictationSide {
 public:
  virtual ~DictationSide() = default;
  // The dictation coordinator holds activity (a capture or its processing); false
  // without a coordinator.
  virtual bool holds_activity() const = 0;
  // The dictation coordinator is anything but idle; false without a coordinator.
  virtual bool coordinator_busy() const = 0;
  virtual std::shared_ptr<asr::AsrLifecycle> asr() const = 0;
  virtual std::shared_ptr<config::KeyStore> keys() const = 0;
  virtual std::shared_ptr<llm::LlmGateway> gateway() const = 0;
  // The supervisor of the local model server push-to-talk runs, or null.
  virtual std::shared_ptr<llm::SidecarSupervisor> local_server() const = 0;
  virtual std::shared_ptr<pipeline_runner::TraceSink> trace_sink() const = 0;
  virtual void record_usage(const pipeline_runner::UsageSignalRecord& signal) const = 0;
  // The overlay's generation (a late hide of a dictation never closes a newer overlay).
  virtual std::shared_ptr<std::atomic<uint64_t>> overlay_generation() const = 0;
  // All data is being removed.
  virtual bool wiping() const = 0;
};

// What the removal of all data stops first in the parts that write data of their own.
// Each part registers its own; an absent part has nothing to stop.
class WipeStop {
 public:
  virtual ~WipeStop() = default;
  // Raises the part's wipe flag (its commands refuse from then on) and stops its work.
  virtual void stop_for_wipe() = 0;
};
// The meeting side: the notes writer, the live session and the store handles.
class MeetingWipe : public WipeStop {
 public:
  // An unfinished meeting is being recovered.
  virtual bool recovering() = 0;
};
// The calendar: its prompt, scheduled recording, sign-ins and stored accounts.
class CalendarWipe : public WipeStop {};
// The assistants' tool server.
class AssistantWipe : public WipeStop {};

// The shortcut and hold-key commands also reach `app::hotkey::BindingContext` (the
// desktop's shortcuts and key taps that push-to-talk registered with at start-up) and
// `shell::LaunchAtLogin` (the autostart entry; absent: this session's own entry).

}  // namespace dravo::commands
