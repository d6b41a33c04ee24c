/*
 * Stores history entries under the stage watchdog and writes the watchdog's warning lines. The
 * insert runs as blocking work through watch_blocking, and its three possible results are mapped
 * to stored, failed or timed out. A failed or panicked insert is logged and returned as a value,
 * so the awaiting pipeline can carry on.
 */
#include "core/hotkey/watchdog.h"

#include <fmt/format.h>

#include "core/base/log.h"

namespace dravo::hotkey {

namespace {
constexpr std::string_view kTarget = "dravo_core::watchdog";
}

std::string_view log_name(WatchedStage stage) {
  // Indexed by the enum's value, so the order must match WatchedStage: FastPathJoin is 4 and gives
  // "fast_path_join".
  static constexpr std::string_view kNames[] = {"asr",          "cleanup",        "inject",
                                                "store_insert", "fast_path_join", "stream_finalize"};
  return kNames[static_cast<size_t>(stage)];
}

namespace detail {
void log_watchdog_fired(std::string_view message, WatchedStage stage, std::string_view trace_id,
                        std::chrono::nanoseconds budget) {
  // The cast truncates to whole milliseconds, so a budget of 1500 microseconds is logged as 1.
  const uint64_t budget_ms =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(budget).count());
  log::warn(kTarget, message,
            {{"trace_id", trace_id}, {"stage", log_name(stage)}, {"budget_ms", budget_ms}, {"watchdog_fired", true}});
}
}  // namespace detail

void log_store_insert_swallowed(std::string_view trace_id, std::string_view error) {
  log::warn("dravo_core::pipeline_runner::store",
            "trace store insert failed; dictation text not persisted to history (fail-open, "
            "docs/rules/architecture.md A-Failure -- the trace and resolved injection outcome are unaffected)",
            {{"trace_id", trace_id}, {"error", error}});
}

rt::Task<InsertOutcome> insert_watched(std::shared_ptr<pipeline_runner::TraceStore> store,
                                       pipeline_runner::HistoryEntry entry, std::string trace_id,
                                       std::chrono::nanoseconds budget, std::shared_ptr<OrphanGauge> gauge) {
  // Built before the co_await: g++ 12 mishandles temporaries inside a co_await operand.
  auto work = [store, entry = std::move(entry)]() mutable {
    auto r = store->insert(std::move(entry));
    // Both results travel as one string: empty for success, the error's text otherwise.
    return r ? std::string() : r.error().to_string();
  };
  // trace_id is copied here because the failure line below still needs it.
  auto watch = watch_blocking(WatchedStage::StoreInsert, trace_id, budget, std::move(gauge), std::move(work));
  auto watched = co_await std::move(watch);
  std::string failure;
  if (auto* text = std::get_if<0>(&watched)) {
    if (text->empty()) co_return InsertStored{};
    failure = std::move(*text);
  } else if (auto* p = std::get_if<Panicked>(&watched)) {
    failure = fmt::format("insert task panicked: {}", p->message);
  } else {
    // watch_blocking has already logged the timeout, and the insert may still complete later, so
    // it is not reported as failed.
    co_return TimedOut{};
  }
  log_store_insert_swallowed(trace_id, failure);
  co_return InsertFailed{std::move(failure)};
}

}  // namespace dravo::hotkey
