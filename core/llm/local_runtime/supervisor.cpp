/*
 * Decides under one mutex what a readiness request gets: a leased endpoint, a start to wait on, a
 * teardown to wait for, or an error. await_ready repeats that decision until it has an answer and
 * sends its blocking waits to the runtime's blocking pool. Taking a server out of service has two
 * steps: SupervisorState::retire moves it to the retiring list under the lock, then
 * tear_down_retiring destroys it with the lock released. The generation number changes with each
 * start and each retirement, so a slow observer can tell that its server is no longer the current
 * one.
 */
#include "core/llm/local_runtime/supervisor.h"

#include <sys/random.h>

#include <cerrno>
#include <variant>

#include "core/base/log.h"
#include "core/base/time.h"
#include "core/base/ulid.h"
#include "core/llm/local_runtime/supervisor_core.h"

namespace dravo::llm {
namespace {

constexpr std::string_view kTarget = "dravo_core::llm::local_runtime::supervisor";
// A failure leaves the window at exactly this age: one at 0 s still counts at 599 s and is gone at
// 600 s.
constexpr auto kCrashWindow = std::chrono::seconds(600);
constexpr size_t kCrashLimit = 3;

// Tells await_ready that an old server or start must be torn down before it asks again.
struct Replacing {};
using ReadyDecision = std::variant<ReadyEndpoint, std::shared_ptr<StartupFlight>, Replacing, LocalRuntimeError>;

// A try_wait that fails counts as an exit too, so a child whose state cannot be read is replaced
// rather than handed out.
bool exited(Sidecar& s) {
  auto r = s.child.try_wait();
  return !r || r->has_value();
}

// Leaves the lease unset; begin_ready adds it under the same lock.
ReadyEndpoint endpoint_of(const Sidecar& s, const std::string& model, const std::optional<EphemeralSecret>& key) {
  ReadyEndpoint e;
  e.base_url = loopback_base_url(s.port);
  e.model = model;
  if (s.placement) e.placement = *s.placement;
  e.api_key = key ? *key : EphemeralSecret(std::string());
  e.pid = s.pid;
  e.port = s.port;
  return e;
}

// Under the state lock.
ReadyDecision start_locked(const std::shared_ptr<SupervisorCore>& core, const LaunchPlan& plan) {
  SupervisorState& st = core->st;
  const SteadyPoint now = core->now();
  while (!st.crash_history.empty() && st.crash_history.front() + kCrashWindow <= now) st.crash_history.pop_front();
  // The exchange empties the slot whether or not the failure still counts, so one failure enters
  // the history at most once.
  if (auto pending = std::exchange(st.pending_failure, std::nullopt); pending && *pending + kCrashWindow > now)
    st.crash_history.push_back(*pending);
  // Failures at 0, 100 and 590 s and a request at 595 s make three, so the request is refused. At
  // 601 s the first has been popped, two remain, and the start goes ahead.
  if (st.crash_history.size() >= kCrashLimit) {
    std::string reason = fmt::format("the local model server failed {} times in {} minutes", st.crash_history.size(),
                                     kCrashWindow.count() / 60);
    st.phase = SupervisorPhase::Disabled;
    st.disable_reason = reason;
    log::error(kTarget,
               "local cleanup disabled for this session; cleanup inputs will be preserved and failures counted",
               {{"reason", reason}});
    return LocalRuntimeError::of(LocalRuntimeFailure::DisabledForSession, std::move(reason));
  }
  st.phase = SupervisorPhase::Starting;
  // Bumped before the context copies it, so any later retire makes the start's number differ from
  // the state's.
  st.generation += 1;
  st.current_plan = plan;
  StartContext ctx{core->state_dir,
                   plan,
                   core,
                   EphemeralSecret(fresh_start_key()),
                   st.generation,
                   std::make_shared<StartupFlight>(core->orphans)};
  // Copied out first because the lambda moves ctx away, and the flight is still needed below.
  auto flight = ctx.flight;
  try {
    std::thread t([ctx = std::move(ctx)]() mutable { run_start_thread(std::move(ctx)); });
    // The flight keeps the thread handle so that tear_down_retiring can take it and join.
    flight->store_thread(std::move(t));
  } catch (const std::exception& e) {
    // No thread means nothing to retire; the failure is only noted, and the next start counts it
    // towards the limit.
    st.phase = SupervisorPhase::Idle;
    st.note_failure(now);
    return LocalRuntimeError::of(LocalRuntimeFailure::SpawnFailed,
                                 fmt::format("could not start the local model server's startup thread: {}", e.what()));
  }
  st.in_flight = flight;
  return flight;
}

// Never waits; the order of the checks matters. Disabled wins over everything, leftovers of an old
// server come before any new start, and a plan change is handled before a running server or start
// is shared.
ReadyDecision begin_ready(const std::shared_ptr<SupervisorCore>& core, const LaunchPlan& plan) {
  std::lock_guard lock(core->mu);
  SupervisorState& st = core->st;
  if (st.phase == SupervisorPhase::Disabled)
    return LocalRuntimeError::of(LocalRuntimeFailure::DisabledForSession,
                                 st.disable_reason.value_or("local cleanup is disabled for this session"));
  // Once a teardown has swapped the list out, the list looks empty while the old server may still
  // run; tearing_down covers that time, so two servers never overlap.
  if (!st.retiring.empty() || st.tearing_down) return Replacing{};
  if (st.current_plan && !same_server(*st.current_plan, plan)) {
    log::info(kTarget, "local-LLM launch plan changed; restarting the sidecar");
    st.retire(core->now());
    st.phase = SupervisorPhase::Idle;
    // Without this the next turn would find the same mismatch and answer Replacing again, without
    // end.
    st.current_plan.reset();
    return Replacing{};
  }
  if (st.current) {
    if (exited(*st.current)) {
      log::warn(kTarget, "local-LLM sidecar exited unexpectedly; restarting");
      // Notes the failure itself, because it sees that the process has exited. The plan stays, so
      // the next turn starts the same server.
      st.retire(core->now());
      st.phase = SupervisorPhase::Exited;
      return Replacing{};
    }
    st.last_used = core->now();
    st.phase = SupervisorPhase::Serving;
    ReadyEndpoint e = endpoint_of(*st.current, plan.alias, st.api_key);
    // Counted before the lock is released, so an idle unload cannot slip in between the answer and
    // its lease.
    e.lease = core->lease_locked(core);
    return e;
  }
  // The plan is known to match by now, so the caller can share this start.
  if (st.in_flight) return st.in_flight;
  return start_locked(core, plan);
}

// Ends when the state lock's holder lets go of `leases`.
struct Lease {
  // Weak, so a forgotten endpoint does not keep the core alive, and a release after the core is
  // gone does nothing.
  std::weak_ptr<SupervisorCore> core;
  ~Lease() {
    auto c = core.lock();
    if (!c) return;
    // The mutex is not recursive: the last copy of a lease must not be dropped by a thread that
    // holds it.
    std::lock_guard lock(c->mu);
    if (c->st.leases > 0) --c->st.leases;
    // Idle time runs from the release, so a long request is followed by a full timeout.
    c->st.last_used = c->now();
  }
};

}  // namespace

std::string loopback_base_url(uint16_t port) { return fmt::format("http://127.0.0.1:{}/v1", port); }

// Purely lexical: the disk is not consulted, so the paths need not exist and a link differs from
// its target.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Component by component, where "." and empty components name nothing.
  const auto parts = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
      const std::string s = c.string();
      if (s.empty() || s == ".") continue;
      out.push_back(s);
    }
    return out;
  };
  return a.is_absolute() == b.is_absolute() && parts(a) == parts(b);
}

// The context profile is part of the comparison, so asking for another profile restarts the
// server.
bool same_server(const LaunchPlan& a, const LaunchPlan& b) {
  return same_path(a.exe, b.exe) && same_path(a.model, b.model) && a.alias == b.alias &&
         a.ctx_override == b.ctx_override && a.threads == b.threads && a.launch_flag == b.launch_flag &&
         a.context_profile == b.context_profile && a.backend == b.backend;
}

std::string fresh_start_key() {
  uint8_t bytes[10];
  size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked; the loop goes on from what it
  // already has.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("getrandom failed");
    got += static_cast<size_t>(n);
  }
  // Bytes 0 and 1 become the top 16 random bits (0x12, 0x34 give 0x1234); the other eight fill the
  // low 64 in the same order.
  const uint16_t hi = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  uint64_t lo = 0;
  for (size_t i = 2; i < 10; ++i) lo = lo << 8 | bytes[i];
  const auto ms = static_cast<uint64_t>(unix_millis_now());
  return Ulid::from_parts(ms & Ulid::kMaxTimestamp, hi, lo)->to_string();
}

// Call under the state lock. It only moves ownership: the caller sets the phase and runs
// tear_down_retiring after unlocking. Held leases do not prevent it.
void SupervisorState::retire(SteadyPoint now) {
  // Only a process that is already dead counts as a failure; stopping a live one does not.
  if (current && exited(*current)) note_failure(now);
  generation += 1;
  std::shared_ptr<StartupFlight> flight = std::exchange(in_flight, nullptr);
  // Set before the teardown joins the start thread, so that the start can see it has been given
  // up.
  if (flight) flight->retired().store(true, std::memory_order_release);
  std::unique_ptr<Sidecar> server = std::move(current);
  if (server || flight) retiring.push_back(Retired{std::move(server), std::move(flight)});
}

// teardown_mu is taken before the state lock and held throughout, so a second caller waits for the
// first. On return, whatever was retired before the call is gone.
void SupervisorCore::tear_down_retiring() {
  std::lock_guard teardown(teardown_mu);
  // Goes round again because more may be retired while a batch is destroyed without the state
  // lock.
  for (;;) {
    std::vector<Retired> batch;
    {
      std::lock_guard lock(mu);
      batch.swap(st.retiring);
      if (batch.empty()) return;
      st.tearing_down = true;
    }
    for (Retired& r : batch) {
      r.sidecar.reset();
      if (r.flight) {
        if (auto t = r.flight->take_thread(); t && t->joinable()) {
          // A thread cannot join itself, so when the teardown runs on the start thread the handle
          // is let go instead.
          if (t->get_id() == std::this_thread::get_id()) t->detach();
          else t->join();
        }
        r.flight.reset();
      }
    }
    std::lock_guard lock(mu);
    st.tearing_down = false;
  }
}

// Copies of the returned pointer share one count; the last to go runs ~Lease, which takes it off
// again.
std::shared_ptr<const void> SupervisorCore::lease_locked(const std::shared_ptr<SupervisorCore>& self) {
  ++st.leases;
  return std::shared_ptr<const void>(new Lease{self});
}

SidecarSupervisor::SidecarSupervisor(std::filesystem::path state_dir, std::optional<std::chrono::nanoseconds> idle,
                                     SupervisorOptions options)
    : core_(std::make_shared<SupervisorCore>()) {
  core_->state_dir = std::move(state_dir);
  core_->options = std::move(options);
  core_->st.idle_timeout = idle;
}

std::shared_ptr<SidecarSupervisor> SidecarSupervisor::create(std::filesystem::path state_dir,
                                                             std::optional<std::chrono::nanoseconds> idle,
                                                             SupervisorOptions options) {
  return std::shared_ptr<SidecarSupervisor>(new SidecarSupervisor(std::move(state_dir), idle, std::move(options)));
}

// Blocks until the server and any start are gone. The coroutines here hold a shared owner, so it
// cannot run while one of them is suspended.
SidecarSupervisor::~SidecarSupervisor() { shutdown(); }

rt::Task<LocalResult<ReadyEndpoint>> SidecarSupervisor::await_ready(LaunchPlan plan, uint8_t profile,
                                                                    WaitBudget budget) {
  auto self = shared_from_this();
  std::shared_ptr<SupervisorCore> core = core_;
  // The profile argument wins over the plan's own and must be set before same_server compares the
  // plans.
  if (plan.context_profile != profile) plan.context_profile = profile;
  // Fixed once for all turns: with a 30 s budget, 4 s spent on a teardown leave 26 s for the
  // start.
  const auto deadline = deadline_after(rt::Clock::now(), budget);
  for (;;) {
    const auto remaining = remaining_until(deadline, rt::Clock::now());
    ReadyDecision decision = begin_ready(core, plan);
    if (auto* ready = std::get_if<ReadyEndpoint>(&decision)) co_return std::move(*ready);
    if (auto* failed = std::get_if<LocalRuntimeError>(&decision)) co_return Err(std::move(*failed));
    if (auto* flight = std::get_if<std::shared_ptr<StartupFlight>>(&decision)) {
      // The remaining time limits this caller's wait only; running out of it does not retire the
      // start, which others may share.
      auto job =
          core->options.runtime.spawn_blocking([f = *flight, remaining] { return f->wait(WaitBudget::of(remaining)); });
      auto waiting = job.wait();
      auto joined = co_await std::move(waiting);
      if (!joined)
        co_return Err(LocalRuntimeError::of(
            LocalRuntimeFailure::SpawnFailed,
            fmt::format("the local model server readiness wait failed: {}", joined.error().to_string())));
      // Each successful waiter takes a lease of its own, since the flight is shared.
      if (*joined) {
        std::lock_guard lock(core->mu);
        (*joined)->lease = core->lease_locked(core);
      }
      co_return std::move(*joined);
    }
    // Replacing: tear down what was retired, then decide again.
    auto job = core->options.runtime.spawn_blocking([core] { core->tear_down_retiring(); });
    auto waiting = job.wait();
    auto raced = co_await rt::timeout(remaining, std::move(waiting));
    if (!raced)
      co_return Err(LocalRuntimeError::of(
          LocalRuntimeFailure::ReadyTimeout,
          "the local model server was still being replaced after " + u128_text(budget.whole_ms()) + " ms"));
  }
}

rt::Task<LocalResult<ReadyEndpoint>> SidecarSupervisor::ensure_profile(LaunchPlan plan, uint8_t profile,
                                                                       std::chrono::nanoseconds budget) {
  auto self = shared_from_this();
  auto wait = await_ready(std::move(plan), profile, WaitBudget::of(budget));
  co_return co_await std::move(wait);
}

// Keeps the plan, so the next request can start the same server again, and keeps Disabled, which
// only clear_session_disable lifts.
void SidecarSupervisor::shutdown() {
  {
    std::lock_guard lock(core_->mu);
    core_->st.retire(core_->now());
    if (core_->st.phase != SupervisorPhase::Disabled) core_->st.phase = SupervisorPhase::Idle;
    core_->st.api_key.reset();
  }
  core_->tear_down_retiring();
}

// Does not check that the process is alive; a dead server is still reported until something
// retires it.
std::optional<uint32_t> SidecarSupervisor::serving_pid() const {
  std::lock_guard lock(core_->mu);
  if (!core_->st.current) return std::nullopt;
  return core_->st.current->pid;
}

std::optional<asr::ModelPlacement> SidecarSupervisor::placement() const {
  std::lock_guard lock(core_->mu);
  Sidecar* s = core_->st.current.get();
  if (!s || !s->placement) return std::nullopt;
  asr::ModelPlacement p = *s->placement;
  // The flag lives in the server record, so summing the load times of repeated calls counts each
  // server once.
  if (s->load_ms_reported) p.load_ms = 0;
  s->load_ms_reported = true;
  return p;
}

void SidecarSupervisor::set_idle_timeout(std::optional<std::chrono::nanoseconds> timeout) {
  std::lock_guard lock(core_->mu);
  core_->st.idle_timeout = timeout;
}

bool SidecarSupervisor::maybe_idle_unload_at(std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard lock(core_->mu);
    SupervisorState& st = core_->st;
    if (!st.idle_timeout || !st.current || !st.last_used || st.leases > 0) return false;
    // With now in the deadline's place this is the time since the last use: 60 min and 64 min give
    // 4 min.
    const auto idle = remaining_until(now, *st.last_used);
    if (idle < *st.idle_timeout) return false;
    log::info(kTarget, "idle-unloading the local-LLM sidecar",
              {{"idle_s", std::chrono::duration_cast<std::chrono::seconds>(idle).count()}});
    st.retire(core_->now());
    st.phase = SupervisorPhase::Idle;
  }
  core_->tear_down_retiring();
  return true;
}

bool SidecarSupervisor::shutdown_if_serving(const std::filesystem::path& model) {
  {
    std::lock_guard lock(core_->mu);
    const SupervisorState& st = core_->st;
    // A start in flight counts as well, since its plan already names the model file.
    if ((!st.current && !st.in_flight) || !st.current_plan || !same_path(st.current_plan->model, model)) return false;
  }
  shutdown();
  return true;
}

void SidecarSupervisor::clear_session_disable() {
  std::lock_guard lock(core_->mu);
  core_->st.crash_history.clear();
  // A failure still waiting in the slot would otherwise enter the emptied history at the next
  // start.
  core_->st.pending_failure.reset();
  core_->st.disable_reason.reset();
  if (core_->st.phase == SupervisorPhase::Disabled) core_->st.phase = SupervisorPhase::Idle;
}

rt::Task<void> SidecarSupervisor::invalidate_if_unhealthy() {
  auto self = shared_from_this();
  std::shared_ptr<SupervisorCore> core = core_;
  uint16_t port = 0;
  uint64_t generation = 0;
  {
    std::lock_guard lock(core->mu);
    if (!core->st.current) co_return;
    port = core->st.current->port;
    generation = core->st.generation;
  }
  auto probe = core->options.runtime.spawn_blocking([port] { return health_status(port); });
  auto waiting = probe.wait();
  auto joined = co_await std::move(waiting);
  // A probe job that could not run says nothing about the server, so the server stays.
  if (!joined) co_return;
  if (*joined && **joined == 200) co_return;
  {
    std::lock_guard lock(core->mu);
    // The server was retired or replaced during the probe, so the verdict is about an old one.
    if (core->st.generation != generation) co_return;
    log::warn(kTarget, "the local-LLM sidecar stopped answering /health; it will be restarted on the next dictation",
              {{"port", port}});
    core->st.phase = SupervisorPhase::Exited;
    // Noted here because a hung process is still alive and retire would not count it. If it has
    // exited too, the slot keeps the first time and it counts once.
    core->st.note_failure(core->now());
    core->st.retire(core->now());
  }
  auto teardown = core->options.runtime.spawn_blocking([core] { core->tear_down_retiring(); });
  auto done = teardown.wait();
  (void)co_await std::move(done);
}

SupervisorSnapshot SidecarSupervisor::snapshot() const {
  std::lock_guard lock(core_->mu);
  const SupervisorState& st = core_->st;
  SupervisorSnapshot s;
  s.phase = st.phase;
  s.disable_reason = st.disable_reason;
  if (st.current) s.orphan_guard = st.current->orphan_guard;
  s.start_in_flight = static_cast<bool>(st.in_flight);
  s.generation = st.generation;
  s.leases = st.leases;
  return s;
}

// Needs no lock: the path is set in the constructor and not changed afterwards.
const std::filesystem::path& SidecarSupervisor::state_dir() const { return core_->state_dir; }

std::shared_ptr<OrphanGauge> SidecarSupervisor::orphans() const {
  std::lock_guard lock(core_->mu);
  return core_->orphans;
}

// Each start hands the gauge to its flight, so a new one applies to later starts only.
void SidecarSupervisor::set_orphans(std::shared_ptr<OrphanGauge> gauge) {
  std::lock_guard lock(core_->mu);
  core_->orphans = std::move(gauge);
}

std::chrono::steady_clock::time_point SidecarSupervisor::now() const { return core_->now(); }

}  // namespace dravo::llm
