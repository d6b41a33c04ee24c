/*
 * Translates between dictation control's types and those of the capture core, in both directions.
 * `start_recording` takes a request apart into a level sink, a transcription tap, a stop callback
 * and a failure watch, starts the capture with them and wraps the resulting handle in a
 * `RealLiveCapture`. That object answers progress reads and, at its one stop, turns the capture's
 * summary into a `dh::Recording` through `recording_of`. The three activity queries read
 * process-wide atomics of the capture core and need no recording started from here.
 */
#include "app/hotkey/live_capture.h"

#include <utility>

#include "core/capture/capture.h"
#include "core/capture/dictation.h"
#include "core/hotkey/session.h"

namespace dravo::app::hotkey {

namespace dh = ::dravo::hotkey;
namespace pr = ::dravo::pipeline_runner;

namespace {

// Both transport enumerations list the same six values in the same order.
capture::InputTransport capture_transport(config::InputTransport t) {
  // The cast goes by number, so a value inserted into or moved within one enumeration alone would
  // silently relabel transports.
  return static_cast<capture::InputTransport>(static_cast<uint8_t>(t));
}
pr::InputTransport pipeline_transport(capture::InputTransport t) {
  return static_cast<pr::InputTransport>(static_cast<uint8_t>(t));
}

// Keeps the position of each entry, since position is the preference. An entry without a device
// becomes the system default at that same place, and an empty list gives an empty order.
capture::DeviceOrder capture_device_order(const std::vector<config::InputDeviceEntry>& entries) {
  capture::DeviceOrder order;
  order.reserve(entries.size());
  for (const auto& e : entries) {
    if (!e.device) {
      order.push_back(capture::InputDeviceEntry::system_default());
      continue;
    }
    order.push_back(capture::DeviceEntry{e.device->id, e.device->name, capture_transport(e.device->transport),
                                         e.device->first_seen_ms});
  }
  return order;
}

pr::CaptureReport pipeline_report(const capture::CaptureReport& in) {
  pr::CaptureReport out;
  const capture::DenoiseReport& d = in.denoise;
  pr::CaptureReport::Denoise dn;
  // With capture timings of (40, 6), `extra_ms` below becomes (6, 40); without timings it keeps
  // its initial value.
  dn.base_ms = d.elapsed_ms;
  // The capture reports (total, flush); the trace reads (compute, total), where the
  // compute time is the flush time.
  if (d.timings) dn.extra_ms = std::pair{d.timings->second, d.timings->first};
  dn.noise_floor_dbfs = d.levels;
  out.denoise = dn;
  out.flush_lost = d.flush_lost;
  out.ring_wait_ms = in.ring_wait_ms;
  out.downmix_ms = in.downmix_ms;
  out.high_pass_ms = in.high_pass_ms;
  out.resample_ms = in.resample_ms;
  out.denoise_ms = in.denoise_ms;
  out.fan_out_ms = in.fan_out_ms;
  out.open_duration = in.capture_open;
  out.ring_overruns = in.ring_overruns;
  return out;
}

dh::InputDeviceFacts device_facts(const capture::DeviceFacts& f) {
  return {f.rank, f.pinned, f.rebound_by_name, f.fell_back, pipeline_transport(f.transport)};
}

// Serves both a normal stop and a lost device, so a recording cut short carries the same facts as
// a finished one. `device` keeps its initial value when the capture has no device facts.
dh::Recording recording_of(const capture::CaptureSummary& s) {
  dh::Recording r;
  r.device_name = s.name;
  r.sample_count = s.sample_count;
  r.sample_rate_hz = s.sample_rate_hz;
  r.peak_dbfs = s.peak_dbfs;
  r.rms_dbfs = s.rms_dbfs;
  r.report = pipeline_report(s.report);
  if (s.facts) r.device = device_facts(*s.facts);
  return r;
}

class RealLiveCapture : public dh::LiveCapture {
 public:
  explicit RealLiveCapture(capture::RecordingHandle handle) : handle_(std::move(handle)) {}

  dh::StopResult stop_and_collect(std::chrono::nanoseconds tail, std::chrono::nanoseconds before_audio,
                                  std::chrono::nanoseconds after_audio) override {
    // The handle stays (its open state is read after the stop); its thread does not.
    if (stopped_) return dh::StopError{capture::CaptureError::device("the capture was already stopped").to_string()};
    // Set before the stop runs, so a stop that fails also uses up the one attempt: a second call
    // gets the error above and does not reach the handle.
    stopped_ = true;
    auto result = handle_.stop_and_collect(tail, before_audio, after_audio);
    if (!result) return dh::StopError{result.error().to_string()};
    if (auto* finished = std::get_if<capture::LiveFinished>(&*result)) return recording_of(finished->summary);
    auto& early = std::get<capture::LiveEndedEarly>(*result);
    // The text is moved out while the summary is read; they are separate members, so the recording
    // is still complete.
    return dh::StopDeviceLost{std::move(early.text), recording_of(early.summary)};
  }

  uint64_t open_sample_count() const override { return handle_.samples_out(); }

  dh::InputSignal input_signal(std::chrono::steady_clock::time_point now) const override {
    const auto signal = handle_.progress().input_signal_at(now);
    return {signal.elapsed, signal.silent};
  }

 private:
  capture::RecordingHandle handle_;
  // A plain bool, so two calls of `stop_and_collect` must not overlap; the progress reads do not
  // touch it.
  bool stopped_ = false;
};

}  // namespace

RealDictationCapture::RealDictationCapture(std::shared_ptr<capture::AudioBackend> backend) {
  if (backend) capture::set_audio_backend(std::move(backend));
}

Result<std::unique_ptr<dh::LiveCapture>, std::string> RealDictationCapture::start_recording(
    dh::CaptureRequest request) {
  // Stays empty when the request has no valid level channel, and the capture then gets no sink.
  // The result of `try_send` is dropped, so a level tick that cannot be sent is lost and not
  // retried.
  std::optional<capture::LevelSink> levels;
  if (request.levels.valid())
    levels = [tx = std::move(request.levels)](const capture::LevelTick& t) {
      (void)tx.try_send(dh::LevelMessage{t.peak_dbfs, t.rms_dbfs, t.is_silent});
    };
  // One counter is shared by the tap and the failure watch below. A request without one gets a
  // fresh counter at zero, so both hold a real pointer.
  auto progress = request.progress ? request.progress : std::make_shared<std::atomic<uint64_t>>(0);
  std::vector<capture::TranscriptionTap> taps;
  // Without a valid audio channel the tap list stays empty and the recording starts all the same.
  if (request.audio.valid()) taps.push_back({std::move(request.audio), progress});
  std::optional<capture::DeviceLostCallback> stop_request;
  if (request.stop_request) stop_request = std::move(request.stop_request);
  capture::CaptureFailureWatch watch(
      progress, request.stop_flag, [report = std::move(request.report_failure)](std::string text) {
        if (report) report(static_cast<uint8_t>(dh::SessionFailureCause::Capture), std::move(text));
      });
  auto handle = capture::start_recording(std::move(levels), std::move(taps), capture_device_order(request.device_order),
                                         std::move(stop_request), std::move(watch));
  if (!handle) return Err(handle.error().to_string());
  // The handle moves into the returned object, so the caller owns the capture from here on.
  return std::unique_ptr<dh::LiveCapture>(std::make_unique<RealLiveCapture>(std::move(*handle)));
}

bool RealDictationCapture::dictation_active() const {
  return capture::DICTATION_ACTIVE.load(std::memory_order_acquire) != 0;
}

bool RealDictationCapture::meeting_active() const {
  return capture::MEETING_ACTIVE.load(std::memory_order_acquire) != 0;
}

bool RealDictationCapture::capture_stalled() const {
  return capture::DETACHED_CAPTURE_HELD.load(std::memory_order_acquire);
}

}  // namespace dravo::app::hotkey
