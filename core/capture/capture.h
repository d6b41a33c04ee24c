// State shared by a capture and its owner: the failure watch, the open-state of a
// capture and its read-only progress view, the slot that publishes the opened device,
// the process-wide activity counters, and the stop wait loop every live capture runs.
//
// Everything here is safe for concurrent use: atomics, or a mutex held only for a copy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/capture/capture_types.h"
#include "core/capture/channel.h"
#include "core/capture/device_choice.h"
#include "core/capture/device_state.h"

namespace dravo::capture {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: does not advance in suspend

// 1 while a dictation capture exists in any form (a detached thread included).
extern std::atomic<uint64_t> DICTATION_ACTIVE;
// 1 while a meeting records or recovery works; raised and lowered by the meeting side.
extern std::atomic<uint64_t> MEETING_ACTIVE;
// The last dictation stop timed out after audio had started.
extern std::atomic<bool> DETACHED_CAPTURE_HELD;

// Connects a capture to its owner. Copies share the same state.
class CaptureFailureWatch {
 public:
  using Callback = std::function<void(std::string)>;

  CaptureFailureWatch(std::shared_ptr<std::atomic<uint64_t>> required_tap_losses,
                      std::shared_ptr<std::atomic<bool>> failed, Callback on_failure);

  // Sets `failed`, then calls the callback once (outside the lock); later texts are dropped.
  void fail(std::string text) const;
  bool failed() const { return failed_->load(std::memory_order_acquire); }
  const std::shared_ptr<std::atomic<uint64_t>>& required_tap_losses() const { return required_; }

 private:
  struct Shared {
    std::mutex mu;
    std::optional<Callback> on_failure;
  };
  std::shared_ptr<std::atomic<uint64_t>> required_;
  std::shared_ptr<std::atomic<bool>> failed_;
  std::shared_ptr<Shared> shared_;
};

using DeviceLostCallback = std::function<void()>;

// Before the wait loop: with a watch, fail it (dropping on_device_lost); without,
// call on_device_lost (dropping the text).
void report_open_failure(const std::optional<CaptureFailureWatch>& watch,
                         std::optional<DeviceLostCallback> on_device_lost, const std::string& text);

namespace worker {
// The open-state of one capture, shared by its handle, opening thread and worker.
struct CaptureOpen {
  Clock::time_point started = Clock::now();
  std::atomic<uint64_t> samples_out{0};
  std::atomic<uint64_t> last_input_ms{0};
  std::atomic<bool> silent{false};

  // The first non-empty chunk's instant, once set; none while pending.
  std::optional<Clock::time_point> first_buffer() const;
  // Sets the first-buffer instant unless already set.
  void mark_first_buffer(Clock::time_point at);

 private:
  static constexpr int64_t kPending = INT64_MIN;
  std::atomic<int64_t> first_buffer_ns_{kPending};
};
}  // namespace worker

class RecordingProgress {
 public:
  RecordingProgress() = default;
  explicit RecordingProgress(std::shared_ptr<const worker::CaptureOpen> open) : open_(std::move(open)) {}
  struct InputSignal {
    std::chrono::nanoseconds elapsed;
    bool silent;
  };
  InputSignal input_signal() const { return input_signal_at(Clock::now()); }
  InputSignal input_signal_at(Clock::time_point now) const;

 private:
  std::shared_ptr<const worker::CaptureOpen> open_;
};

class ResolvedInputSlot {
 public:
  std::optional<ResolvedInput> get() const;
  void set(ResolvedInput value);

 private:
  mutable std::mutex mu_;
  std::optional<ResolvedInput> value_;
};

// Held by a dictation's opening thread and worker; the last release lowers DICTATION_ACTIVE.
struct DictationGuard {
  DictationGuard() = default;
  DictationGuard(const DictationGuard&) = delete;
  ~DictationGuard() { DICTATION_ACTIVE.store(0, std::memory_order_release); }
};

// A stop request carries the tail to keep recording; zero stops at once.
using StopTail = std::chrono::nanoseconds;

// Returns when a live capture must stop (see the capture's documentation for the order
// of checks). `worker_done` turns true when the audio worker thread has ended.
void wait_until_stop(Receiver<StopTail>& stop, const CaptureFailureWatch& watch, const std::atomic<uint64_t>& overruns,
                     SharedMonitor& monitor, const std::atomic<bool>& worker_done,
                     std::optional<DeviceLostCallback>& on_device_lost);

// Milliseconds from `from` to `to`, 0 when the clock reads earlier.
uint64_t millis_between(Clock::time_point from, Clock::time_point to);

}  // namespace dravo::capture
