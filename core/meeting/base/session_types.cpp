/*
 * Implements the session's clock readings and the opening of real capture tracks. The opener turns
 * a track request into a capture spec and a device selection, picking the order and slot of the
 * track's side.
 */
#include "core/meeting/base/session_types.h"

namespace dravo::meeting {

uint64_t SystemClock::host_ms() const { return clock_->unix_ms(); }

uint64_t SystemClock::mono_ms() const {
  auto elapsed = clock_->now() - made_;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A negative difference becomes 0 here, as the unsigned cast would turn it into a huge time.
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

CaptureTrackOpener::CaptureTrackOpener(capture::DeviceOrder input_order, capture::DeviceOrder output_order)
    : input_order_(std::move(input_order)), output_order_(std::move(output_order)) {}

capture::CaptureResult<std::unique_ptr<capture::TrackControl>> CaptureTrackOpener::open(
    TrackRequest request, capture::Sender<capture::StampedChunk> chunks, TrackSignal ended,
    capture::CaptureFailureWatch watch) {
  bool system = request.track == SpoolTrack::System;
  capture::TrackSpec spec;
  spec.origin = request.start_sample;
  spec.level_tap = std::move(request.level_tap);
  spec.kind = capture_kind(request.track);
  capture::TrackSelection selection;
  selection.kind = spec.kind;
  // Capture shares this slot with the opener, whose resolved_input and resolved_output read it.
  selection.resolved = system ? output_slot_ : input_slot_;
  selection.order = system ? output_order_ : input_order_;
  // The callback holds its own copy of the signal, which raises the flag the caller's copy reads.
  auto handle = capture::start_track(
      std::move(spec), std::move(selection), std::move(chunks), [ended] { ended.raise(); }, std::move(watch));
  if (!handle) return Err(std::move(handle.error()));
  return std::unique_ptr<capture::TrackControl>(std::move(*handle));
}

}  // namespace dravo::meeting
