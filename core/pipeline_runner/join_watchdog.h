// The stage watchdog of the recognition join: a blocking job raced against a budget.
// When the budget wins the job cannot be cancelled: it is counted in the orphan gauge
// and awaited in the background until it ends. Internal to the join stage.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <type_traits>

#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/pipeline_runner/join_outcomes.h"

namespace dravo::pipeline_runner::detail {

void log_watchdog_fired(const JoinInputs& in, std::string_view stage, std::chrono::milliseconds budget);

// Runs `fn` on the blocking pool within `budget`; none when the watchdog fired, a
// join error when the job panicked or was cancelled.
template <typename F>
rt::Task<std::optional<Result<std::invoke_result_t<F&>, rt::JoinError>>> watch_blocking(
    F fn, std::chrono::milliseconds budget, std::string_view stage, const JoinInputs& in) {
  auto job = rt::spawn_blocking(std::move(fn));
  auto raced = co_await rt::timeout(budget, job.wait());
  if (raced) co_return std::move(*raced);
  in.orphans->raise();
  (void)rt::spawn([job = std::move(job), orphans = in.orphans]() -> rt::Task<void> {
    (void)co_await job.wait();
    orphans->lower();
  });
  log_watchdog_fired(in, stage, budget);
  co_return std::nullopt;
}

// Joins a thread on the blocking pool under the watchdog; the thread's panic and the
// job's failure are one join error.
template <typename T>
rt::Task<std::optional<Result<T, rt::JoinError>>> watch_join(rt::JoinHandle<T> thread, std::chrono::milliseconds budget,
                                                             std::string_view stage, const JoinInputs& in) {
  auto task = watch_blocking([thread = std::move(thread)] { return thread.join(); }, budget, stage, in);
  auto raced = co_await std::move(task);
  if (!raced) co_return std::nullopt;
  if (!*raced) co_return Result<T, rt::JoinError>(Err(std::move(raced->error())));
  co_return std::move(**raced);
}

bool has_visible_char(std::string_view text);

inline FastPathOutcome failed(AsrFailureOutcome f, bool timed_out = false) {
  return FastPathFailed{std::move(f), timed_out};
}
inline FastPathOutcome model_only(const JoinInputs& in, std::string text, bool timed_out) {
  return failed(AsrFailureModelOnly{std::move(text), in.model_id, in.audio_ms}, timed_out);
}

rt::Task<FastPathOutcome> join_streaming(FastPathStreaming fp, const JoinInputs& in);

}  // namespace dravo::pipeline_runner::detail
