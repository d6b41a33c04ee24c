// Shared state, JSON rows, the runner thread and the network probe.
#include "asr/included_downloads.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/thread.h"

namespace dravo::asr::included {

namespace {

constexpr std::string_view kLog = "dravo_app::included_models";
constexpr auto kPendingWait = std::chrono::seconds(30);

// The key is written even when there is no value, as null, so each row keeps the same set of
// fields.
template <typename T>
void write_optional(json::Writer& w, std::string_view key, const std::optional<T>& v) {
  w.key(key);
  if (v) w.value(*v);
  else w.null();
}

// Each case must first write the value of the open "state" key, then adds only the fields its kind
// carries. A fetch with unknown progress gives
// {"state":"fetching","percent":null,"remainingS":null}.
void write_fetch(json::Writer& w, const FetchState& f) {
  w.begin_object().key("state");
  switch (f.kind) {
    case FetchKind::Waiting: w.value("waiting"); break;
    case FetchKind::Fetching:
      w.value("fetching");
      write_optional(w, "percent", f.percent);
      write_optional(w, "remainingS", f.remaining_s);
      break;
    case FetchKind::Ready: w.value("ready"); break;
    case FetchKind::Failed: w.value("failed").key("error").value(f.error); break;
    case FetchKind::NeedsSpace:
      w.value("needsSpace").key("neededBytes").value(f.needed_bytes).key("freeBytes").value(f.free_bytes);
      break;
    case FetchKind::Unavailable: w.value("unavailable").key("reason").value(model_roles::to_string(f.reason)); break;
  }
  w.end_object();
}

}  // namespace

// Like the other factories it starts from of(), so fields of other kinds keep their defaults. The
// defaulted operator== compares them all, and a leftover value would make equal states differ.
FetchState FetchState::fetching(std::optional<uint8_t> percent, std::optional<uint32_t> remaining_s) {
  FetchState f = of(FetchKind::Fetching);
  f.percent = percent;
  f.remaining_s = remaining_s;
  return f;
}

FetchState FetchState::failed(std::string error) {
  FetchState f = of(FetchKind::Failed);
  f.error = std::move(error);
  return f;
}

FetchState FetchState::needs_space(uint64_t needed, uint64_t free) {
  FetchState f = of(FetchKind::NeedsSpace);
  f.needed_bytes = needed;
  f.free_bytes = free;
  return f;
}

FetchState FetchState::unavailable(model_roles::Unavailable reason) {
  FetchState f = of(FetchKind::Unavailable);
  f.reason = reason;
  return f;
}

std::string rows_json(std::span<const IncludedRow> rows) {
  json::Writer w;
  w.begin_array();
  for (const auto& r : rows) {
    w.begin_object().key("role").value(model_roles::to_string(r.role));
    write_optional(w, "modelId", r.model_id);
    write_optional(w, "label", r.label);
    write_optional(w, "bytes", r.bytes);
    w.key("fetch");
    write_fetch(w, r.fetch);
    w.key("replacing").value(r.replacing).key("mirrors");
    if (r.mirrors) w.value(model_roles::to_string(*r.mirrors));
    else w.null();
    w.end_object();
  }
  w.end_array();
  return w.text();
}

// ---- shared state ----

Rows IncludedDownloads::snapshot() const {
  std::lock_guard lock(rows_mu_);
  return rows_;
}

// The first lock is released before the second is taken. A wake during a pass stays in woken_
// until the next wait, and several such wakes count as one.
std::optional<Rows> IncludedDownloads::wake() {
  {
    std::lock_guard lock(woken_mu_);
    woken_ = true;
  }
  woken_cv_.notify_all();
  std::lock_guard lock(rows_mu_);
  bool changed = false;
  for (auto& r : rows_) {
    if (r.fetch.kind != FetchKind::Failed) continue;
    r.fetch = FetchState::waiting();
    changed = true;
  }
  if (!changed) return std::nullopt;
  return rows_;
}

bool IncludedDownloads::wait(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(woken_mu_);
  auto done = [this] { return woken_ || stopped_.load(); };
  if (timeout) woken_cv_.wait_for(lock, *timeout, done);
  else woken_cv_.wait(lock, done);
  // After a stop without a pending wake this is false, the same as a timeout, so the caller has to
  // look at stopped() itself.
  return std::exchange(woken_, false);
}

// Rows that are ready, failed, short of space or unavailable keep their state. No value means
// nothing changed and there is nothing to publish.
std::optional<Rows> IncludedDownloads::fail_unfinished() {
  std::lock_guard lock(rows_mu_);
  bool changed = false;
  for (auto& r : rows_) {
    if (r.fetch.kind != FetchKind::Waiting && r.fetch.kind != FetchKind::Fetching) continue;
    r.fetch = FetchState::failed(std::string(kStoppedEarly));
    changed = true;
  }
  if (!changed) return std::nullopt;
  return rows_;
}

void IncludedDownloads::replace_rows(Rows rows) {
  std::lock_guard lock(rows_mu_);
  rows_ = std::move(rows);
}

// The plan runs with rows_mu_ held, so it must not call snapshot, replace_rows or anything else
// that takes this lock, or it would deadlock.
Rows IncludedDownloads::fill_if_empty(const std::function<Rows()>& plan) {
  std::lock_guard lock(rows_mu_);
  if (rows_.empty()) rows_ = plan();
  return rows_;
}

// Must not be called from the runner thread: it waits for running_ to clear, which happens only as
// that thread ends. With no runner it returns at once.
void IncludedDownloads::stop() {
  {
    // Although stopped_ is atomic, it is set under the mutex so that a waiter cannot check it,
    // miss the notification and then sleep on.
    std::lock_guard lock(woken_mu_);
    stopped_ = true;
  }
  woken_cv_.notify_all();
  std::unique_lock lock(woken_mu_);
  woken_cv_.wait(lock, [this] { return !running_.load(); });
}

void IncludedDownloads::runner_ended() {
  {
    std::lock_guard lock(woken_mu_);
    running_ = false;
  }
  woken_cv_.notify_all();
}

// Ends a runner however it ends: no row stays waiting or fetching, and the next
// start may spawn a new runner.
class RunnerGuard {
 public:
  RunnerGuard(std::shared_ptr<IncludedDownloads> state, std::shared_ptr<Env> env)
      : state_(std::move(state)), env_(std::move(env)) {}
  RunnerGuard(const RunnerGuard&) = delete;
  RunnerGuard& operator=(const RunnerGuard&) = delete;
  // Rows are failed and sent out before running_ clears. The other way round, a new runner could
  // start in between and have its own rows marked as failed.
  ~RunnerGuard() {
    if (auto rows = state_->fail_unfinished()) env_->emit_rows(rows_json(*rows));
    state_->runner_ended();
  }

 private:
  std::shared_ptr<IncludedDownloads> state_;
  std::shared_ptr<Env> env_;
};

namespace {

void run_loop(const std::shared_ptr<IncludedDownloads>& state, const std::shared_ptr<Env>& env, Trigger trigger) {
  // Declared before the runner so that it is destroyed after it: once the end is reported, the
  // Runner object is already gone.
  RunnerGuard guard(state, env);
  Runner runner(*state, *env);
  while (!state->stopped()) {
    runner.pass(trigger);
    if (state->stopped()) break;
    std::optional<std::chrono::milliseconds> timeout;
    // With nothing to retry the timeout stays empty and the thread sleeps until a wake or a stop.
    if (runner.has_pending()) timeout = kPendingWait;
    trigger = state->wait(timeout) ? Trigger::Requested : Trigger::Timer;
  }
}

}  // namespace

void start_included_downloads(const std::shared_ptr<IncludedDownloads>& state, const std::shared_ptr<Env>& env) {
  if (!state || !env) return;
  bool idle = false;
  // Only the caller that turns running_ from false to true goes on to spawn; others wake the
  // existing runner and publish the rows it reset from failed to waiting.
  if (!state->running_.compare_exchange_strong(idle, true)) {
    if (auto rows = state->wake()) env->emit_rows(rows_json(*rows));
    return;
  }
  // Checked after taking the running flag, so a concurrent stop either sees the
  // runner or this start sees the stop.
  if (state->stopped()) {
    state->runner_ended();
    return;
  }
  // FirstStart is given out once per state object. Even if the thread then fails to spawn, the
  // next start counts as Requested.
  Trigger trigger = state->started_.exchange(true) ? Trigger::Requested : Trigger::FirstStart;
  auto spawned = spawn_thread("dravo-included-models", [state, env, trigger] { run_loop(state, env, trigger); });
  if (!spawned) {
    log::error(kLog, "could not start the included-model runner", {{"error", spawned.error().to_string()}});
    // Destroyed at the end of this block, it does the clean-up the thread would have done:
    // unfinished rows fail and running_ clears, so a later start can try again.
    RunnerGuard ended(state, env);
  }
}

// ---- plan helpers ----

uint8_t tier_of(ModelRole role) { return role == ModelRole::Cleanup ? 1 : role == ModelRole::MeetingNotes ? 2 : 0; }

std::optional<std::string> refuse_download(const Settings& settings, const LocalModelProfile& profile,
                                           std::string_view model_id) {
  for (const auto& sel : model_roles::plan(settings.roles, profile))
    if (sel.wanted && sel.wanted->id() == model_id) return std::string(kRefusedDownload);
  return std::nullopt;
}

// If clean-up and meeting notes both want the model, in that plan order, the result is 1, 2; two
// roles of one tier add it once.
std::vector<uint8_t> tiers_wanting(std::span<const model_roles::RoleSelection> plan, std::string_view model_id) {
  std::vector<uint8_t> tiers;
  for (const auto& sel : plan) {
    if (!sel.wanted || sel.wanted->id() != model_id) continue;
    uint8_t tier = tier_of(sel.role);
    if (std::find(tiers.begin(), tiers.end(), tier) == tiers.end()) tiers.push_back(tier);
  }
  return tiers;
}

// Several roles can share a model, so every matching row is updated. A row without a model id
// never matches.
void set_fetch(Rows& rows, std::string_view model_id, const FetchState& state) {
  for (auto& r : rows)
    if (r.model_id == model_id) r.fetch = state;
}

// ---- network probe ----

bool probe_online(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  // The timeout applies to each address, so three silent ones at 5 seconds take up to 15, on top
  // of the name lookup.
  for (addrinfo* a = found; a && !connected; a = a->ai_next) {
    // Non-blocking, so connect returns at once and poll sets the time limit instead of the
    // system's own connect timeout.
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // A refused connection also makes the socket ready, so poll alone does not prove success;
      // SO_ERROR is 0 only when the connect went through.
      connected = ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 &&
                  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return connected;
}

}  // namespace dravo::asr::included
