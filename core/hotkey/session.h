// The companions of one dictation session: the failure latch (first failure wins, a
// cancel silences everything after it, the user is told once), the live recogniser's
// fast path with the rule for reaping it unused, the capture outcome handed to the
// pipeline, and the finalisation of a streamed result against the loaded engine.
//
// SessionFailure copies share one state; every operation is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/asr/asr.h"
#include "core/base/orphan_gauge.h"
#include "core/base/runtime.h"
#include "core/hotkey/hotkey_event.h"
#include "core/hotkey/seams.h"

namespace dravo::hotkey {

enum class SessionFailureCause : uint8_t { Capture = 0, Asr = 1 };

class SessionFailure {
 public:
  SessionFailure();

  bool report(SessionFailureCause cause, std::string message);
  void cancel();
  std::optional<std::pair<SessionFailureCause, std::string>> failure() const;
  std::optional<std::string> claim_notification();
  bool was_notified() const;
  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_flag_; }

 private:
  struct State {
    std::mutex mu;
    std::optional<std::pair<SessionFailureCause, std::string>> failure;
    bool cancelled = false;
    bool notified = false;
  };
  std::shared_ptr<State> state_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
};

// The callback handed to the live recogniser and the capture for one session: reports
// into the latch and, on the first report, stops the recording with a synthetic Ended
// edge, unless the driver has moved on to a newer session.
class SessionFailureReporter {
 public:
  SessionFailureReporter(SessionFailure failure, std::shared_ptr<std::atomic<uint64_t>> epoch_counter, uint64_t epoch,
                         HotkeyRole role, EventSender sender)
      : failure_(std::move(failure)),
        counter_(std::move(epoch_counter)),
        epoch_(epoch),
        role_(role),
        sender_(std::move(sender)) {}
  void operator()(SessionFailureCause cause, std::string message) const;
  FailureReporter as_callback() const;

 private:
  SessionFailure failure_;
  std::shared_ptr<std::atomic<uint64_t>> counter_;
  uint64_t epoch_;
  HotkeyRole role_;
  EventSender sender_;
};

// The live recogniser of one dictation, as the pipeline's recognition join takes it.
using pipeline_runner::FastPath;
using pipeline_runner::FastPathSegmentation;
using pipeline_runner::FastPathStreaming;
using pipeline_runner::FastPathUnavailable;

// The session's slot: every taker empties it, so a fast path is used or reaped once.
class FastPathSlot {
 public:
  void put(FastPath fp) {
    std::lock_guard lock(mu_);
    slot_.emplace(std::move(fp));
  }
  std::optional<FastPath> take() {
    std::lock_guard lock(mu_);
    return std::exchange(slot_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::optional<FastPath> slot_;
};

// Joins the fast path's thread, drops its result and writes one debug line. Blocks.
void reap_fast_path(FastPath fast_path);
// Hands the reap to the blocking pool with `pending` raised until it ends.
void start_background_reap(FastPath fast_path, std::shared_ptr<OrphanGauge> pending, rt::Handle runtime);
// Takes the slot's fast path, if any, and reaps it in the background.
void reap_slot_in_background(FastPathSlot& slot, const std::shared_ptr<OrphanGauge>& pending, rt::Handle runtime);

struct CaptureRecorded {
  Recording recording;
};
struct CaptureDeviceLost {
  std::string message;
  Recording partial;
};
struct CaptureFailed {
  std::string message;
};
struct CaptureFailedAfterAudio {
  std::string message;
  uint64_t open_samples = 0;
  uint64_t progress = 0;
  uint32_t sample_rate = 16000;
};
struct CaptureDiscarded {
  Recording recording;
};
struct CaptureOutcome {
  std::variant<CaptureRecorded, CaptureDeviceLost, CaptureFailed, CaptureFailedAfterAudio, CaptureDiscarded> v;
  std::optional<std::string> input_device_name() const;
};

}  // namespace dravo::hotkey
