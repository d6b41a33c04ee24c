// Text delivery: puts a dictation's final text where the user is typing. The text is
// written to the clipboard (marked concealed), the paste keystroke suited to the
// focused window is sent (terminals paste with other keys), and once the target has
// read the text itself (100 ms after its last request, and never sooner than 300 ms
// after the keystroke; asking for the list of types is no read) the clipboard's earlier
// content is put back unless someone else changed the clipboard meanwhile. When the
// keystroke cannot be sent, or the window never reads the text within 2 s, the text
// stays on the clipboard and the outcome says why. When
// the caller names the window that had the focus when the user finished dictating and
// the focus is elsewhere, nothing is typed.
//
// Deliveries of the whole process are serialised by one lock. A delivery blocks its
// thread until the target has read the text (up to a few seconds): run it on a
// blocking thread. Safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.h"
#include "core/pipeline_runner/delivery/x11/clipboard.h"
#include "core/pipeline_runner/delivery/x11/paste_keys.h"
#include "core/pipeline_runner/reports/trace.h"

namespace dravo::pipeline_runner {

// The keystroke that pastes: Ctrl+V, or Ctrl+Shift+V for terminals.
enum class PasteCombo : uint8_t { Standard, Terminal };

// What is actually sent. Terminals are known by their WM_CLASS; xterm and URxvt have
// no Ctrl+Shift+V binding and paste PRIMARY with Shift+Insert.
enum class PasteMethod : uint8_t { CtrlV, CtrlShiftV, ShiftInsert };

// The user's terminal combo always sends Ctrl+Shift+V; the standard combo adapts to
// the focused window's class.
PasteMethod paste_method_for(PasteCombo combo, const std::optional<FocusedWindow>& target);

std::string_view spelling(PasteCombo combo);  // "standard", "terminal_ctrl_shift_v"
// ASCII case-insensitive; anything else gives the "unknown paste combo" sentence.
Result<PasteCombo, std::string> paste_combo_from_str(std::string_view text);

struct InjectionOutcome {
  struct Pasted {
    std::optional<PasteCheck> check;  // whether the target read the text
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
  // Set before the delivery starts: the window that had the focus when the user
  // finished dictating. The keystroke goes to it or nowhere.
  std::optional<uint64_t> focus_at_release;
  // `focus_at_release` is the window focused when the recording began (its key's
  // release never came): moved away from it, the text is left on the clipboard.
  bool focus_from_start = false;
  // Set for a dictation whose window could not be named (`focus_at_release` none or an
  // untold window): nothing can tell that the focus stayed where the user dictated, so
  // no keystroke is sent and the text is left on the clipboard. Unset (a re-paste the
  // user asked for just now), such a delivery pastes unchecked.
  bool keep_untold_on_clipboard = false;
};

// The reason of the clipboard fallback when the focused window never read the text.
inline constexpr std::string_view kNeverAskedReason =
    "synthetic paste failed: the focused window never asked for the text, so nothing was pasted";

// The reasons of the clipboard fallback when the window dictated into cannot be named:
// the first in a run also says how to get typing there.
inline constexpr std::string_view kFocusUntoldReason =
    "this desktop cannot tell which window has the focus, so the text was not typed where it might not belong";
inline constexpr std::string_view kFocusUntoldFirstReason =
    "this desktop cannot tell which window has the focus, so the text was not typed where it might not belong; "
    "Dravo types into X11 windows and into applications on the desktop's accessibility bus, such as GTK ones, "
    "and this window is neither";

// The reason of a delivery refused because the focus moved.
inline constexpr std::string_view kFocusMovedReason =
    "the focus moved to another window after the dictation ended; nothing was typed";
// The reason of the clipboard fallback when a recording that no key release ended
// finds the focus elsewhere than where it began.
inline constexpr std::string_view kFocusMovedSinceStartReason =
    "the focus moved to another window while the key's release never came; the dictated text is on the clipboard";

class TextInjector {
 public:
  virtual ~TextInjector() = default;
  // Refuses at once while another delivery runs.
  virtual InjectionOutcome inject(std::string_view text, PasteCombo combo) = 0;
  // Waits for a running delivery first.
  virtual InjectionOutcome inject_with_progress(std::string_view text, PasteCombo combo,
                                                DeliveryProgress& progress) = 0;
  // The window that has the keyboard focus now (possibly an untold one); none when the
  // focus cannot be read at all.
  virtual std::optional<uint64_t> focused_window() { return std::nullopt; }
  // At exit: hands the clipboard content this process owns to a clipboard manager.
  virtual void hand_over_clipboard() {}
  // At exit: ends the focus watch, taking back what it left in the desktop.
  virtual void stop_watching() {}
};

class SystemTextInjector : public TextInjector {
 public:
  // `bridge`: the compositor bridges the clipboard to its own windows, and the keystroke
  // waits for it to take the content up.
  SystemTextInjector(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<PasteKeyboard> keyboard,
                     RequestWait wait = {}, std::optional<BridgeWait> bridge = std::nullopt)
      : clipboard_(std::move(clipboard)), keyboard_(std::move(keyboard)), wait_(wait), bridge_(bridge) {}
  InjectionOutcome inject(std::string_view text, PasteCombo combo) override;
  InjectionOutcome inject_with_progress(std::string_view text, PasteCombo combo, DeliveryProgress& progress) override;
  std::optional<uint64_t> focused_window() override;
  void hand_over_clipboard() override;
  void stop_watching() override { keyboard_->stop_watching(); }

 private:
  InjectionOutcome deliver(std::string_view text, PasteCombo combo, DeliveryProgress& progress);
  void restore(Selection selection, const PasteboardSnapshot& snapshot);
  Status<std::string> send_keystroke(PasteMethod method);

  std::shared_ptr<Clipboard> clipboard_;
  std::shared_ptr<PasteKeyboard> keyboard_;
  RequestWait wait_;
  std::optional<BridgeWait> bridge_;
};

// The injector over the X display named by DISPLAY (X11 clipboard, XTest keystrokes).
Result<std::shared_ptr<TextInjector>, std::string> make_x11_text_injector();

// Records a delivery's outcome and duration into the trace.
DictationTrace stamp_injection(DictationTrace trace, InjectionOutcome outcome, uint64_t inject_ms);

}  // namespace dravo::pipeline_runner
