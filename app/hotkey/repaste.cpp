/*
 * A press runs the closure from repaste_handler, which passes run_repaste to ctx.spawn_blocking
 * when that is set and otherwise runs it in place. run_repaste gathers the state, the wipe flag
 * and the combo, and repaste_once picks the text and injects it. Once an injection has been tried,
 * even one that failed, its outcome is logged, a usage signal is recorded and the delivery is
 * noted under the dictation's trace id.
 */
#include "app/hotkey/repaste.h"

#include "app/hotkey/pipeline.h"
#include "app/state/app_state.h"
#include "core/base/log.h"
#include "core/pipeline_runner/delivery/x11/text_injector.h"
#include "core/pipeline_runner/reports/signals.h"

namespace dravo::app::hotkey {
namespace {

constexpr std::string_view kTarget = "dravo_app::hotkey";

// The closing std::get throws for an alternative that is neither tested above it nor
// DeliveryFailed, so a new outcome needs its own branch here.
std::string outcome_text(const DeliveryOutcome& outcome) {
  if (std::holds_alternative<DeliveryPasted>(outcome)) return "pasted";
  if (auto* c = std::get_if<DeliveryOnClipboard>(&outcome)) return "clipboard: " + c->reason;
  return "failed: " + std::get<DeliveryFailed>(outcome).message;
}

}  // namespace

std::optional<Repasted> repaste_once(pipeline_runner::TraceStore& history, const TextInjectFn& inject,
                                     config::PasteCombo combo, bool wipe_in_progress) {
  if (wipe_in_progress) return std::nullopt;
  // Only the newest entry is asked for: if it kept no text, an older one is not pasted in its
  // place.
  auto recent = history.recent(1);
  if (!recent) {
    log::warn(kTarget, "re-paste: could not read history", {{"err", recent.error().to_string()}});
    return std::nullopt;
  }
  if (recent->empty()) return std::nullopt;
  const pipeline_runner::HistoryEntry& entry = recent->front();
  if (!entry.cleaned_text || entry.cleaned_text->empty()) return std::nullopt;
  return Repasted{inject(*entry.cleaned_text, combo), entry.trace.trace_id};
}

void run_repaste(const RepasteContext& ctx) {
  HotkeyState* state = ctx.hotkey_state ? ctx.hotkey_state() : nullptr;
  if (!state) {
    log::warn(kTarget, "re-paste: HotkeyState not available this session");
    return;
  }
  // Read once, so the gate in repaste_once and the log line chosen below agree even if the flag
  // changes meanwhile.
  bool wipe = state->remove_all_data->load();
  config::PasteCombo combo = ctx.app ? ctx.app->config().paste_combo : config::PasteCombo::Standard;
  std::optional<Repasted> done;
  if (state->history) done = repaste_once(*state->history, ctx.inject, combo, wipe);
  if (!done) {
    if (wipe) {
      log::info(kTarget, "re-paste: skipped -- \"Remove all data\" is in progress");
    } else {
      log::info(kTarget,
                "re-paste: nothing to re-paste (no dictation yet, or the most recent one retained no final text)");
    }
    return;
  }
  log::info(kTarget, "re-paste completed", {{"outcome", outcome_text(done->outcome)}, {"trace_id", done->trace_id}});
  record_usage_signal(state, pipeline_runner::UsageSignal::feature(pipeline_runner::UsageFeature::Repaste));
  note_delivery(ctx.delivery, done->outcome, done->trace_id, true);
}

TextInjectFn repaste_injection(std::shared_ptr<pipeline_runner::TextInjector> injector,
                               std::function<void()> wait_for_keys_up) {
  return [injector = std::move(injector), wait = std::move(wait_for_keys_up)](
             const std::string& text, config::PasteCombo combo) -> DeliveryOutcome {
    // Tested before the wait, so a missing injector fails at once.
    if (!injector) return DeliveryFailed{std::string(kDeliveryUnavailable)};
    if (wait) wait();
    return delivery_outcome_of(injector->inject(text, paste_combo_of(combo)));
  };
}

std::function<void()> repaste_handler(RepasteContext ctx) {
  return [ctx = std::move(ctx)] {
    if (ctx.spawn_blocking) {
      // The task takes its own copy of ctx, so it does not depend on the handler staying alive.
      ctx.spawn_blocking([ctx] { run_repaste(ctx); });
    } else {
      run_repaste(ctx);
    }
  };
}

}  // namespace dravo::app::hotkey
