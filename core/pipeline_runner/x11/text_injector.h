// Text delivery: puts a dictation's final text where the user is typing. The text is
// written to the clipboard (marked concealed), the paste keystroke is sent to the
// focused window, and 300 ms later the clipboard's earlier content is put back unless
// someone else changed the clipboard meanwhile. When the keystroke cannot be sent the
// text stays on the clipboard and the outcome says why.
//
// Deliveries of the whole process are serialised by one lock. A delivery blocks its
// thread for at least 300 ms: run it on a blocking thread. Safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.h"
#include "core/pipeline_runner/trace.h"
#include "core/pipeline_runner/x11/clipboard.h"
#include "core/pipeline_runner/x11/paste_keys.h"

namespace dravo::pipeline_runner {

// The keystroke that pastes: Ctrl+V, or Ctrl+Shift+V for terminals.
enum class PasteCombo : uint8_t { Standard, Terminal };

std::string_view spelling(PasteCombo combo);  // "standard", "terminal_ctrl_shift_v"
// ASCII case-insensitive; anything else gives the "unknown paste combo" sentence.
Result<PasteCombo, std::string> paste_combo_from_str(std::string_view text);

struct InjectionOutcome {
  struct Pasted {
    bool operator==(const Pasted&) const = default;
  };
  struct ClipboardFallback {
    ClipboardFallbackCause cause;
    std::string reason;
    bool operator==(const ClipboardFallback&) const = default;
  };
  struct Failed {
    std::string reason;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Pasted, ClipboardFallback, Failed> value;

  DictationOutcome outcome() const;
  bool operator==(const InjectionOutcome&) const = default;
};

// Shared with a caller whose watchdog may give up on the delivery.
struct DeliveryProgress {
  // Set (release) as soon as the text is on the clipboard.
  std::atomic<bool> clipboard_written{false};
  // Set by a caller that abandoned the delivery: no keystroke and no restore follow.
  std::atomic<bool> abandoned{false};
};

class TextInjector {
 public:
  virtual ~TextInjector() = default;
  // Refuses at once while another delivery runs.
  virtual InjectionOutcome inject(std::string_view text, PasteCombo combo) = 0;
  // Waits for a running delivery first.
  virtual InjectionOutcome inject_with_progress(std::string_view text, PasteCombo combo,
                                                DeliveryProgress& progress) = 0;
};

class SystemTextInjector : public TextInjector {
 public:
  SystemTextInjector(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<PasteKeyboard> keyboard)
      : clipboard_(std::move(clipboard)), keyboard_(std::move(keyboard)) {}
  InjectionOutcome inject(std::string_view text, PasteCombo combo) override;
  InjectionOutcome inject_with_progress(std::string_view text, PasteCombo combo,
                                        DeliveryProgress& progress) override;

 private:
  InjectionOutcome deliver(std::string_view text, PasteCombo combo, DeliveryProgress& progress);
  void restore(const PasteboardSnapshot& snapshot);
  Status<std::string> send_keystroke(PasteCombo combo);

  std::shared_ptr<Clipboard> clipboard_;
  std::shared_ptr<PasteKeyboard> keyboard_;
};

// The injector over the X display named by DISPLAY (X11 clipboard, XTest keystrokes).
Result<std::shared_ptr<TextInjector>, std::string> make_x11_text_injector();

// Records a delivery's outcome and duration into the trace.
DictationTrace stamp_injection(DictationTrace trace, InjectionOutcome outcome, uint64_t inject_ms);

}  // namespace dravo::pipeline_runner
