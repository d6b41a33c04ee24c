/*
 * Runs a key tap on a thread of its own and decides with the starter, under one mutex, whether the
 * install came in time. The loop then alternates between checking for stop, repairing a lost tap
 * and letting the tap read events for one turn. The thread shares ownership of `Shared`, so it can
 * outlive a `start` that gave up.
 */
#include "core/hotkey/x11/tap_runner.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/base/thread.h"

namespace dravo::hotkey {

bool ReenableBudget::try_take(Clock::time_point now) {
  // With grants at 0, 10 and 20 s, a try at 25 s is refused; at 30 s the first has aged out and
  // the try succeeds. A refused try is not recorded, and times later than `now` are dropped.
  std::erase_if(recent_, [&](Clock::time_point t) { return t > now || now - t >= kReenableWindow; });
  if (recent_.size() > 2) return false;
  recent_.push_back(now);
  return true;
}

struct TapRunner::Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool reported = false;
  bool gave_up = false;
  std::optional<std::string> error;
  KeyTap* tap = nullptr;  // set while the loop runs, for `wake`
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> disabled{0};
};

namespace {

// Forwards keys to the owner's sink and counts disables for the loop.
class CountingSink : public TapSink {
 public:
  CountingSink(std::shared_ptr<TapSink> inner, std::atomic<uint32_t>& disabled)
      : inner_(std::move(inner)), disabled_(disabled) {}
  void on_key(const TapEvent& event, KeyTap& tap) override { inner_->on_key(event, tap); }
  // Not passed on to the inner sink; the loop reacts on its next turn.
  void on_disabled() override { disabled_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::shared_ptr<TapSink> inner_;
  std::atomic<uint32_t>& disabled_;
};

void call(const std::function<void()>& f) {
  if (f) f();
}

void run_loop(TapRunner::Shared& shared, KeyTap& tap, const TapLoopHooks& hooks, std::chrono::milliseconds turn) {
  ReenableBudget budget;
  uint32_t handled = 0;
  for (;;) {
    if (shared.stop.load(std::memory_order_acquire)) {
      call(hooks.stopped);
      return;
    }
    // A counter rather than a flag: a loss reported while `reenable` runs raises it past `seen`,
    // so the next turn handles that one too.
    uint32_t seen = shared.disabled.load(std::memory_order_acquire);
    if (seen != handled) {
      // A reconnect that fails still uses the budget; the next turn tries again.
      if (!budget.try_take(Clock::now())) {
        call(hooks.abandon);
        return;
      }
      if (tap.reenable()) {
        call(hooks.reenabled);
        handled = seen;
      }
    }
    if (hooks.each_turn) hooks.each_turn(Clock::now());
    tap.run_for(turn);
  }
}

}  // namespace

TapRunner::~TapRunner() { stop(); }

Status<std::string> TapRunner::start(const TapRunnerConfig& config, KeyTapFactory factory, TapSpec spec,
                                     std::shared_ptr<TapSink> sink, TapLoopHooks hooks) {
  stop();
  auto shared = std::make_shared<Shared>();
  auto body = [shared, factory = std::move(factory), spec = std::move(spec), sink = std::move(sink),
               hooks = std::move(hooks), turn = config.turn, prefix = config.install_failed]() {
    std::unique_ptr<KeyTap> tap = factory();
    CountingSink counting(sink, shared->disabled);
    auto installed = tap->install(spec, counting);
    bool late = false;
    {
      std::lock_guard lock(shared->mu);
      // Exactly one of `gave_up` and `reported` is set first, under `mu`, so both sides agree on
      // who removes the tap.
      if (shared->gave_up) {
        late = true;
      } else {
        shared->reported = true;
        if (!installed)
          shared->error = prefix.empty() ? installed.error() : fmt::format("{}: {}", prefix, installed.error());
        else shared->tap = tap.get();
        shared->cv.notify_all();
      }
    }
    if (!installed) return;
    if (late) {
      tap->uninstall();
      call(hooks.late_install);
      return;
    }
    run_loop(*shared, *tap, hooks, turn);
    {
      std::lock_guard lock(shared->mu);
      // Cleared under the lock before the tap is taken down, so `stop` cannot wake a tap that is
      // going away.
      shared->tap = nullptr;
    }
    tap->uninstall();
  };
  auto handle = spawn_thread(config.thread_name, std::move(body));
  if (!handle) return Err(fmt::format("{}: {}", config.spawn_failed, handle.error().message));

  std::unique_lock lock(shared->mu);
  if (!shared->cv.wait_for(lock, config.install_timeout, [&] { return shared->reported; })) {
    shared->gave_up = true;  // the thread uninstalls whatever it installs later
    return Err(config.timed_out);
  }
  if (shared->error) return Err(*shared->error);
  lock.unlock();
  shared_ = std::move(shared);
  thread_.emplace(std::move(*handle));
  return {};
}

void TapRunner::stop() {
  if (!shared_) return;
  shared_->stop.store(true, std::memory_order_release);
  {
    // The lock keeps the tap alive during the wake. A hook must not call `stop`, since it runs on
    // the thread joined below.
    std::lock_guard lock(shared_->mu);
    if (shared_->tap) shared_->tap->wake();
  }
  if (thread_) (void)thread_->join();
  thread_.reset();
  shared_.reset();
}

}  // namespace dravo::hotkey
