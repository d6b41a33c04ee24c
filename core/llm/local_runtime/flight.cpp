/*
 * Lets many waiters share the outcome of one server start, and does the time arithmetic for their
 * budgets. Waiters block in wait() until publish() stores the first result and wakes them, or
 * until their own deadline passes. A waiter that times out raises the shared gauge once per flight
 * through a token, and publish() lowers it again.
 */
#include "core/llm/local_runtime/flight.h"

#include <limits>

namespace dravo::llm {
namespace {

using Clock = std::chrono::steady_clock;
// Far enough never to arrive, near enough that clock arithmetic stays in range.
constexpr std::chrono::nanoseconds kFarFuture = std::chrono::hours(24 * 365 * 200);

}  // namespace

// Widened before multiplying, because 2^64 ms in nanoseconds does not fit in 64 bits. A negative
// extra counts as zero.
WaitBudget WaitBudget::millis_plus(uint64_t ms, std::chrono::nanoseconds extra) {
  return {static_cast<unsigned __int128>(ms) * 1'000'000 + WaitBudget::of(extra).ns};
}

std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

// The budget is compared with the cap before it is narrowed to 64 bits, where a huge one would
// wrap; the step is then also cut to the room the clock has left.
Clock::time_point deadline_after(Clock::time_point now, WaitBudget budget) {
  const auto far = static_cast<unsigned __int128>(kFarFuture.count());
  const auto room = Clock::time_point::max() - now;
  std::chrono::nanoseconds step =
      budget.ns >= far ? kFarFuture : std::chrono::nanoseconds(static_cast<int64_t>(budget.ns));
  if (step > room) step = std::chrono::duration_cast<std::chrono::nanoseconds>(room);
  return now + step;
}

std::chrono::nanoseconds remaining_until(Clock::time_point deadline, Clock::time_point now) {
  return deadline > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now)
                        : std::chrono::nanoseconds::zero();
}

StartupFlight::~StartupFlight() {
  // Destroying a std::thread that is still joinable would terminate the program.
  if (thread_ && thread_->joinable()) thread_->detach();
}

StartOutcome StartupFlight::wait(WaitBudget timeout) {
  const auto deadline = deadline_after(Clock::now(), timeout);
  {
    std::unique_lock lock(outcome_mu_);
    // The loop absorbs spurious wake-ups, and the outcome is looked at before the deadline, so a
    // zero timeout still returns a result that is already there.
    while (!outcome_) {
      if (Clock::now() >= deadline) break;
      ready_signal_.wait_until(lock, deadline);
    }
    if (outcome_) return *outcome_;
  }
  // Called with the outcome lock released, since it takes the abandon lock first and then the
  // outcome lock again.
  mark_abandoned();
  return Err(LocalRuntimeError::of(
      LocalRuntimeFailure::ReadyTimeout,
      "the local model server was still starting after " + u128_text(timeout.whole_ms()) + " ms"));
}

void StartupFlight::mark_abandoned() {
  std::lock_guard b(abandon_mu_);
  bool pending;
  {
    std::lock_guard a(outcome_mu_);
    pending = !outcome_;
  }
  // publish() holds the abandon lock too, so the gauge cannot be raised after the outcome is in,
  // when nothing would lower it. The token keeps later waiters from raising it again.
  if (pending && !abandon_token_ && orphans_) {
    orphans_->raise();
    abandon_token_ = orphans_;
  }
}

void StartupFlight::publish(StartOutcome result) {
  // Declared outside the locked block so that a losing result is destroyed after both locks are
  // released.
  std::optional<StartOutcome> discarded;
  {
    std::lock_guard b(abandon_mu_);
    std::lock_guard a(outcome_mu_);
    if (!outcome_) outcome_ = std::move(result);
    else discarded = std::move(result);
    if (abandon_token_) {
      abandon_token_->lower();
      abandon_token_.reset();
    }
  }
  ready_signal_.notify_all();
}

bool StartupFlight::has_outcome() const {
  std::lock_guard a(outcome_mu_);
  return outcome_.has_value();
}

void StartupFlight::store_thread(std::thread t) {
  std::lock_guard c(thread_mu_);
  if (thread_ && thread_->joinable()) thread_->detach();
  thread_ = std::move(t);
}

std::optional<std::thread> StartupFlight::take_thread() {
  std::lock_guard c(thread_mu_);
  return std::exchange(thread_, std::nullopt);
}

}  // namespace dravo::llm
