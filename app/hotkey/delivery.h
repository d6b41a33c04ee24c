// What dictation control does around the delivery of text: the steps after a delivery
// attempt (paste check, first-dictation marker, the notice for a text that did not
// paste), the report for a delivered dictation whose history record was lost, and the
// provider routes of the cloud clean-up stage.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/base/time.h"
#include "core/config/enums.h"
#include "core/hotkey/neighbours.h"
#include "core/pipeline_runner/reports/trace.h"

namespace dravo::pipeline_runner {
class PasteCheckState;
}

namespace dravo::app::hotkey {

// The injection outcome by its three kinds; the application maps the injector's.
struct DeliveryPasted {};
struct DeliveryOnClipboard {
  std::string reason;
  // Why the text was left on the clipboard; every producer sets it.
  pipeline_runner::ClipboardFallbackCause cause = pipeline_runner::ClipboardFallbackCause::PasteKeystrokeFailed;
};
struct DeliveryFailed {
  std::string message;
};
using DeliveryOutcome = std::variant<DeliveryPasted, DeliveryOnClipboard, DeliveryFailed>;

struct DeliveryContext {
  // Empty when the paste-check state is not available.
  std::function<void(const DeliveryOutcome&, uint64_t now_unix_ms)> record_paste_check;
  // Empty when the settings state is not available.
  std::function<Status<std::string>()> clear_first_dictation_pending;
  std::function<void()> publish_attention;
  std::shared_ptr<dravo::hotkey::Notifier> notifier;
  std::function<uint64_t()> unix_ms = [] { return unix_ms_now(); };
};

// The notice for an outcome that did not paste; nothing for a pasted one.
std::optional<dravo::hotkey::Notice> delivery_notice(const DeliveryOutcome& outcome, const std::string& trace_id,
                                                     bool in_history);
void note_delivery(const DeliveryContext& ctx, const DeliveryOutcome& outcome, const std::string& trace_id,
                   bool in_history);

// The `record_paste_check` step that keeps the run's paste-check state.
std::function<void(const DeliveryOutcome&, uint64_t now_unix_ms)> paste_check_recorder(
    std::shared_ptr<pipeline_runner::PasteCheckState> state);

void notify_history_not_saved(const std::string& trace_id, const pipeline_runner::DictationTrace& trace,
                              const std::string& error);

// One provider attempt of the cloud clean-up stage.
struct CloudCleanupRoute {
  std::string provider_id;  // "openrouter", "openai", "anthropic"
  std::string model_id;
  std::string api_base;
  uint8_t provider_index = 0;
  std::shared_ptr<void> shared;  // the handle the pipeline passes in
  std::pair<double, double> price;
  std::vector<std::string> texts;
  std::optional<std::string> text;
};

struct CloudCleanupStage {
  std::vector<CloudCleanupRoute> routes;  // primary first, then an optional fallback
  std::vector<std::string> texts;
  std::optional<std::string> text;
  uint8_t mode = 0;
};

struct CleanupRouteSettings {
  config::CleanupProvider primary_provider = config::CleanupProvider::OpenAi;
  std::string primary_model;
  std::optional<config::CleanupProvider> fallback_provider;
  std::optional<std::string> fallback_model;
};

using PricingFor = std::function<std::pair<double, double>(uint8_t provider_index, const std::string& model_id)>;

CloudCleanupStage build_cloud_cleanup_stage(const CleanupRouteSettings& settings, std::shared_ptr<void> shared,
                                            const PricingFor& pricing, std::vector<std::string> texts,
                                            std::optional<std::string> text, uint8_t mode);

}  // namespace dravo::app::hotkey
