/*
 * Runs one microphone capture on its own thread and hands the result back through a channel.
 * start_recording claims the process-wide DICTATION_ACTIVE flag, starts the thread and returns a
 * handle; the thread opens the device, records until told to stop, and sends one message.
 * stop_and_collect sends the stop request and waits for that message, and either joins the thread
 * or detaches it at the deadline. The thread owns or shares whatever it uses, so it can outlive
 * the handle.
 */
#include "core/capture/dictation.h"

#include "core/base/log.h"
#include "core/capture/sources.h"
#include "core/capture/thread_priority.h"

namespace dravo::capture {

namespace {
constexpr std::string_view kTarget = "dravo_core::capture";

// The first initializer fills the RecordingFacts base, the second the device name.
CaptureSummary summary_of(RecordResult& r) { return {r, r.name}; }
}  // namespace

// What the thread reports besides its message: whether it ended by an exception.
struct RecordingHandle::Shared {
  // Set before the thread's closure, and with it the result sender, is destroyed, so an owner that
  // joins the thread reads the final value.
  std::atomic<bool> panicked{false};
};

RecordingHandle::~RecordingHandle() {
  // Dropping the handle closes the stop channel: the capture stops within one poll.
  stop_.reset();
  if (thread_.joinable()) thread_.detach();
}

CaptureResult<RecordingHandle> start_recording(std::optional<LevelSink> levels, std::vector<TranscriptionTap> taps,
                                               DeviceOrder order, std::optional<DeviceLostCallback> on_device_lost,
                                               CaptureFailureWatch watch) {
  auto [stop_tx, stop_rx] = make_channel<StopTail>();
  auto [result_tx, result_rx] = make_channel<CaptureResult<LiveRecording>>();
  auto overruns = std::make_shared<std::atomic<uint64_t>>(0);
  auto open = std::make_shared<worker::CaptureOpen>();
  uint64_t idle = 0;
  // Only the caller that changes 0 to 1 goes on. The guard is created after this succeeds; created
  // earlier, its release on the refusal path would lower the flag of the capture still running.
  if (!DICTATION_ACTIVE.compare_exchange_strong(idle, 1, std::memory_order_seq_cst))
    return Err(CaptureError::device("previous capture is still stopping"));
  DETACHED_CAPTURE_HELD.store(false, std::memory_order_release);
  auto guard = std::make_shared<DictationGuard>();

  RecordingHandle h;
  h.shared_ = std::make_shared<RecordingHandle::Shared>();
  auto body = [stop_rx = std::make_shared<Receiver<StopTail>>(std::move(stop_rx)), result_tx = std::move(result_tx),
               levels = std::move(levels), taps = std::move(taps), order = std::move(order),
               on_device_lost = std::move(on_device_lost), watch, guard, open, overruns, shared = h.shared_]() mutable {
    name_current_thread("dravo-capture-live");
    try {
      auto start = Clock::now();
      auto opened = open_input(order);
      // A placeholder, replaced on each branch below.
      CaptureResult<LiveRecording> message = Err(CaptureError::device(""));
      if (!opened) {
        // record_opened_device is not reached on this path, so the watch and the lost-device
        // callback are served here.
        report_open_failure(watch, std::move(on_device_lost), opened.error().to_string());
        log_first_buffer(*open, start, false);
        message = Err(opened.error());
      } else {
        RecordRequest req;
        req.device = std::move(*opened);
        // A plain pointer: the closure keeps stop_rx alive until the recording call has returned.
        req.stop = stop_rx.get();
        req.watch = watch;
        req.overruns = overruns;
        req.open = open;
        req.levels = std::move(levels);
        req.taps = std::move(taps);
        req.guard = std::move(guard);
        req.on_device_lost = std::move(on_device_lost);
        auto recorded = record_opened_device(std::move(req));
        log_first_buffer(*open, start, recorded && recorded->monitor.state() == DeviceMonitor::State::Live);
        if (!recorded) {
          message = Err(recorded.error());
        } else if (recorded->retained) {
          message = Err(CaptureError::device("live recording unexpectedly retained buffered audio"));
        } else if (recorded->monitor.state() == DeviceMonitor::State::Failed) {
          // A failed stream gives an error and its recording is dropped, while a lost device below
          // still delivers the summary of what was recorded.
          message = Err(CaptureError::device(recorded->monitor.text()));
        } else if (recorded->monitor.state() == DeviceMonitor::State::Lost) {
          message = LiveRecording(LiveEndedEarly{recorded->monitor.text(), summary_of(*recorded)});
        } else {
          message = LiveRecording(LiveFinished{summary_of(*recorded)});
        }
      }
      // After a failed open the guard is still held here. It is released before the message is
      // sent, so an owner that has the result can start the next capture at once.
      guard.reset();
      result_tx.try_send(std::move(message));
    } catch (...) {
      shared->panicked = true;
    }
  };
  try {
    h.thread_ = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    // `body` was destroyed with its guard: DICTATION_ACTIVE is lowered again.
    return Err(CaptureError::device("failed to spawn capture thread: " + e.code().message()));
  }
  h.stop_ = std::move(stop_tx);
  h.result_ = std::move(result_rx);
  h.open_ = open;
  h.overruns_ = overruns;
  return h;
}

CaptureResult<LiveRecording> RecordingHandle::stop_and_collect(std::chrono::nanoseconds tail,
                                                               std::chrono::nanoseconds before_audio,
                                                               std::chrono::nanoseconds after_audio) {
  // The wait below starts now and includes the tail: with a tail of 300 ms and a limit of 1 s, 700
  // ms remain for finishing.
  stop_.try_send(tail);
  // Read once, so a first buffer that arrives during the wait does not change the limit.
  bool audio = open_->first_buffer().has_value();
  auto waited = audio ? after_audio : before_audio;
  std::optional<CaptureResult<LiveRecording>> message;
  auto status = result_.recv_until(Clock::now() + waited, message);
  if (status == RecvStatus::Timeout) {
    log::error(kTarget,
               "the capture thread did not stop in time; detaching it so the hotkey driver stays live (it may hold "
               "the microphone until the audio stack unblocks)",
               {{"waited_ms", std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()},
                {"audio_started", audio}});
    // Raised only when audio had started; the next start that wins DICTATION_ACTIVE clears it.
    if (audio) DETACHED_CAPTURE_HELD.store(true, std::memory_order_release);
    stop_.reset();
    thread_.detach();
    return Err(CaptureError::stop_timeout(waited, audio));
  }
  // Any status but Timeout means the message was sent or the sender is gone, both at the very end
  // of the thread, so this join is short.
  thread_.join();
  stop_.reset();
  if (shared_->panicked) return Err(CaptureError::device("capture thread panicked"));
  if (!message) return Err(CaptureError::device("capture thread ended without producing a result"));
  return std::move(*message);
}

}  // namespace dravo::capture
