/*
 * Delivers text by putting it on the clipboard, sending a paste keystroke and then putting the old
 * content back. Both inject methods take one process-wide lock and meet in deliver, which shares
 * the DeliveryProgress flags with the caller. A Failed outcome means the text was not left on the
 * clipboard for the user; ClipboardFallback means it is there to be pasted by hand.
 * stamp_injection then records the outcome and its time in the trace.
 */
#include "core/pipeline_runner/x11/text_injector.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/pipeline_runner/redact.h"

namespace dravo::pipeline_runner {
namespace {

constexpr std::string_view kTarget = "dravo_core::inject";
constexpr auto kRestoreDelay = std::chrono::milliseconds(300);

// Whoever holds it is delivering. A std::mutex is released by the lock guard on every
// path, so a failure inside one delivery never blocks the next.
std::mutex& injection_lock() {
  // A function-local static gives one lock for all injector objects in the process, since they
  // share the same system clipboard.
  static std::mutex lock;
  return lock;
}

InjectionOutcome fallback(ClipboardFallbackCause cause, std::string reason) {
  return {InjectionOutcome::ClipboardFallback{cause, std::move(reason)}};
}

}  // namespace

std::string_view spelling(PasteCombo combo) {
  return combo == PasteCombo::Standard ? "standard" : "terminal_ctrl_shift_v";
}

Result<PasteCombo, std::string> paste_combo_from_str(std::string_view text) {
  // Only ASCII letters are lowered, independent of the locale, so "Standard" is accepted. Spaces
  // are not trimmed, and the error message shows the lowered text.
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "standard") return PasteCombo::Standard;
  if (lower == "terminal_ctrl_shift_v") return PasteCombo::Terminal;
  return Err(fmt::format(
      "unknown paste combo \"{}\" (expected one of: standard, terminal_ctrl_shift_v)", lower));
}

DictationOutcome InjectionOutcome::outcome() const {
  if (std::holds_alternative<Pasted>(value)) return DictationOutcome::Pasted;
  if (std::holds_alternative<ClipboardFallback>(value)) return DictationOutcome::ClipboardFallback;
  return DictationOutcome::Failed;
}

InjectionOutcome SystemTextInjector::inject(std::string_view text, PasteCombo combo) {
  // Does not wait: if another delivery holds the lock, the call fails at once with the clipboard
  // untouched.
  std::unique_lock lock(injection_lock(), std::try_to_lock);
  if (!lock.owns_lock())
    return {InjectionOutcome::Failed{"another text delivery is already in progress"}};
  // No other thread can reach this local object, so nobody can abandon the delivery through it.
  DeliveryProgress unread;
  return deliver(text, combo, unread);
}

InjectionOutcome SystemTextInjector::inject_with_progress(std::string_view text, PasteCombo combo,
                                                          DeliveryProgress& progress) {
  // Waits for a running delivery to end, so the caller may give up meanwhile; deliver looks at the
  // abandoned flag first for that reason. progress must outlive the call.
  std::lock_guard lock(injection_lock());
  return deliver(text, combo, progress);
}

InjectionOutcome SystemTextInjector::deliver(std::string_view text, PasteCombo combo,
                                             DeliveryProgress& progress) {
  // Given up on while it waited for the delivery lock: the user was told the text is in
  // the history, so the clipboard is left as it is.
  if (progress.abandoned.load(std::memory_order_acquire))
    return {InjectionOutcome::Failed{"the delivery was abandoned before it started; the clipboard was left untouched"}};
  // The snapshot must come before the write, which replaces the content it is meant to keep.
  PasteboardSnapshot snapshot = clipboard_->snapshot();
  ClipboardWrite written = clipboard_->write_text(text);
  if (written.text_written && !written.marker_written)
    log::warn(kTarget,
              "failed to write the x-kde-passwordManagerHint marker; the dictated text is "
              "still written and may appear in clipboard-history managers that honor the "
              "convention");
  if (!written.text_written) {
    restore(snapshot);
    return {InjectionOutcome::Failed{"failed to write to the X11 clipboard"}};
  }
  // Taken after the write because our own write raises the count too. If it stands at 8 here and
  // still at 8 after the wait, the old content goes back; at 9 somebody has written since. A count
  // taken before the write would never match.
  const uint64_t count_after_write = clipboard_->change_count();
  progress.clipboard_written.store(true, std::memory_order_release);

  // From here on, the fallback returns leave the dictated text on the clipboard without restoring,
  // because the user needs it there to paste by hand.
  if (!keyboard_->accessibility_trusted())
    return fallback(ClipboardFallbackCause::AccessibilityOff,
                    "Accessibility permission not granted; the dictated text is on the "
                    "clipboard, paste it manually");
  // A caller that gave up has told the user to paste by hand: no keystroke now.
  if (progress.abandoned.load(std::memory_order_acquire))
    return fallback(ClipboardFallbackCause::TimedOut,
                    "the delivery was abandoned; the dictated text is on the clipboard");
  if (auto sent = send_keystroke(combo); !sent)
    return fallback(ClipboardFallbackCause::PasteKeystrokeFailed,
                    fmt::format("synthetic paste failed: {}", sent.error()));

  // Give the target time to ask for the data before the content changes again.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + kRestoreDelay);
  // The keystroke has gone out, so the outcome is Pasted, but a caller that gave up during the
  // wait may have sent the user to the clipboard. The text therefore stays there.
  if (progress.abandoned.load(std::memory_order_acquire)) return {InjectionOutcome::Pasted{}};
  if (clipboard_->change_count() == count_after_write)
    restore(snapshot);
  else
    log::info(kTarget,
              "the clipboard changed after the paste; leaving the newer content in place rather "
              "than restoring what was there before this dictation");
  return {InjectionOutcome::Pasted{}};
}

void SystemTextInjector::restore(const PasteboardSnapshot& snapshot) {
  // No snapshot differs from an empty one: an empty list is passed on and clears the clipboard,
  // which would be wrong when the content was merely unknown.
  if (!snapshot) {
    log::warn(kTarget,
              "pasteboard snapshot could not confirm the pre-injection content (the clipboard "
              "owner did not list its targets) -- skipping restore rather than risk erasing real "
              "content");
    return;
  }
  clipboard_->restore(*snapshot);
}

Status<std::string> SystemTextInjector::send_keystroke(PasteCombo combo) {
  auto session = keyboard_->open();
  if (!session) return Err(session.error());
  KeySession& keys = **session;

  std::optional<uint32_t> v = keys.keycode_for(PasteKey::V);
  // A layout without a v key, or a session that answers 0, gets the fixed fallback keycode.
  // Modifiers have no such fallback and are reported as errors.
  const uint32_t v_code = v && *v != 0 ? *v : kFallbackVKeycode;
  std::vector<PasteKey> modifiers{PasteKey::Control};
  if (combo == PasteCombo::Terminal) modifiers.push_back(PasteKey::Shift);

  // Every step runs even after an earlier one failed, so no modifier is left held;
  // the first error is the one reported.
  std::optional<std::string> first_error;
  auto step = [&](std::optional<uint32_t> code, PasteKey key, bool down) {
    Status<std::string> done =
        code ? keys.key(*code, down)
             : Status<std::string>(Err(fmt::format(
                   "no key of the current layout types {}", key == PasteKey::Shift ? "Shift" : "Control")));
    if (!done && !first_error) first_error = done.error();
  };
  std::vector<std::optional<uint32_t>> codes;
  // The codes are looked up once before any press, so each modifier is released with the same code
  // it was pressed with.
  for (PasteKey m : modifiers) codes.push_back(keys.keycode_for(m));
  for (size_t i = 0; i < modifiers.size(); ++i) step(codes[i], modifiers[i], true);
  step(v_code, PasteKey::V, true);
  step(v_code, PasteKey::V, false);
  // Counts down without letting the unsigned index wrap: with two modifiers it visits 1, then 0.
  for (size_t i = modifiers.size(); i-- > 0;) step(codes[i], modifiers[i], false);
  if (first_error) return Err(*first_error);
  return {};
}

DictationTrace stamp_injection(DictationTrace trace, InjectionOutcome outcome, uint64_t inject_ms) {
  trace.outcome = outcome.outcome();
  // Cleared first so that a cause already in the trace does not survive an outcome that is not a
  // fallback.
  trace.clipboard_fallback_cause = std::nullopt;
  if (auto* fb = std::get_if<InjectionOutcome::ClipboardFallback>(&outcome.value))
    trace.clipboard_fallback_cause = fb->cause;
  trace.timings_ms.inject = inject_ms;
  // An e2e of 900 with an inject time of 320 becomes 1220; without an earlier e2e it becomes 320.
  // Stamping the same trace twice would add the time twice.
  trace.timings_ms.e2e = trace.timings_ms.e2e ? *trace.timings_ms.e2e + inject_ms : inject_ms;
  if (auto* failed = std::get_if<InjectionOutcome::Failed>(&outcome.value)) {
    // A stage or report already recorded by an earlier failure is kept, so the injection error
    // does not hide it.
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
