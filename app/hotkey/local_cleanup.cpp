/*
 * Keeps one runtime in a mutex-guarded slot, reused while its model id matches the request and
 * otherwise planned and built anew.
 */
#include "app/hotkey/local_cleanup.h"

#include "core/base/log.h"

namespace dravo::app::hotkey {

Result<std::shared_ptr<SidecarCleanupRuntime>, std::string> LazyLocalCleanupRuntime::get_or_build(
    const std::string& model_id) {
  std::lock_guard lock(mu_);
  if (slot_ && slot_->runtime_status().model_id == model_id) return slot_;
  // Emptied before planning, so after a failed plan or build the slot holds nothing and the next
  // call tries again. Callers still holding the old runtime keep it alive.
  slot_.reset();
  auto plan = plan_(model_id);
  if (!plan) return Err(std::move(plan.error()));
  slot_ = build_(*plan, supervisor_);
  if (!slot_) return Err(std::string(pipeline_runner::reason_code(pipeline_runner::LocalRuntimeFailure::SpawnFailed)));
  log::info("dravo_app::hotkey", "local cleanup runtime constructed (first Local-mode use this session)",
            {{"backend", slot_->runtime_status().backend}, {"model", model_id}});
  return slot_;
}

std::shared_ptr<SidecarCleanupRuntime> LazyLocalCleanupRuntime::take() {
  std::lock_guard lock(mu_);
  return std::exchange(slot_, nullptr);
}

}  // namespace dravo::app::hotkey
