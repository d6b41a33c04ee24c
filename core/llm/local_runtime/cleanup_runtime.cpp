/*
 * Cleans up dictated text through a local model server, waiting first until the supervisor reports
 * that server ready. Warm-up and cleanup share one guarded wait; cleanup then turns the endpoint
 * it gets into a provider for a single gateway call. Failures of the wait, the request or the
 * answer are counted in the shared counters before they go back to the caller. The status joins a
 * supervisor snapshot with those counters.
 */
#include "core/llm/local_runtime/cleanup_runtime.h"

#include <limits>

#include "core/base/log.h"

namespace dravo::llm {
namespace {

constexpr uint32_t kMaxTokens = 900;
// Compared with the gateway's error text character by character; if the two differ, an answer
// without text is counted as RequestFailed instead of EmptyOutput.
constexpr std::string_view kNoText = "provider response had no text content";

// Counts a readiness wait that its caller dropped after the wait's own deadline while
// a start was still running: the dictation gave up on that start.
struct AbandonedWait {
  std::chrono::steady_clock::time_point deadline;
  // Shared ownership keeps the supervisor reachable while the destructor runs, even if the dropped
  // wait held the last other reference.
  std::shared_ptr<SidecarCleanupRuntime> runtime;
  std::function<void(const LocalRuntimeError&)> count;
  bool armed = true;
  // Dropping a suspended coroutine destroys its locals with armed still true, and that is how an
  // abandoned wait is noticed. A wait that came back has cleared the flag first.
  ~AbandonedWait() {
    if (!armed || runtime->supervisor()->now() < deadline) return;
    if (!runtime->supervisor()->snapshot().start_in_flight) return;
    count(LocalRuntimeError::of(LocalRuntimeFailure::ReadyTimeout,
                                "the dictation stopped waiting for the local model server to start"));
  }
};

}  // namespace

// Twice the budget plus two seconds, held at the maximum instead of wrapping. A budget of 1500
// gives 3000, then 5000 ms, and two further seconds are passed on separately.
WaitBudget cleanup_wait_budget(uint64_t budget_ms) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t doubled = budget_ms > kMax / 2 ? kMax : budget_ms * 2;
  const uint64_t w = doubled > kMax - 2000 ? kMax : doubled + 2000;
  return WaitBudget::millis_plus(w, std::chrono::seconds(2));
}

SidecarCleanupRuntime::SidecarCleanupRuntime(LaunchPlan plan, BackendProbe probe,
                                             std::shared_ptr<const LlmGateway> gateway,
                                             std::shared_ptr<SidecarSupervisor> supervisor)
    : plan_(std::move(plan)),
      probe_(std::move(probe)),
      gateway_(std::move(gateway)),
      supervisor_(std::move(supervisor)) {
  // Reads the members, not the parameters, which have already been moved from at this point.
  counters_.model_id = plan_.alias;
  counters_.backend = std::string(backend_name(probe_.backend));
}

std::shared_ptr<SidecarCleanupRuntime> SidecarCleanupRuntime::create(LaunchPlan plan, BackendProbe probe,
                                                                     std::shared_ptr<const LlmGateway> gateway,
                                                                     std::shared_ptr<SidecarSupervisor> supervisor) {
  // The coroutines call shared_from_this, which throws unless a shared_ptr already owns the
  // object.
  return std::shared_ptr<SidecarCleanupRuntime>(
      new SidecarCleanupRuntime(std::move(plan), std::move(probe), std::move(gateway), std::move(supervisor)));
}

void SidecarCleanupRuntime::count(const LocalRuntimeError& error, const std::optional<std::string>& trace_id,
                                  std::optional<std::string> logged_detail) {
  if (!logged_detail) {
    count_failure(counters_, error, trace_id);
    return;
  }
  // Only this copy carries the replaced detail; the caller's error keeps its full text.
  LocalRuntimeError logged = error;
  logged.detail = std::move(*logged_detail);
  count_failure(counters_, logged, trace_id);
}

rt::Task<LocalResult<ReadyEndpoint>> SidecarCleanupRuntime::guarded_wait(WaitBudget budget,
                                                                         std::optional<std::string> trace_id) {
  auto self = shared_from_this();
  // The deadline comes from the supervisor's clock, the same one the guard's destructor compares
  // it with.
  AbandonedWait guard{deadline_after(supervisor_->now(), budget), self,
                      [self, trace_id](const LocalRuntimeError& e) { self->count(e, trace_id); }};
  auto wait = supervisor_->await_ready(plan_, 0, budget);
  auto result = co_await std::move(wait);
  // Cleared for a failed wait as well: the callers count that error themselves, and an armed guard
  // could count it a second time.
  guard.armed = false;
  co_return result;
}

rt::Task<LocalResult<void>> SidecarCleanupRuntime::ensure_ready() {
  auto self = shared_from_this();
  auto wait = guarded_wait(WaitBudget::of(kEnsureReadyBudget), std::nullopt);
  auto ready = co_await std::move(wait);
  if (!ready) {
    count(ready.error(), std::nullopt);
    co_return Err(std::move(ready.error()));
  }
  co_return LocalResult<void>{};
}

rt::Task<LocalResult<LlmCompletion>> SidecarCleanupRuntime::cleanup(std::string text, LocalCleanupRequest request) {
  auto self = shared_from_this();
  auto wait = guarded_wait(cleanup_wait_budget(request.budget_ms), request.trace_id);
  auto ready = co_await std::move(wait);
  if (!ready) {
    count(ready.error(), request.trace_id);
    co_return Err(std::move(ready.error()));
  }
  // The lease rides in the endpoint: held until this call returns.
  const ReadyEndpoint endpoint = std::move(*ready);
  CleanupRequest call;
  call.provider.id = "local";
  call.provider.model = endpoint.model;
  call.provider.base_url = endpoint.base_url;
  call.provider.key_source = KeyEphemeral{endpoint.api_key};
  call.provider.max_tokens = kMaxTokens;
  // The request itself gets the plain budget, not the longer one used for the wait.
  call.provider.timeout_ms = request.budget_ms;
  call.provider.provider_reasoning = true;
  call.provider.openai_compatible = false;
  call.vocabulary = std::move(request.vocabulary);
  call.custom_prompt = std::move(request.custom_prompt);
  call.prompt_version = request.prompt_version;
  auto exchange = gateway_->cleanup(std::move(text), std::move(call));
  auto answer = co_await std::move(exchange);
  if (!answer) {
    const GatewayError& e = answer.error();
    // Both the kind and the exact text must match; any other gateway error is a failed request.
    const LocalRuntimeFailure reason = e.kind() == GatewayError::Kind::Parse && e.text() == kNoText
                                           ? LocalRuntimeFailure::EmptyOutput
                                           : LocalRuntimeFailure::RequestFailed;
    LocalRuntimeError failure = LocalRuntimeError::of(reason, e.to_string());
    // The sentence may quote the server's body (the dictation): the log gets the code.
    count(failure, request.trace_id, e.content_free());
    // Awaited before the error is returned, so the health check is over when the caller sees the
    // failure. A failed wait or a blank answer does not lead here.
    auto check = supervisor_->invalidate_if_unhealthy();
    co_await std::move(check);
    co_return Err(std::move(failure));
  }
  // A successful exchange can still hold only blank text, which counts as a failure so that the
  // caller does not take it for a cleaned dictation.
  if (is_blank(answer->text)) {
    LocalRuntimeError failure =
        LocalRuntimeError::of(LocalRuntimeFailure::EmptyOutput, "the local model returned an empty response");
    count(failure, request.trace_id);
    co_return Err(std::move(failure));
  }
  co_return std::move(*answer);
}

void SidecarCleanupRuntime::shutdown() { supervisor_->shutdown(); }

LocalRuntimeStatus SidecarCleanupRuntime::status() const {
  // Phase, disable reason and orphan guard come from this one snapshot, so they belong to the same
  // moment.
  const SupervisorSnapshot s = supervisor_->snapshot();
  LocalRuntimeStatus out;
  out.model = plan_.alias;
  out.device = probe_.device;
  out.disable_reason = s.disable_reason;
  out.orphan_guard = s.orphan_guard.value_or(OrphanGuard{"no active sidecar", 0, 1});
  out.failures = counters_.failures.load();
  {
    // The mutex covers the copy of the last failure, while the number is loaded before it; a
    // failure counted in between may show in one and not in the other.
    std::lock_guard lock(counters_.last_failure_mu);
    out.last_failure = counters_.last_failure;
  }
  out.phase = s.phase;
  out.backend = static_cast<uint8_t>(probe_.backend);
  return out;
}

std::optional<asr::ModelPlacement> SidecarCleanupRuntime::placement() const { return supervisor_->placement(); }

}  // namespace dravo::llm
