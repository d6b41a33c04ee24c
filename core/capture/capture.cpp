/*
 * Carries progress, failures and stop requests between a running capture and its owner.
 * wait_until_stop is the hub: it waits on the stop channel in slices of at most 50 ms and, between
 * slices, checks the failure flag, the worker, the loss counters and the device state. Trouble
 * found there goes out through CaptureFailureWatch or the device-lost callback;
 * report_open_failure does the same for trouble before the loop.
 */
#include "core/capture/capture.h"

#include <algorithm>

namespace dravo::capture {

std::atomic<uint64_t> DICTATION_ACTIVE{0};
std::atomic<uint64_t> MEETING_ACTIVE{0};
std::atomic<bool> DETACHED_CAPTURE_HELD{false};

// A null `failed` is replaced by a private flag, so fail() and failed() need no null check; a null
// loss counter is kept and means that lost audio is no failure.
CaptureFailureWatch::CaptureFailureWatch(std::shared_ptr<std::atomic<uint64_t>> required_tap_losses,
                                         std::shared_ptr<std::atomic<bool>> failed, Callback on_failure)
    : required_(std::move(required_tap_losses)),
      failed_(failed ? std::move(failed) : std::make_shared<std::atomic<bool>>(false)),
      shared_(std::make_shared<Shared>()) {
  shared_->on_failure = std::move(on_failure);
}

void CaptureFailureWatch::fail(std::string text) const {
  failed_->store(true, std::memory_order_release);
  std::optional<Callback> cb;
  {
    std::lock_guard lock(shared_->mu);
    // Swapping leaves the shared slot empty, so of several racing calls one gets the callback. It
    // runs after the lock is released and may itself call fail().
    cb.swap(shared_->on_failure);
  }
  if (cb && *cb) (*cb)(std::move(text));
}

void report_open_failure(const std::optional<CaptureFailureWatch>& watch,
                         std::optional<DeviceLostCallback> on_device_lost, const std::string& text) {
  if (watch) {
    watch->fail(text);
    return;
  }
  if (on_device_lost && *on_device_lost) (*on_device_lost)();
}

namespace worker {
std::optional<Clock::time_point> CaptureOpen::first_buffer() const {
  int64_t ns = first_buffer_ns_.load(std::memory_order_acquire);
  if (ns == kPending) return std::nullopt;
  return Clock::time_point(std::chrono::nanoseconds(ns));
}

void CaptureOpen::mark_first_buffer(Clock::time_point at) {
  int64_t expected = kPending;
  // The exchange succeeds only while the value is still pending, so later buffers leave the first
  // instant alone.
  first_buffer_ns_.compare_exchange_strong(
      expected, std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count(),
      std::memory_order_acq_rel);
}
}  // namespace worker

RecordingProgress::InputSignal RecordingProgress::input_signal_at(Clock::time_point now) const {
  if (!open_) return {std::chrono::nanoseconds(0), false};
  Clock::time_point base = open_->started;
  // Elapsed time counts from the last input once a buffer has arrived, and from the start before
  // that. With last_input_ms at 400 and `now` 1000 ms after the start, the result is 600 ms.
  if (open_->first_buffer()) base += std::chrono::milliseconds(open_->last_input_ms.load(std::memory_order_relaxed));
  auto elapsed =
      now > base ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - base) : std::chrono::nanoseconds(0);
  return {elapsed, open_->silent.load(std::memory_order_relaxed)};
}

std::optional<ResolvedInput> ResolvedInputSlot::get() const {
  std::lock_guard lock(mu_);
  return value_;
}

void ResolvedInputSlot::set(ResolvedInput value) {
  std::lock_guard lock(mu_);
  value_ = std::move(value);
}

uint64_t millis_between(Clock::time_point from, Clock::time_point to) {
  // Without this check a negative difference would wrap to a huge unsigned number.
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

void wait_until_stop(Receiver<StopTail>& stop, const CaptureFailureWatch& watch, const std::atomic<uint64_t>& overruns,
                     SharedMonitor& monitor, const std::atomic<bool>& worker_done,
                     std::optional<DeviceLostCallback>& on_device_lost) {
  constexpr auto kPoll = std::chrono::milliseconds(50);
  std::optional<Clock::time_point> deadline;
  for (;;) {
    auto timeout = std::chrono::nanoseconds(kPoll);
    if (deadline) {
      auto left = *deadline - Clock::now();
      // Near the deadline the wait shrinks to the time left, and to 0 once it has passed.
      timeout = std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0), kPoll);
    }
    std::optional<StopTail> tail;
    switch (stop.recv_for(timeout, tail)) {
      case RecvStatus::Value:
        if (tail->count() <= 0) return;
        // Only the first tail sets the deadline; a later positive one does not extend it, while a
        // zero tail still stops at once.
        if (!deadline) deadline = Clock::now() + *tail;
        break;
      case RecvStatus::Closed: return;
      case RecvStatus::Timeout: break;
    }
    if (watch.failed()) return;

    DeviceMonitor state;
    {
      std::lock_guard lock(monitor.mu);
      // Copied so that the callbacks below run without the monitor's lock.
      state = monitor.monitor;
    }
    std::optional<std::string> failure;
    if (worker_done.load(std::memory_order_acquire)) {
      failure = "audio worker ended before capture stopped";
    } else if (const auto& req = watch.required_tap_losses()) {
      if (overruns.load() > 0) failure = "capture ring lost audio required for transcription";
      else if (req->load() > 0) failure = "required transcription tap lost audio";
    }
    if (!failure && state.state() == DeviceMonitor::State::Failed) failure = "audio device error: " + state.text();
    if (failure) {
      watch.fail(*failure);
      // The owner has heard of the failure through the watch, so the lost callback is dropped.
      on_device_lost.reset();
      return;
    }
    // A device lost during the tail is not reported, as a stop was already asked for; the loop
    // runs on to the deadline.
    if (!deadline && state.state() == DeviceMonitor::State::Lost) {
      auto cb = std::move(on_device_lost);
      // Moving out of an optional leaves it engaged, so it is reset to show the caller that the
      // callback is spent.
      on_device_lost.reset();
      if (cb && *cb) (*cb)();
      return;
    }
    // Checked last, so a failure seen in the final pass is still reported.
    if (deadline && Clock::now() >= *deadline) return;
  }
}

}  // namespace dravo::capture
