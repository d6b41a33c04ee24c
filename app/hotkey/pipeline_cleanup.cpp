// The clean-up stage of one run, by its effective mode.
#include <utility>

#include "app/hotkey/pipeline.h"
#include "app/state/own_server.h"
#include "core/config/key_store.h"
#include "core/llm/own_server.h"
#include "core/llm/registry.h"

namespace dravo::app::hotkey {
namespace {

namespace pr = dravo::pipeline_runner;
using Stage = std::shared_ptr<const pr::CleanupStage>;

// Remote routes always send this version; a Markdown capture is cleaned locally.
constexpr llm::PromptVersion kRemotePrompt = llm::PromptVersion::CleanupV3;

// Only the provider is moved in; the vocabulary and the custom prompt are copied, because `c`
// still belongs to the run and `hosted_stage` may build two requests from it.
llm::CleanupRequest request_for(const CleanupSettings& c, llm::ProviderConfig provider, llm::Prices prices) {
  return llm::CleanupRequest{std::move(provider), c.cleanup_vocabulary, c.custom_prompt,
                             prices.first,        prices.second,        kRemotePrompt};
}

// Fills the primary and fallback requests even when `enabled` is false: the flag travels to the
// stage separately, so a disabled stage still carries its routes.
Stage hosted_stage(const PipelineRun& run, uint64_t budget_ms, bool enabled) {
  const CleanupSettings& c = run.cleanup;
  const CleanupRouteSettings routes{c.primary_provider, c.primary_model, c.fallback_provider, c.fallback_model};
  const PricingFor pricing = [](uint8_t index, const std::string& model) {
    return llm::pricing_for(static_cast<config::CleanupProvider>(index), model);
  };
  // Both must hold: a marked capture with the setting off gives 0, as does the setting without a
  // mark.
  const uint8_t markdown = run.markdown_mark && run.markdown_setting ? 1 : 0;
  const CloudCleanupStage cloud =
      build_cloud_cleanup_stage(routes, nullptr, pricing, c.cleanup_vocabulary, c.custom_prompt, markdown);
  std::optional<llm::CleanupRequest> primary, fallback;
  // Route 0 becomes the primary and route 1 the fallback, and later routes are ignored. With one
  // route the fallback stays empty; with none, both do.
  for (size_t i = 0; i < cloud.routes.size() && i < 2; ++i) {
    const CloudCleanupRoute& route = cloud.routes[i];
    const auto provider = static_cast<config::CleanupProvider>(route.provider_index);
    (i == 0 ? primary : fallback) =
        request_for(c, llm::cloud_provider_config(provider, route.model_id, budget_ms), route.price);
  }
  return std::make_shared<pr::LlmCleanupStage>(std::move(primary), std::move(fallback), enabled, run.shared.gateway);
}

// `run` is a reference that is read again after the wait, so the caller must keep the run alive
// until this task ends.
rt::Task<Stage> local_stage(const PipelineRun& run, uint64_t budget_ms) {
  const CleanupSettings& c = run.cleanup;
  const std::string model(c.local_model.model.id);
  // Building the runtime goes to the blocking pool so the coroutine's thread is not held. The job
  // captures its own handle and a copy of the model name, not `run`.
  auto build = rt::spawn_blocking([lazy = run.shared.local_cleanup, model] { return lazy->get_or_build(model); });
  auto waited = build.wait();
  auto joined = co_await std::move(waited);

  // The starting value is also the answer when the job yields no result or gives an unknown reason
  // code; the branches below only replace it.
  pr::LocalCleanupStage::State state = pr::LocalCleanupStage::Unavailable{model, pr::LocalRuntimeFailure::SpawnFailed};
  if (joined && *joined) {
    state = pr::LocalCleanupStage::Ready{
        c.cleanup_vocabulary, c.custom_prompt, std::move(**joined), budget_ms,
        local_setting_byte(c.local_model, run.mode, run.markdown_mark, run.markdown_setting)};
  } else if (joined) {
    // A code the runtime does not know counts as a failed start.
    if (auto reason = pr::local_failure_from_reason_code(joined->error())) {
      // A missing model gets a state of its own, apart from the other failures, which keep their
      // reason.
      if (*reason == pr::LocalRuntimeFailure::ModelMissing) state = pr::LocalCleanupStage::ModelArriving{model};
      else state = pr::LocalCleanupStage::Unavailable{model, *reason};
    }
  }
  co_return std::make_shared<pr::LocalCleanupStage>(std::move(state));
}

// The saved server and its key, read afresh on the blocking pool. A key that cannot be
// read keeps the server as the primary, so the call fails without a request and the
// attempt says why.
rt::Task<Stage> own_server_stage(const PipelineRun& run, uint64_t budget_ms) {
  // An empty result means there is no settings state or no saved server. Without a key store the
  // server is still returned, with the unreadable marker in place of a key.
  auto read = rt::spawn_blocking([app = run.shared.app, keys = run.shared.keys]() -> std::optional<SavedOwnServer> {
    if (!app) return std::nullopt;
    if (!keys) {
      std::optional<config::OwnServerConfig> server = app->config().own_server;
      if (!server) return std::nullopt;
      return SavedOwnServer{std::move(*server), llm::OwnServerUnreadable{}};
    }
    return saved_own_server(*app, *keys);
  });
  auto waited = read.wait();
  auto joined = co_await std::move(waited);
  std::optional<llm::CleanupRequest> primary;
  if (joined && *joined) {
    SavedOwnServer& own = **joined;
    // Own-server requests carry zero prices, and this stage never has a fallback. If nothing was
    // read, `primary` stays empty.
    primary = request_for(
        run.cleanup,
        llm::provider_config(own.server.base_url(), own.server.model(), std::move(own.key), budget_ms, std::nullopt),
        {0, 0});
  }
  co_return std::make_shared<pr::LlmCleanupStage>(std::move(primary), std::nullopt, true, run.shared.gateway);
}

}  // namespace

// `capture_failed` matters only to the Local branch; the other modes build the same stage either
// way.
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
    case config::CleanupMode::Cloud: co_return hosted_stage(run, budget_ms, true);
    case config::CleanupMode::Off: break;
  }
  // Off lands here and still returns a stage, a disabled one, so the caller gets an object and not
  // null.
  co_return hosted_stage(run, budget_ms, false);
}

}  // namespace dravo::app::hotkey
