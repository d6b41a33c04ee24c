/*
 * Adapts the core local model runtime to the interfaces that the hotkey and pipeline code call.
 * The planner's LaunchPlan goes to the builder together with the supervisor, and the builder
 * returns an adapter that forwards clean-up calls to the core runtime and translates requests,
 * replies and failures. The supervisor must come from make_local_supervisor, because the builder
 * reaches through it to the core one.
 */
#include "app/services/local_server.h"

#include "core/llm/chat_gateway.h"
#include "core/llm/local_runtime/runtime_lookup.h"

namespace dravo::app::services {
namespace {

namespace pr = pipeline_runner;

// No value stays no value and never becomes zero; 90 s becomes 90,000,000,000 ns.
std::optional<std::chrono::nanoseconds> as_nanos(std::optional<std::chrono::seconds> s) {
  if (!s) return std::nullopt;
  return std::chrono::nanoseconds(*s);
}

}  // namespace

void LocalServerSupervisor::set_idle_timeout(std::optional<std::chrono::seconds> idle) {
  core_->set_idle_timeout(as_nanos(idle));
}

rt::Task<Result<pr::CleanupReply, pr::LocalRuntimeFailure>> LocalCleanupAdapter::cleanup(
    std::string text, pr::LocalCleanupRequest request) {
  // The coroutine frame keeps its own reference, so the runtime survives the suspension even if
  // the adapter is destroyed meanwhile. Nothing below this line reads a member.
  auto runtime = runtime_;
  llm::LocalCleanupRequest call;
  call.vocabulary = std::move(request.protected_terms);
  call.custom_prompt = std::move(request.extra_instructions);
  call.trace_id = std::move(request.trace_id);
  call.budget_ms = request.budget_ms;
  // Converted by number, so the callers' setting values must keep the numbering of
  // llm::PromptVersion.
  call.prompt_version = static_cast<llm::PromptVersion>(request.setting);
  auto cleaned = runtime->cleanup(std::move(text), std::move(call));
  auto answer = co_await std::move(cleaned);
  if (!answer) co_return Err(answer.error().reason);
  co_return pr::CleanupReply{std::move(answer->text),
                             std::move(answer->model),
                             answer->tokens_in,
                             answer->tokens_out,
                             answer->cost_usd,
                             answer->latency_ms,
                             std::move(answer->prompt_version)};
}

pr::LocalRuntimeStatus LocalCleanupAdapter::status() const { return {runtime_->status().model}; }

hotkey::CleanupRuntimeStatus LocalCleanupAdapter::runtime_status() const {
  return {runtime_->plan().alias, std::string(llm::backend_name(runtime_->probe().backend))};
}

rt::Task<Status<pr::LocalRuntimeFailure>> LocalCleanupAdapter::ensure_ready() {
  auto runtime = runtime_;
  auto ready = runtime->ensure_ready();
  auto done = co_await std::move(ready);
  if (!done) co_return Err(done.error().reason);
  co_return Status<pr::LocalRuntimeFailure>{};
}

std::shared_ptr<hotkey::SidecarSupervisor> make_local_supervisor(const std::filesystem::path& state_dir,
                                                                 std::optional<std::chrono::seconds> idle,
                                                                 std::shared_ptr<dravo::OrphanGauge> orphans) {
  auto core = llm::SidecarSupervisor::create(state_dir, as_nanos(idle));
  // A null gauge leaves the core supervisor as it was created.
  if (orphans) core->set_orphans(std::move(orphans));
  return std::make_shared<LocalServerSupervisor>(std::move(core));
}

hotkey::LaunchPlanner make_launch_planner() {
  return [](const std::string& model_id) -> Result<hotkey::LaunchPlan, std::string> {
    const llm::LocalModelSpec* spec = llm::find_local_model(model_id);
    if (!spec) return Err(std::string(llm::reason_code(llm::LocalRuntimeFailure::ModelMissing)));
    auto planned = llm::RuntimeLocator::process().launch_plan_for(*spec, 0);
    if (!planned) return Err(std::string(llm::reason_code(planned.error().reason)));
    return hotkey::LaunchPlan{model_id, std::move(*planned)};
  };
}

hotkey::RuntimeBuilder make_runtime_builder() {
  // One gateway is shared by every runtime this builder makes.
  auto gateway = std::make_shared<const llm::ChatGateway>();
  return [gateway](const hotkey::LaunchPlan& plan, const std::shared_ptr<hotkey::SidecarSupervisor>& owner)
             -> std::shared_ptr<hotkey::SidecarCleanupRuntime> {
    // The core supervisor is reached through LocalServerSupervisor::core(). A null owner, another
    // supervisor type or a plan without its planned part gives a null runtime, which the caller
    // must handle.
    auto* local = dynamic_cast<LocalServerSupervisor*>(owner.get());
    if (!local || !plan.planned) return nullptr;
    auto runtime = llm::SidecarCleanupRuntime::create(plan.planned->plan, plan.planned->probe, gateway, local->core());
    // The adapter also holds the owner, since supervisor() hands out a reference to it.
    return std::make_shared<LocalCleanupAdapter>(std::move(runtime), owner);
  };
}

}  // namespace dravo::app::services
