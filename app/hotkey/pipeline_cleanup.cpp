// The clean-up stage of one run, by its effective mode.
#include <utility>

#include "app/hotkey/pipeline.h"
#include "core/config/key_store.h"

namespace dravo::app::hotkey {
namespace {

namespace pr = dravo::pipeline_runner;
using Stage = std::shared_ptr<const pr::CleanupStage>;

Stage hosted_stage(const PipelineRun& run, uint64_t budget_ms, bool enabled) {
  const CleanupSettings& c = run.cleanup;
  const CleanupRouteSettings routes{c.primary_provider, c.primary_model, c.fallback_provider, c.fallback_model};
  // The routes' prices do not travel in a provider configuration.
  const PricingFor no_pricing = [](uint8_t, const std::string&) { return std::pair<double, double>(0.0, 0.0); };
  const uint8_t markdown = run.markdown_mark && run.markdown_setting ? 1 : 0;
  const CloudCleanupStage cloud =
      build_cloud_cleanup_stage(routes, nullptr, no_pricing, c.cleanup_vocabulary, c.custom_prompt, markdown);
  std::optional<pr::ProviderConfig> primary, fallback;
  for (size_t i = 0; i < cloud.routes.size() && i < 2; ++i) {
    const CloudCleanupRoute& route = cloud.routes[i];
    (i == 0 ? primary : fallback) =
        pr::ProviderConfig{route.provider_id, route.model_id, std::string(), std::nullopt, std::nullopt, budget_ms};
  }
  return std::make_shared<pr::LlmCleanupStage>(std::move(primary), std::move(fallback), enabled, run.shared.gateway);
}

rt::Task<Stage> local_stage(const PipelineRun& run, uint64_t budget_ms) {
  const CleanupSettings& c = run.cleanup;
  const std::string model(c.local_model.model.id);
  auto build = rt::spawn_blocking([lazy = run.shared.local_cleanup, model] { return lazy->get_or_build(model); });
  auto waited = build.wait();
  auto joined = co_await std::move(waited);

  pr::LocalCleanupStage::State state = pr::LocalCleanupStage::Unavailable{model, pr::LocalRuntimeFailure::SpawnFailed};
  if (joined && *joined) {
    state = pr::LocalCleanupStage::Ready{
        c.cleanup_vocabulary, c.custom_prompt, std::move(**joined), budget_ms,
        local_setting_byte(c.local_model, run.mode, run.markdown_mark, run.markdown_setting)};
  } else if (joined) {
    // A code the runtime does not know counts as a failed start.
    if (auto reason = pr::local_failure_from_reason_code(joined->error())) {
      if (*reason == pr::LocalRuntimeFailure::ModelMissing)
        state = pr::LocalCleanupStage::ModelArriving{model};
      else
        state = pr::LocalCleanupStage::Unavailable{model, *reason};
    }
  }
  co_return std::make_shared<pr::LocalCleanupStage>(std::move(state));
}

struct SavedOwnServer {
  config::OwnServerConfig settings;
  std::optional<std::string> key;
};

rt::Task<Stage> own_server_stage(const PipelineRun& run, uint64_t budget_ms) {
  auto read = rt::spawn_blocking([app = run.shared.app, keys = run.shared.keys]() -> std::optional<SavedOwnServer> {
    std::optional<config::OwnServerConfig> saved = app->config().own_server;
    if (!saved) return std::nullopt;
    auto key = keys->get(config::KeyProvider::OwnServer);
    if (!key) return std::nullopt;
    return SavedOwnServer{std::move(*saved), std::move(*key)};
  });
  auto waited = read.wait();
  auto joined = co_await std::move(waited);
  std::optional<pr::ProviderConfig> primary;
  if (joined && *joined) {
    const SavedOwnServer& own = **joined;
    primary = pr::ProviderConfig{"own_server",
                                 own.settings.model(),
                                 own.settings.base_url(),
                                 own.settings.context_tokens(),
                                 own.key,
                                 budget_ms};
  }
  co_return std::make_shared<pr::LlmCleanupStage>(std::move(primary), std::nullopt, true, run.shared.gateway);
}

}  // namespace

rt::Task<Stage> build_cleanup_stage(const PipelineRun& run, config::CleanupMode effective, uint64_t budget_ms,
                                    bool capture_failed) {
  switch (effective) {
    case config::CleanupMode::Local: {
      // The capture-failure shortcut never runs a stage: nothing to build.
      if (capture_failed) co_return hosted_stage(run, budget_ms, false);
      auto local = local_stage(run, budget_ms);
      co_return co_await std::move(local);
    }
    case config::CleanupMode::OwnServer: {
      auto own = own_server_stage(run, budget_ms);
      co_return co_await std::move(own);
    }
    case config::CleanupMode::Cloud:
      co_return hosted_stage(run, budget_ms, true);
    case config::CleanupMode::Off:
      break;
  }
  co_return hosted_stage(run, budget_ms, false);
}

}  // namespace dravo::app::hotkey
