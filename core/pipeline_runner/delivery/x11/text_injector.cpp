#include "core/pipeline_runner/delivery/x11/text_injector.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/base/ascii.h"
#include "core/base/log.h"
#include "core/pipeline_runner/reports/redact.h"

namespace dravo::pipeline_runner {
namespace {

constexpr std::string_view kTarget = "dravo_core::inject";

// Whoever holds it is delivering. A std::mutex is released by the lock guard on every
// path, so a failure inside one delivery never blocks the next.
std::mutex& injection_lock() {
  static std::mutex lock;
  return lock;
}

InjectionOutcome fallback(ClipboardFallbackCause cause, std::string reason) {
  return {InjectionOutcome::ClipboardFallback{cause, std::move(reason)}};
}

std::string_view key_name(PasteKey key) {
  switch (key) {
    case PasteKey::Control: return "Control";
    case PasteKey::Shift: return "Shift";
    case PasteKey::Insert: return "Insert";
    default: return "V";
  }
}

// The one rule for a focus that cannot be told (a paste keyboard that knows no windows,
// as the remote-control portal's): it is not another window, so the paste goes to the
// window focused at delivery, within the caller's deadline (below) when it set one.
bool same_focus(const DeliveryProgress& progress, const std::optional<FocusedWindow>& now) {
  return !progress.focus_at_release || !now || now->window == *progress.focus_at_release;
}

// Whether the keystroke must not go out: the window focused when the dictation ended
// could not be named, so nothing can tell that the keystroke would land there.
bool untold_refused(const DeliveryProgress& progress) {
  return (!progress.focus_at_release || untold_window(*progress.focus_at_release)) && progress.keep_untold_on_clipboard;
}

// The reason of such a fallback; how to get typing there is said once a run, for a window
// the focus watch could not name.
std::string untold_reason(const DeliveryProgress& progress) {
  static std::atomic<bool> told{false};
  if (progress.focus_at_release && !told.exchange(true)) return std::string(kFocusUntoldFirstReason);
  return std::string(kFocusUntoldReason);
}

using ascii::lower;

}  // namespace

std::string_view spelling(PasteCombo combo) {
  return combo == PasteCombo::Standard ? "standard" : "terminal_ctrl_shift_v";
}

Result<PasteCombo, std::string> paste_combo_from_str(std::string_view text) {
  const std::string lower = ascii::lower(text);
  if (lower == "standard") return PasteCombo::Standard;
  if (lower == "terminal_ctrl_shift_v") return PasteCombo::Terminal;
  return Err(fmt::format("unknown paste combo \"{}\" (expected one of: standard, terminal_ctrl_shift_v)", lower));
}

DictationOutcome InjectionOutcome::outcome() const {
  if (std::holds_alternative<Pasted>(value)) return DictationOutcome::Pasted;
  if (std::holds_alternative<ClipboardFallback>(value)) return DictationOutcome::ClipboardFallback;
  return DictationOutcome::Failed;
}

InjectionOutcome SystemTextInjector::inject(std::string_view text, PasteCombo combo) {
  std::unique_lock lock(injection_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return {InjectionOutcome::Failed{"another text delivery is already in progress"}};
  DeliveryProgress unread;
  return deliver(text, combo, unread);
}

InjectionOutcome SystemTextInjector::inject_with_progress(std::string_view text, PasteCombo combo,
                                                          DeliveryProgress& progress) {
  std::lock_guard lock(injection_lock());
  return deliver(text, combo, progress);
}

PasteMethod paste_method_for(PasteCombo combo, const std::optional<FocusedWindow>& target) {
  if (combo == PasteCombo::Terminal) return PasteMethod::CtrlShiftV;
  if (!target) return PasteMethod::CtrlV;
  // WM_CLASS names of terminals; the first two have no Ctrl+Shift+V binding.
  static constexpr std::string_view kPrimaryTerminals[] = {"xterm", "uxterm", "urxvt", "rxvt"};
  static constexpr std::string_view kTerminals[] = {"st",
                                                    "st-256color",
                                                    "alacritty",
                                                    "kitty",
                                                    "foot",
                                                    "footclient",
                                                    "wezterm",
                                                    "org.wezfurlong.wezterm",
                                                    "gnome-terminal-server",
                                                    "gnome-terminal",
                                                    "konsole",
                                                    "xfce4-terminal",
                                                    "terminator",
                                                    "tilix",
                                                    "com.gexperts.tilix",
                                                    "qterminal",
                                                    "lxterminal",
                                                    "mate-terminal"};
  const std::string names[] = {ascii::lower(target->instance), ascii::lower(target->klass)};
  for (const std::string& name : names) {
    if (name.empty()) continue;
    for (std::string_view t : kPrimaryTerminals)
      if (name == t) return PasteMethod::ShiftInsert;
    for (std::string_view t : kTerminals)
      if (name == t) return PasteMethod::CtrlShiftV;
  }
  return PasteMethod::CtrlV;
}

std::optional<uint64_t> SystemTextInjector::focused_window() {
  auto now = keyboard_->focus();
  if (!now) return std::nullopt;
  return now->window;
}

void SystemTextInjector::hand_over_clipboard() {
  constexpr auto kHandOverLimit = std::chrono::milliseconds(2000);
  std::lock_guard lock(injection_lock());  // never in the middle of a delivery
  if (clipboard_->hand_over_to_manager(kHandOverLimit))
    log::info(kTarget, "the clipboard content was handed to the clipboard manager");
}

InjectionOutcome SystemTextInjector::deliver(std::string_view text, PasteCombo combo, DeliveryProgress& progress) {
  // Given up on while it waited for the delivery lock: the user was told the text is in
  // the history, so the clipboard is left as it is.
  if (progress.abandoned.load(std::memory_order_acquire))
    return {InjectionOutcome::Failed{"the delivery was abandoned before it started; the clipboard was left untouched"}};
  // The focus moved away from the window the user dictated into (a prompt took it,
  // say): that window must not receive the text, and the clipboard stays as it is.
  const std::optional<FocusedWindow> target = keyboard_->focus();
  if (progress.focus_at_release && !target)
    log::info(kTarget,
              "this desktop's paste keyboard cannot tell the focused window; pasting into the window "
              "focused now, unchecked");
  // A recording no key release ended keeps its text on the clipboard instead (below).
  if (!same_focus(progress, target) && !progress.focus_from_start)
    return {InjectionOutcome::Failed{std::string(kFocusMovedReason)}};
  const PasteMethod method = paste_method_for(combo, target);
  const bool via_primary = method == PasteMethod::ShiftInsert;
  const Selection pasted_from = via_primary ? Selection::Primary : Selection::Clipboard;

  PasteboardSnapshot snapshot = clipboard_->snapshot(Selection::Clipboard);
  PasteboardSnapshot primary_snapshot;
  if (via_primary) primary_snapshot = clipboard_->snapshot(Selection::Primary);
  const uint64_t seen_before_write = clipboard_->requests_seen(pasted_from);
  const uint64_t reads_before_write = clipboard_->requests_answered(pasted_from);
  ClipboardWrite written = clipboard_->write_text(Selection::Clipboard, text);
  if (written.text_written && !written.marker_written)
    log::warn(kTarget,
              "failed to write the x-kde-passwordManagerHint marker; the dictated text is "
              "still written and may appear in clipboard-history managers that honor the "
              "convention");
  if (!written.text_written) {
    restore(Selection::Clipboard, snapshot);
    return {InjectionOutcome::Failed{"failed to write to the X11 clipboard"}};
  }
  const uint64_t count_after_write = clipboard_->change_count(Selection::Clipboard);
  progress.clipboard_written.store(true, std::memory_order_release);
  bool primary_written = false;
  uint64_t primary_count_after_write = 0;
  if (via_primary) {
    primary_written = clipboard_->write_text(Selection::Primary, text).text_written;
    if (primary_written) primary_count_after_write = clipboard_->change_count(Selection::Primary);
  }
  if (bridge_ && !clipboard_->await_taken_up(pasted_from, seen_before_write, reads_before_write, *bridge_))
    log::warn(kTarget, "the compositor did not ask for the dictated text's types; sending the paste keystroke anyway",
              {{"waited_ms", static_cast<int>(bridge_->limit.count())}});
  // Puts back what the delivery replaced, unless someone wrote after it.
  auto restore_unchanged = [&] {
    if (clipboard_->change_count(Selection::Clipboard) == count_after_write) restore(Selection::Clipboard, snapshot);
    else
      log::info(kTarget,
                "the clipboard changed after the paste; leaving the newer content in place rather "
                "than restoring what was there before this dictation");
    if (primary_written && clipboard_->change_count(Selection::Primary) == primary_count_after_write)
      restore(Selection::Primary, primary_snapshot);
  };

  if (!keyboard_->accessibility_trusted())
    return fallback(ClipboardFallbackCause::AccessibilityOff,
                    "Accessibility permission not granted; the dictated text is on the "
                    "clipboard, paste it manually");
  // A caller that gave up has told the user to paste by hand: no keystroke now.
  if (progress.abandoned.load(std::memory_order_acquire))
    return fallback(ClipboardFallbackCause::TimedOut,
                    "the delivery was abandoned; the dictated text is on the clipboard");
  if (via_primary && !primary_written)
    return fallback(ClipboardFallbackCause::PasteKeystrokeFailed,
                    "synthetic paste failed: the PRIMARY selection could not be set");
  if (progress.focus_at_release && !same_focus(progress, keyboard_->focus())) {
    if (progress.focus_from_start)
      return fallback(ClipboardFallbackCause::PasteKeystrokeFailed, std::string(kFocusMovedSinceStartReason));
    restore_unchanged();
    return {InjectionOutcome::Failed{std::string(kFocusMovedReason)}};
  }
  // Nothing says where the keystroke would land: the user pastes it themselves.
  if (untold_refused(progress)) return fallback(ClipboardFallbackCause::PasteKeystrokeFailed, untold_reason(progress));
  const uint64_t requests_before = clipboard_->requests_answered(pasted_from);
  // Where the compositor carries the keystroke on its own time (a portal), a focus that
  // moves after this instant can still take it: the instant tells the two apart.
  log::info(kTarget, "the focus is where the dictation ended; sending the paste keystroke");
  if (auto sent = send_keystroke(method); !sent)
    return fallback(ClipboardFallbackCause::PasteKeystrokeFailed,
                    fmt::format("synthetic paste failed: {}", sent.error()));

  // The content changes again only once the target has read it (a slow window may ask
  // long after the keystroke) or plainly never will.
  const bool asked = clipboard_->await_requests(pasted_from, requests_before, wait_);
  // A window that never asked for the selection has pasted nothing: the dictation stays
  // on the clipboard for the user to paste, and nothing earlier is put back over it.
  if (!asked) {
    log::warn(kTarget, "the paste target never asked for the dictated text; leaving it on the clipboard",
              {{"method", static_cast<int>(method)}});
    return fallback(ClipboardFallbackCause::PasteKeystrokeFailed, std::string(kNeverAskedReason));
  }
  const InjectionOutcome pasted{InjectionOutcome::Pasted{PasteCheck::TargetAsked}};
  if (progress.abandoned.load(std::memory_order_acquire)) return pasted;
  restore_unchanged();
  return pasted;
}

void SystemTextInjector::restore(Selection selection, const PasteboardSnapshot& snapshot) {
  if (!snapshot) {
    log::warn(kTarget,
              "pasteboard snapshot could not confirm the pre-injection content (the clipboard "
              "owner did not list its targets) -- skipping restore rather than risk erasing real "
              "content");
    return;
  }
  clipboard_->restore(selection, *snapshot);
}

Status<std::string> SystemTextInjector::send_keystroke(PasteMethod method) {
  auto session = keyboard_->open();
  if (!session) return Err(session.error());
  KeySession& keys = **session;

  std::optional<uint32_t> key_found;
  PasteKey key = PasteKey::V;
  if (method == PasteMethod::ShiftInsert) {
    key = PasteKey::Insert;
    key_found = keys.keycode_for(PasteKey::Insert);
  } else {
    std::optional<uint32_t> v = keys.keycode_for(PasteKey::V);
    key_found = v && *v != 0 ? *v : kFallbackVKeycode;
  }
  std::vector<PasteKey> modifiers;
  if (method != PasteMethod::ShiftInsert) modifiers.push_back(PasteKey::Control);
  if (method != PasteMethod::CtrlV) modifiers.push_back(PasteKey::Shift);

  // Every step runs even after an earlier one failed, so no modifier is left held;
  // the first error is the one reported.
  std::optional<std::string> first_error;
  auto step = [&](std::optional<uint32_t> code, PasteKey k, bool down) {
    Status<std::string> done =
        code ? keys.key(*code, down)
             : Status<std::string>(Err(fmt::format("no key of the current layout types {}", key_name(k))));
    if (!done && !first_error) first_error = done.error();
  };
  std::vector<std::optional<uint32_t>> codes;
  for (PasteKey m : modifiers) codes.push_back(keys.keycode_for(m));
  for (size_t i = 0; i < modifiers.size(); ++i) step(codes[i], modifiers[i], true);
  step(key_found, key, true);
  step(key_found, key, false);
  for (size_t i = modifiers.size(); i-- > 0;) step(codes[i], modifiers[i], false);
  if (first_error) return Err(*first_error);
  return {};
}

DictationTrace stamp_injection(DictationTrace trace, InjectionOutcome outcome, uint64_t inject_ms) {
  trace.outcome = outcome.outcome();
  trace.clipboard_fallback_cause = std::nullopt;
  trace.paste_check = std::nullopt;
  if (auto* fb = std::get_if<InjectionOutcome::ClipboardFallback>(&outcome.value))
    trace.clipboard_fallback_cause = fb->cause;
  if (auto* pasted = std::get_if<InjectionOutcome::Pasted>(&outcome.value)) trace.paste_check = pasted->check;
  trace.timings_ms.inject = inject_ms;
  trace.timings_ms.e2e = trace.timings_ms.e2e ? *trace.timings_ms.e2e + inject_ms : inject_ms;
  if (auto* failed = std::get_if<InjectionOutcome::Failed>(&outcome.value)) {
    if (!trace.failed_stage) trace.failed_stage = "inject";
    if (!trace.failure) {
      StageFailureReport report;
      report.stage = "inject";
      report.error = redact_path_segments(failed->reason);
      report.engine = trace.engine;
      report.os = "linux";
      report.audio_duration_ms = trace.audio.duration_ms;
      report.device = trace.audio.input_device;
      trace.failure = std::move(report);
    }
  }
  return trace;
}

}  // namespace dravo::pipeline_runner
