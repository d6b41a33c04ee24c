// Re-paste: the shortcut that pastes the most recent dictation again. The press hands
// the work to a blocking task so the shortcut thread returns at once; every failure is
// a log line only, never a notice.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/hotkey/delivery.h"
#include "app/hotkey/hotkey_state.h"
#include "core/config/enums.h"
#include "core/pipeline_runner/history_store.h"

namespace dravo::pipeline_runner {
class TextInjector;
}

namespace dravo::app::hotkey {

// Delivers a text with a paste keystroke.
using TextInjectFn = std::function<DeliveryOutcome(const std::string& text, config::PasteCombo combo)>;

struct Repasted {
  DeliveryOutcome outcome;
  std::string trace_id;
};

// Nothing while a wipe runs (history is not read), when history cannot be read, or when
// the most recent dictation kept no final text.
std::optional<Repasted> repaste_once(pipeline_runner::TraceStore& history, const TextInjectFn& inject,
                                     config::PasteCombo combo, bool wipe_in_progress);

struct RepasteContext {
  std::function<HotkeyState*()> hotkey_state;  // nullptr when not available
  AppState* app = nullptr;                     // the standard combo without it
  TextInjectFn inject;
  DeliveryContext delivery;
  std::function<void(std::function<void()>)> spawn_blocking;
};

// The task run for one press.
void run_repaste(const RepasteContext& ctx);
// The press handler given to the re-paste shortcut.
std::function<void()> repaste_handler(RepasteContext ctx);

// The press arrives while the chord is held: a paste keystroke sent then would go to
// the shortcut's own key grab, or reach the window with the chord's modifiers added.
// The injection therefore waits for the keyboard to come free first; without an
// injector (no display this session) the delivery fails with the pipeline's reason.
TextInjectFn repaste_injection(std::shared_ptr<pipeline_runner::TextInjector> injector,
                               std::function<void()> wait_for_keys_up);

inline constexpr std::chrono::milliseconds kRepasteKeysUpLimit{2000};
// Waits until no key of the X keyboard is held, at most `limit` (then the paste goes
// ahead); returns at once without a display.
void wait_for_x11_keys_up(std::chrono::milliseconds limit = kRepasteKeysUpLimit);

}  // namespace dravo::app::hotkey
