/*
 * Runs the prewarm as a chain in which a failed step logs one warning and ends the task, so the
 * caller gets no result to check. The chosen model id goes to the slot on the blocking pool, and
 * the runtime it yields is then awaited until ready. Two layers of result are unwrapped in turn:
 * the outer one for a job that threw, the inner one for a slot that returned a failure.
 */
#include "core/pipeline_runner/cleanup_prewarm.h"

#include "core/base/log.h"
#include "core/config/local_model_choice.h"

namespace dravo::pipeline_runner {
namespace {

constexpr std::string_view kTarget = "dravo_core::pipeline_runner";
using Built = Result<std::shared_ptr<PrewarmableCleanupRuntime>, LocalRuntimeFailure>;

}  // namespace

rt::Task<void> local_cleanup_prewarm(std::optional<config::LocalCleanupSize> configured, LocalRuntimeSlot slot,
                                     rt::Handle runtime) {
  const std::string model_id(config::cleanup_model_in_force(configured).model.id);
  // The job captures the slot and the id by value, so it holds nothing that belongs to this
  // coroutine's frame.
  auto job = runtime.spawn_blocking([slot, model_id]() -> Built { return slot(model_id); });
  auto waited = job.wait();
  auto joined = co_await std::move(waited);
  if (!joined) {
    log::warn(kTarget, "local cleanup prewarm task panicked (fail-open); the dictation path is unaffected",
              {{"join_err", joined.error().to_string()}});
    co_return;
  }
  Built built = std::move(*joined);
  if (!built) {
    log::warn(kTarget, "local cleanup is selected but its runtime could not be resolved; nothing to prewarm",
              {{"reason", reason_code(built.error())}});
    co_return;
  }
  // This shared pointer keeps the runtime alive while `ensure_ready` is suspended, whatever the
  // slot does with its own.
  std::shared_ptr<PrewarmableCleanupRuntime> held = std::move(*built);
  auto ready_task = held->ensure_ready();
  auto ready = co_await std::move(ready_task);
  if (!ready)
    log::warn(kTarget,
              "local cleanup prewarm failed; the next dictation will re-attempt and, if cleanup still fails, "
              "preserve normalized input for the delivery attempt",
              {{"reason", reason_code(ready.error())}});
}

void spawn_local_cleanup_prewarm(std::optional<config::LocalCleanupSize> configured, LocalRuntimeSlot slot,
                                 rt::Handle runtime) {
  auto task = local_cleanup_prewarm(configured, std::move(slot), runtime);
  (void)runtime.spawn(std::move(task));
}

}  // namespace dravo::pipeline_runner
