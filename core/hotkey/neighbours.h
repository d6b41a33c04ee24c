// What the hotkey driver reaches beyond capture and recognition: the notice helper,
// the pipeline's capture sink and prewarmer, the cancel shortcut, the meeting-notes
// pass, the dictation settings and the wall clock. The application implements these
// over its real services; tests use in-memory stand-ins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/config/records.h"
#include "core/hotkey/hold_session.h"
#include "core/hotkey/hotkey_event.h"
#include "core/hotkey/notice.h"
#include "core/hotkey/session.h"
#include "core/pipeline_runner/reports/trace.h"

namespace dravo::hotkey {

// Hands a notice to the notice service off the caller's thread; never fails.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void emit_notification(Notice notice) = 0;
};

// One finished (or failed) dictation capture, handed to the pipeline.
struct CaptureRecord {
  std::string trace_id;
  CaptureOutcome outcome;
  std::optional<std::string> input_device_name;
  SessionFailure failure;
  std::optional<FastPath> fast_path;
  uint64_t hotkey_to_start_ms = 0;
  bool markdown = false;
  UiTrigger trigger = UiTrigger::Chord;
  uint8_t engine_choice = 0;
  std::string model_id;
  std::optional<pipeline_runner::AutoStopReason> auto_stop;  // the no-sound countdown stopped it
  // The window that had the keyboard focus at the key edge that stopped the recording,
  // when the key layer could tell; the text is delivered to it or not at all.
  std::optional<uint64_t> focus_at_release{};
  // The window focused at the edge that started it, for a stop that came with none.
  std::optional<uint64_t> focus_at_start{};
};

// The pipeline's entry. `accept` may run on any thread; it ends every run with the
// coordinator's finish_processing and the idle hide watchdog.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  virtual void accept(CaptureRecord record) = 0;
};

class EnginePrewarmer {
 public:
  virtual ~EnginePrewarmer() = default;
  virtual void prewarm(const std::string& model_id, uint8_t engine_choice) = 0;
};

// The Escape shortcut that cancels a recording. Failures never stop a dictation.
class CancelShortcut {
 public:
  virtual ~CancelShortcut() = default;
  virtual void register_cancel(EventSender sender, const std::string& trace_id) = 0;
  virtual void unregister_cancel() = 0;
};

// The settings a start reads, in one snapshot taken under the settings lock.
struct DictationSettings {
  bool vad_auto_stop_enabled = true;
  std::optional<std::string> asr_model;
  std::vector<config::InputDeviceEntry> input_order;
};

// Why the dictation model is not there yet, when its download is not under way.
enum class ModelDownloadTrouble : uint8_t { None, Failed, NeedsSpace };

class DictationHost {
 public:
  virtual ~DictationHost() = default;
  // Nothing when the settings state is not available.
  virtual std::optional<DictationSettings> dictation_settings() = 0;
  // A retired model id's successor, else the id unchanged.
  virtual std::string resolve_legacy_model_id(const std::string& id) { return id; }
  // Whether the model's files are all where its engine loads them from (a model used
  // before may have been deleted since).
  virtual bool model_files_present(const std::string& id) {
    (void)id;
    return true;
  }
  // Whether the dictation model's download failed or waits for disk space (none while
  // it is waiting or under way).
  virtual ModelDownloadTrouble dictation_download_trouble() { return ModelDownloadTrouble::None; }
  virtual void cancel_notes_pass() {}
  // Whether the overlay can take clicks (the no-sound alert's button).
  virtual bool overlay_can_click() { return false; }
};

}  // namespace dravo::hotkey
