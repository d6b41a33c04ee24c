// The stage watchdog: runs one pipeline stage under a time budget and lets the
// dictation move on when the budget passes. Blocking work cannot be cancelled, so an
// abandoned blocking task is counted in an OrphanGauge until it ends on its own.
// Call these from a task on the runtime; the work runs on its blocking pool.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/base/orphan_gauge.h"
#include "core/base/runtime.h"
#include "core/pipeline_runner/history_store.h"

namespace dravo::hotkey {

enum class WatchedStage : uint8_t { Asr = 0, Cleanup, Inject, StoreInsert, FastPathJoin, StreamFinalize };
std::string_view log_name(WatchedStage stage);  // "asr", "cleanup", ...

struct Panicked {
  std::string message;
  bool operator==(const Panicked&) const = default;
};
struct TimedOut {
  bool operator==(const TimedOut&) const = default;
};
template <typename T>
using Watched = std::variant<T, Panicked, TimedOut>;

namespace detail {
// The warning line of a fired watchdog.
void log_watchdog_fired(std::string_view message, WatchedStage stage, std::string_view trace_id,
                        std::chrono::nanoseconds budget);
inline constexpr std::string_view kBlockingFired =
    "stage watchdog fired; the underlying spawn_blocking task cannot be cancelled and is now tracked as an orphan "
    "(docs/rules/architecture.md A-Threads)";
inline constexpr std::string_view kFutureFired =
    "stage watchdog fired (a plain async future is genuinely cancelled on drop; a sidecar start it was waiting on "
    "counts itself, docs/rules/architecture.md A-Threads)";
}  // namespace detail

template <typename F>
rt::Task<Watched<std::invoke_result_t<F&>>> watch_blocking(WatchedStage stage, std::string trace_id,
                                                           std::chrono::nanoseconds budget,
                                                           std::shared_ptr<OrphanGauge> gauge, F work) {
  using T = std::invoke_result_t<F&>;
  auto handle = rt::spawn_blocking(std::move(work));
  auto raced = co_await rt::timeout(budget, handle.wait());
  if (raced) {
    auto outcome = std::move(*raced);
    if (outcome) co_return Watched<T>(std::in_place_index<0>, std::move(*outcome));
    co_return Watched<T>(Panicked{outcome.error().is_panic() ? outcome.error().message : outcome.error().to_string()});
  }
  gauge->raise();
  (void)rt::spawn([h = std::move(handle), gauge]() -> rt::Task<void> {
    (void)co_await h.wait();  // whatever it produced is dropped
    gauge->lower();
  });
  detail::log_watchdog_fired(detail::kBlockingFired, stage, trace_id, budget);
  co_return Watched<T>(TimedOut{});
}

// Races an asynchronous computation against the budget; the loser is dropped.
template <typename T>
rt::Task<std::variant<T, TimedOut>> watch_future(WatchedStage stage, std::string trace_id,
                                                 std::chrono::nanoseconds budget, rt::Task<T> work) {
  auto raced = co_await rt::timeout(budget, std::move(work));
  if (raced) co_return std::variant<T, TimedOut>(std::in_place_index<0>, std::move(*raced));
  detail::log_watchdog_fired(detail::kFutureFired, stage, trace_id, budget);
  co_return std::variant<T, TimedOut>(TimedOut{});
}

struct InsertStored {
  bool operator==(const InsertStored&) const = default;
};
struct InsertFailed {
  std::string message;
  bool operator==(const InsertFailed&) const = default;
};
using InsertOutcome = std::variant<InsertStored, InsertFailed, TimedOut>;

// The warning line of a history insert that failed (not of one that timed out).
void log_store_insert_swallowed(std::string_view trace_id, std::string_view error);

// Stores one history entry under the watchdog (stage "store_insert").
rt::Task<InsertOutcome> insert_watched(std::shared_ptr<pipeline_runner::TraceStore> store,
                                       pipeline_runner::HistoryEntry entry, std::string trace_id,
                                       std::chrono::nanoseconds budget, std::shared_ptr<OrphanGauge> gauge);

}  // namespace dravo::hotkey
