// The start sequence on "dravo-local-llm-start": from a launch plan to an installed
// server that answers /health, or to a failure every waiter receives.
#include <cmath>
#include <limits>
#include <thread>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/base/time.h"
#include "core/llm/local_runtime/runtime_lookup.h"
#include "core/llm/local_runtime/supervisor_core.h"

namespace dravo::llm {
namespace {

constexpr std::string_view kTarget = "dravo_core::llm::local_runtime::supervisor";
constexpr std::string_view kLoadTarget = "dravo_core::llm::sidecar";
constexpr std::string_view kRetiredText = "the local model server was retired before it finished starting";

using std::chrono::duration_cast;
using std::chrono::milliseconds;

bool regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// Halves away from zero, into an unsigned 32-bit count.
uint32_t round_mib(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

bool is_host_buffer(std::string_view name) {
  return name == "CPU" || name == "CPU_Mapped" || (name.size() >= 5 && name.substr(name.size() - 5) == "_Host");
}

std::string_view strip_suffix(std::string_view s, std::string_view suffix) {
  if (s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix)
    return s.substr(0, s.size() - suffix.size());
  return s;
}

bool child_gone(ChildProcess& child) {
  auto r = child.try_wait();
  return !r || r->has_value();
}

// Sleeps `d` on the given clock's behalf; the clock only decides deadlines.
void nap(std::chrono::nanoseconds d) {
  if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d);
}

// Publishes "ended without a result" unless the body published first, and gives the
// phase back when the start is still the current one.
struct FlightGuard {
  std::shared_ptr<StartupFlight> flight;
  std::shared_ptr<SupervisorCore> core;
  ~FlightGuard() {
    {
      std::lock_guard lock(core->mu);
      SupervisorState& st = core->st;
      if (st.in_flight == flight) {
        st.in_flight.reset();
        if (st.phase == SupervisorPhase::Starting) {
          st.phase = SupervisorPhase::Idle;
          st.note_failure(core->now());
        }
      }
    }
    flight->publish(Err(LocalRuntimeError::of(LocalRuntimeFailure::SpawnFailed,
                                              "the local model server start ended without a result")));
  }
};

}  // namespace

asr::ModelPlacement placement_from(const LaunchPlan& plan, const LoadLines& lines, uint64_t load_ms) {
  asr::ModelPlacement p;
  p.model_id = plan.alias;
  p.backend = std::string(backend_name(plan.backend));
  double host = 0;
  const LoadBuffer* device = nullptr;
  for (const LoadBuffer& b : lines.buffers) {
    if (b.name == "CPU_REPACK") continue;
    if (is_host_buffer(b.name)) {
      host += b.size_mib;
    } else if (!device || b.size_mib >= device->size_mib) {
      device = &b;
    }
  }
  if (host > 0) p.ram_bytes_mib = round_mib(host);
  if (device) {
    p.device_bytes_mib = round_mib(device->size_mib);
    std::string_view id = device->name;
    if (std::string_view s = strip_suffix(id, "_Private"); s.size() != id.size()) id = s;
    else id = strip_suffix(id, "_Mapped");
    for (const LoadDevice& d : lines.devices)
      if (d.id == id) {
        p.device = d.description;
        p.device_free_before_mib = d.free_mib;
        break;
      }
  }
  p.layers_offloaded = lines.offloaded;
  p.load_ms = load_ms;
  return p;
}

LocalResult<std::unique_ptr<Sidecar>> spawn_and_wait_ready(const LaunchPlan& plan, const EphemeralSecret& key,
                                                           const std::filesystem::path& state_dir,
                                                           const std::atomic<bool>& retired,
                                                           std::shared_ptr<StopLatch> latch,
                                                           const SupervisorOptions& options) {
  const auto& clock = options.clock;
  const std::string exe = plan.exe.string();
  if (!regular_file(plan.exe))
    return Err(LocalRuntimeError::of(LocalRuntimeFailure::RuntimeMissing, "no local model server at " + exe));
  if (auto verified = options.verify(plan.exe); !verified)
    return Err(LocalRuntimeError::of(failure_of(verified.error().kind), verified.error().message));
  if (!regular_file(plan.model))
    return Err(
        LocalRuntimeError::of(LocalRuntimeFailure::ModelMissing, "no local model weights at " + plan.model.string()));

  const ProcessCommand command = plan.command(key);
  std::optional<SpawnClaim> claim = open_claim(state_dir, plan.exe);
  const auto spawn_started = std::chrono::steady_clock::now();
  auto spawned = spawn_process(command, claim ? claim->fd() : -1);
  if (!spawned) {
    claim.reset();
    return Err(LocalRuntimeError::of(LocalRuntimeFailure::SpawnFailed, spawned.error().message));
  }
  const auto pid = static_cast<uint32_t>(spawned->child.pid());
  upsert_record(state_dir, {pid, std::nullopt, exe, static_cast<uint64_t>(unix_millis_now())});
  claim.reset();

  // The record first: if a pump thread cannot start, unwinding drops it and kills the
  // child at once instead of leaving it to the next start-up sweep.
  auto server = std::make_unique<Sidecar>(state_dir, std::move(spawned->child), std::move(latch));
  ServerOutput output = start_log_pumps(std::move(spawned->stdout_fd), std::move(spawned->stderr_fd));
  const auto fail = [&](LocalRuntimeFailure reason, std::string detail) {
    return Err(LocalRuntimeError::of(reason, std::move(detail), output.recent->snapshot()));
  };
  const auto deadline = clock() + options.start_deadline;

  std::optional<uint16_t> port;
  while (!port) {
    if (retired.load(std::memory_order_acquire))
      return fail(LocalRuntimeFailure::SpawnFailed, std::string(kRetiredText));
    const auto remaining = remaining_until(deadline, clock());
    if (remaining == std::chrono::nanoseconds::zero())
      return fail(LocalRuntimeFailure::ReadyTimeout, "the local model server never reported a listening port");
    const auto slice =
        remaining >= std::chrono::seconds(1) ? options.port_slice : std::min(remaining, options.port_slice);
    auto got = output.ports.recv_timeout(slice);
    if (got) {
      port = *got;
    } else if (got.error().kind == rt::RecvTimeoutError::Kind::Disconnected) {
      return fail(LocalRuntimeFailure::SpawnFailed, "the local model server closed its output before reporting a port");
    } else if (child_gone(server->child)) {
      return fail(LocalRuntimeFailure::SpawnFailed, "the local model server exited during startup");
    }
  }
  server->port = *port;
  upsert_record(state_dir, {pid, *port, exe, static_cast<uint64_t>(unix_millis_now())});
  if (retired.load(std::memory_order_acquire)) return fail(LocalRuntimeFailure::SpawnFailed, std::string(kRetiredText));

  std::optional<uint16_t> last_status;
  for (;;) {
    if (child_gone(server->child))
      return fail(LocalRuntimeFailure::SpawnFailed, "the local model server exited before becoming ready");
    if (auto status = health_status(*port)) {
      if (*status == 200) break;
      last_status = *status;
    }
    if (clock() >= deadline) {
      if (last_status)
        return fail(LocalRuntimeFailure::ReadyTimeout,
                    fmt::format("the local model server never became ready (last /health status {})", *last_status));
      return fail(LocalRuntimeFailure::ReadyTimeout, "the local model server never answered /health");
    }
    nap(options.health_interval);
    if (retired.load(std::memory_order_acquire))
      return fail(LocalRuntimeFailure::SpawnFailed, std::string(kRetiredText));
  }

  const auto elapsed = std::chrono::steady_clock::now() - spawn_started;
  {
    std::lock_guard lock(output.load->mu);
    server->placement =
        placement_from(plan, output.load->lines, static_cast<uint64_t>(duration_cast<milliseconds>(elapsed).count()));
  }
  const asr::ModelPlacement& p = *server->placement;
  log::info(kLoadTarget, "local-LLM sidecar load accounted",
            {{"model", p.model_id},
             {"backend", p.backend},
             {"load_ms", p.load_ms},
             {"device_mib", p.device_bytes_mib.value_or(0)},
             {"ram_mib", p.ram_bytes_mib.value_or(0)}});
  return server;
}

void run_start_thread(StartContext ctx) {
  set_current_thread_name("dravo-local-llm-start");
  FlightGuard guard{ctx.flight, ctx.core};
  try {
    auto latch = std::make_shared<StopLatch>();
    auto result =
        spawn_and_wait_ready(ctx.plan, ctx.key, ctx.state_dir, ctx.flight->retired(), latch, ctx.core->options);
    std::unique_ptr<Sidecar> dropped;  // released after the state lock
    StartOutcome outcome = Err(LocalRuntimeError::of(LocalRuntimeFailure::SpawnFailed, std::string(kRetiredText)));
    {
      std::lock_guard lock(ctx.core->mu);
      SupervisorState& st = ctx.core->st;
      if (st.in_flight == ctx.flight) st.in_flight.reset();
      if (st.generation != ctx.generation) {
        if (result) dropped = std::move(*result);
      } else if (!result) {
        st.phase = SupervisorPhase::Idle;
        st.note_failure(ctx.core->now());
        outcome = Err(std::move(result.error()));
      } else {
        std::unique_ptr<Sidecar>& server = *result;
        if (auto self = ctx.flight->take_thread()) server->stop_latch->thread = std::move(*self);
        ReadyEndpoint e;
        e.base_url = loopback_base_url(server->port);
        e.model = ctx.plan.alias;
        if (server->placement) e.placement = *server->placement;
        e.api_key = ctx.key;
        e.pid = server->pid;
        e.port = server->port;
        log::info(kTarget, "local-LLM sidecar ready",
                  {{"pid", e.pid}, {"port", e.port}, {"backend", backend_name(ctx.plan.backend)}, {"model", e.model}});
        dropped = std::exchange(st.current, std::move(server));
        st.phase = SupervisorPhase::Serving;
        st.last_used = ctx.core->now();
        st.api_key = ctx.key;
        outcome = std::move(e);
      }
    }
    dropped.reset();
    const bool ready = static_cast<bool>(outcome);
    ctx.flight->publish(std::move(outcome));
    if (ready) latch->wait();
  } catch (const std::exception& e) {
    log::error(kTarget, "the local model server's start failed unexpectedly", {{"err", e.what()}});
  } catch (...) {
    log::error(kTarget, "the local model server's start failed unexpectedly");
  }
}

}  // namespace dravo::llm
