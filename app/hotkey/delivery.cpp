/*
 * Turns the outcome of a delivery attempt into its follow-up steps, reports a dictation whose
 * history record was lost, and lays out the provider routes for cloud clean-up. A DeliveryOutcome
 * runs through note_delivery, which calls the hooks of a DeliveryContext in a fixed order and ends
 * with the notice that delivery_notice builds. The recorder hook can come from
 * paste_check_recorder, which translates the outcome into the pipeline's own variant. No state is
 * kept here: what lasts lives behind the context's callbacks and shared pointers.
 */
#include "app/hotkey/delivery.h"

#include <fmt/format.h>

#include <cctype>

#include "core/base/log.h"
#include "core/llm/registry.h"
#include "core/pipeline_runner/delivery/x11/paste_check.h"
#include "core/pipeline_runner/reports/redact.h"

namespace dravo::app::hotkey {

namespace {
constexpr std::string_view kTarget = "dravo_app::hotkey";

// True for an empty string too. The bytes are read as unsigned char because std::isspace is
// undefined for negative values, which a plain char can give for UTF-8 text.
bool blank(const std::string& s) {
  for (unsigned char c : s)
    if (!std::isspace(c)) return false;
  return true;
}
}  // namespace

std::optional<dravo::hotkey::Notice> delivery_notice(const DeliveryOutcome& outcome, const std::string& trace_id,
                                                     bool in_history) {
  namespace click = dravo::hotkey::click;
  if (const auto* clip = std::get_if<DeliveryOnClipboard>(&outcome))
    return dravo::hotkey::Notice{
        trace_id, "Dravo: copied to clipboard",
        fmt::format("Couldn't paste automatically ({}). Your dictation is on the clipboard, so paste it yourself.",
                    clip->reason),
        click::kSettingsDevices, "injection-outcome"};
  if (const auto* failed = std::get_if<DeliveryFailed>(&outcome))
    return dravo::hotkey::Notice{trace_id, "Dravo: delivery failed",
                                 fmt::format("Couldn't deliver your dictation ({}). {}", failed->message,
                                             in_history ? "It's still in your history, so you can copy it from there."
                                                        : "Dravo will try to save it to your history."),
                                 click::kDictationHistory, "injection-outcome"};
  return std::nullopt;
}

// Hooks left empty are skipped, but the notifier must be set for an outcome that did not paste,
// and unix_ms whenever a recorder is.
void note_delivery(const DeliveryContext& ctx, const DeliveryOutcome& outcome, const std::string& trace_id,
                   bool in_history) {
  if (ctx.record_paste_check) ctx.record_paste_check(outcome, ctx.unix_ms());
  const bool pasted = std::holds_alternative<DeliveryPasted>(outcome);
  // Only a paste clears the marker. A failed clearing is logged and goes no further, so the
  // publishing below still runs.
  if (pasted && ctx.clear_first_dictation_pending) {
    if (auto cleared = ctx.clear_first_dictation_pending(); !cleared)
      log::warn(kTarget, "could not clear the first-dictation row", {{"error", cleared.error()}});
  }
  // Comes after the recording and the clearing, so a publisher that reads those states finds them
  // up to date.
  if (ctx.publish_attention) ctx.publish_attention();
  if (auto notice = delivery_notice(outcome, trace_id, in_history)) ctx.notifier->emit_notification(*notice);
}

std::function<void(const DeliveryOutcome&, uint64_t)> paste_check_recorder(
    std::shared_ptr<pipeline_runner::PasteCheckState> state) {
  namespace pr = pipeline_runner;
  // The closure shares ownership of the state, so it stays alive as long as any copy of the
  // recorder.
  return [state = std::move(state)](const DeliveryOutcome& outcome, uint64_t now_unix_ms) {
    // Failed is the starting value and stays when neither branch below matches, so a
    // DeliveryFailed is recorded without its message.
    pr::InjectionOutcome as_injection{pr::InjectionOutcome::Failed{}};
    if (std::holds_alternative<DeliveryPasted>(outcome)) as_injection = {pr::InjectionOutcome::Pasted{}};
    else if (const auto* clip = std::get_if<DeliveryOnClipboard>(&outcome))
      as_injection = {pr::InjectionOutcome::ClipboardFallback{clip->cause, clip->reason}};
    state->record(as_injection, now_unix_ms);
  };
}

void notify_history_not_saved(const std::string& trace_id, const pipeline_runner::DictationTrace& trace,
                              const std::string& error) {
  constexpr std::string_view kMessage =
      "dictation delivered, but its local-history record could not be persisted (docs/rules/architecture.md "
      "\u00a72 -- delivery unaffected, this is a report-bug-worthy gap, not a failed dictation)";
  // Redacted before either log call, since an error text can carry a file path with the user's
  // name in it.
  const std::string redacted = pipeline_runner::redact_path_segments(error);
  const std::string& model = trace.engine.asr_model;
  // The asr_model field is left out, not logged as a placeholder, when the trace has no model name
  // or has "unknown".
  if (!model.empty() && model != "unknown")
    log::error(kTarget, kMessage,
               {{"trace_id", trace_id},
                {"stage", "history"},
                {"error", redacted},
                {"asr", trace.engine.asr},
                {"asr_model", model},
                {"os", "linux"}});
  else
    log::error(kTarget, kMessage,
               {{"trace_id", trace_id},
                {"stage", "history"},
                {"error", redacted},
                {"asr", trace.engine.asr},
                {"os", "linux"}});
}

CloudCleanupStage build_cloud_cleanup_stage(const CleanupRouteSettings& settings, std::shared_ptr<void> shared,
                                            const PricingFor& pricing, std::vector<std::string> texts,
                                            std::optional<std::string> text, uint8_t mode) {
  // texts and text are copied here, not moved, because route() copies them again into each route.
  CloudCleanupStage stage{{}, texts, text, mode};
  auto route = [&](config::CleanupProvider provider, const std::string& model) {
    // The same number goes into the route and into the price lookup, so a price always belongs to
    // the provider index stored beside it.
    const auto index = static_cast<uint8_t>(provider);
    stage.routes.push_back(CloudCleanupRoute{std::string(llm::cloud_provider(provider).id), model,
                                             llm::cloud_base_url(provider), index, shared, pricing(index, model), texts,
                                             text});
  };
  route(settings.primary_provider, settings.primary_model);
  // A fallback needs both a provider and a model that is not blank: a model of three spaces leaves
  // the primary route alone. The optional is tested before blank() dereferences it.
  if (settings.fallback_provider && settings.fallback_model && !blank(*settings.fallback_model))
    route(*settings.fallback_provider, *settings.fallback_model);
  return stage;
}

}  // namespace dravo::app::hotkey
