// The meeting point between one start of the local model server and everybody who
// waits for it. The start thread publishes exactly one outcome (the ready endpoint or
// a failure); any number of waiters block on it, each with its own timeout. A waiter
// that gives up while the start runs on leaves it running, and the flight then counts
// once in the shared orphan gauge until the start publishes. The flight also carries
// the start thread's handle, so a teardown can join a retired start, and the retired
// flag by which the supervisor tells the start to stop.
//
// Safe for concurrent use. Lock order: the abandon lock before the outcome lock; the
// thread-handle lock is taken alone (or after the supervisor's state lock).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/base/orphan_gauge.h"
#include "core/llm/local_runtime/ready.h"
#include "core/llm/runtime_failure.h"

namespace dravo::llm {

// A wait budget as an unsigned 128-bit count of nanoseconds: a clean-up budget near
// 2^64 ms, doubled, still fits, and its texts keep the whole value.
struct WaitBudget {
  unsigned __int128 ns = 0;

  static WaitBudget of(std::chrono::nanoseconds d) {
    return {d.count() < 0 ? 0 : static_cast<unsigned __int128>(d.count())};
  }
  // `ms` milliseconds plus `extra`.
  static WaitBudget millis_plus(uint64_t ms, std::chrono::nanoseconds extra);
  unsigned __int128 whole_ms() const { return ns / 1'000'000; }
};

// Decimal text of an unsigned 128-bit number.
std::string u128_text(unsigned __int128 v);
// `now + budget`, saturating at a far-future instant (about 200 years on) instead of
// overflowing.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now, WaitBudget budget);
// What is left until `deadline`, zero once it has passed.
std::chrono::nanoseconds remaining_until(std::chrono::steady_clock::time_point deadline,
                                         std::chrono::steady_clock::time_point now);

using StartOutcome = LocalResult<ReadyEndpoint>;

class StartupFlight {
 public:
  explicit StartupFlight(std::shared_ptr<OrphanGauge> orphans) : orphans_(std::move(orphans)) {}
  StartupFlight(const StartupFlight&) = delete;
  StartupFlight& operator=(const StartupFlight&) = delete;
  // A start thread still held here is detached.
  ~StartupFlight();

  // Blocks until the outcome or `timeout`; on timeout the start counts as abandoned
  // and "the local model server was still starting after {ms} ms" is returned.
  StartOutcome wait(WaitBudget timeout);
  // The first result wins; later ones are discarded. Lowers the gauge if abandoned.
  void publish(StartOutcome result);
  bool has_outcome() const;

  // Set by the supervisor's retire (release); polled by the start (acquire).
  std::atomic<bool>& retired() { return retired_; }
  // The start thread's handle: stored right after the spawn, taken by a teardown
  // (to join) or by the start itself after a success.
  void store_thread(std::thread t);
  std::optional<std::thread> take_thread();

 private:
  void mark_abandoned();

  std::shared_ptr<OrphanGauge> orphans_;
  std::mutex abandon_mu_;                       // lock B
  std::shared_ptr<OrphanGauge> abandon_token_;  // present only while no outcome
  mutable std::mutex outcome_mu_;               // lock A
  std::condition_variable ready_signal_;
  std::optional<StartOutcome> outcome_;
  std::mutex thread_mu_;  // lock C
  std::optional<std::thread> thread_;
  std::atomic<bool> retired_{false};
};

}  // namespace dravo::llm
