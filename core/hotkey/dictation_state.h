// The "dictation-state" event that tells every web view what a dictation is doing, the
// overlay shown with it or hidden a little later by a watchdog thread, the overlay
// generation that keeps a late hide from closing an overlay shown again, and the level
// forwarder that relays the capture's levels as "capture-level-tick" events.
//
// DictationUi is implemented by the application's windows; every function here may
// be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/channel.h"
#include "core/hotkey/hold_session.h"
#include "core/hotkey/seams.h"

namespace dravo::hotkey {

enum class DictationStage : uint8_t {
  Idle = 0,
  Recording,
  Transcribing,
  Cleaning,
  Delivered,
  OnClipboard,
  Failed,
  NoSpeech,
  Meeting,
  // A hold pressed while the last dictation is still being processed: this hold records nothing.
  HoldDeclined
};
std::string_view to_string(DictationStage stage);  // "idle", "recording", ...

enum class NoSoundReason : uint8_t { Silence = 0, NoSignal = 1 };
std::string_view to_string(NoSoundReason reason);  // "silence", "no_signal"

struct NoSoundView {
  NoSoundReason reason = NoSoundReason::NoSignal;
  uint64_t deadline_ms = 0;
  uint64_t epoch = 0;
  bool can_click = false;
  bool operator==(const NoSoundView&) const = default;
};

struct DictationStatePayload {
  DictationStage stage = DictationStage::Idle;
  uint64_t started_at_ms = 0;            // recording, transcribing, cleaning, meeting
  UiTrigger trigger = UiTrigger::Chord;  // recording
  std::optional<NoSoundView> no_sound;   // recording, only while an alert shows
  bool raw_kept = false;                 // failed

  static DictationStatePayload idle() { return {}; }
  static DictationStatePayload of(DictationStage stage) { return with_start(stage, 0); }
  static DictationStatePayload recording(uint64_t started_at_ms, UiTrigger trigger,
                                         std::optional<NoSoundView> no_sound = std::nullopt) {
    return {DictationStage::Recording, started_at_ms, trigger, no_sound, false};
  }
  static DictationStatePayload with_start(DictationStage stage, uint64_t started_at_ms) {
    return {stage, started_at_ms, UiTrigger::Chord, std::nullopt, false};
  }
  static DictationStatePayload failed(bool raw_kept) {
    return {DictationStage::Failed, 0, UiTrigger::Chord, std::nullopt, raw_kept};
  }
  // The JSON object, "stage" first and then the keys of that stage in order.
  std::string to_json() const;
  bool operator==(const DictationStatePayload&) const = default;
};

std::string level_tick_json(const LevelMessage& level);

// The application's windows, as dictation control reaches them.
class DictationUi {
 public:
  virtual ~DictationUi() = default;
  // Sends an event with a JSON payload to every web view; the error text on failure.
  virtual Status<std::string> emit(std::string_view event, const std::string& payload_json) = 0;
  virtual void show_overlay() = 0;
  virtual void hide_overlay() = 0;
  virtual void set_overlay_takes_clicks(bool takes_clicks) = 0;
};

// Sleeps for the hide watchdog and the delayed overlay; tests substitute a fake clock.
using Sleeper = std::function<void(std::chrono::nanoseconds)>;
Sleeper real_sleeper();

struct OverlayContext {
  std::shared_ptr<DictationUi> ui;
  std::shared_ptr<std::atomic<uint64_t>> generation;  // only grows
  Sleeper sleep = real_sleeper();
  // Raised while a hold declined during a dictation is held and told on the bar: the
  // bar keeps telling it (stage hold_declined) after that dictation's end, instead of
  // hiding, until the driver sees the release.
  std::shared_ptr<std::atomic<bool>> declined_hold = std::make_shared<std::atomic<bool>>(false);
};

void emit_dictation_state(DictationUi& ui, const DictationStatePayload& payload);
void show_overlay_and_emit(const OverlayContext& ctx, const DictationStatePayload& payload);
void spawn_overlay_hide_watchdog_with(const OverlayContext& ctx, const DictationStatePayload& payload,
                                      std::function<void()> hide);
void spawn_overlay_hide_watchdog(const OverlayContext& ctx, const DictationStatePayload& payload);
std::chrono::milliseconds hide_delay(DictationStage stage);
void spawn_level_tick_forwarder(std::shared_ptr<DictationUi> ui, rt::Receiver<LevelMessage> levels);

}  // namespace dravo::hotkey
