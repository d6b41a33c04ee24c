// The local clean-up prewarm: builds (or finds) the local clean-up runtime for the
// model in force and starts its model server, so the first dictation that cleans up
// locally does not wait for it. Fail-open: every failure is a warning and the next
// dictation builds or starts the runtime again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/base/runtime.h"
#include "core/config/enums.h"
#include "core/pipeline_runner/cleanup_services.h"

namespace dravo::pipeline_runner {

// The runtime as the prewarm sees it: starting and loading its model server.
class PrewarmableCleanupRuntime {
 public:
  virtual ~PrewarmableCleanupRuntime() = default;
  virtual rt::Task<Status<LocalRuntimeFailure>> ensure_ready() = 0;
};

// The application's lazily built runtime slot (blocking; runs on the blocking pool).
using LocalRuntimeSlot =
    std::function<Result<std::shared_ptr<PrewarmableCleanupRuntime>, LocalRuntimeFailure>(const std::string& model_id)>;

// The prewarm's body, for awaiting: resolves the model in force for `configured`,
// builds the runtime on the blocking pool and awaits its readiness.
rt::Task<void> local_cleanup_prewarm(std::optional<config::LocalCleanupSize> configured, LocalRuntimeSlot slot,
                                     rt::Handle runtime);
// Detached on `runtime`; nothing waits for it and nothing cancels it.
void spawn_local_cleanup_prewarm(std::optional<config::LocalCleanupSize> configured, LocalRuntimeSlot slot,
                                 rt::Handle runtime);

}  // namespace dravo::pipeline_runner
