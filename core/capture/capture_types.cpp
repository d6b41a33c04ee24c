/*
 * Builds CaptureError values, each factory filling the fields its kind uses and leaving the rest
 * at their defaults, and turns them into one-line texts by kind.
 */
#include "core/capture/capture_types.h"

#include "core/base/join_handle.h"

#include <exception>
#include <stdexcept>

namespace dravo::capture {

CaptureError CaptureError::device(std::string text) {
  CaptureError e(Kind::Device);
  e.text_ = std::move(text);
  return e;
}

CaptureError CaptureError::device_lost(SourceClip clip, std::string text) {
  CaptureError e(Kind::DeviceLost);
  // Held by shared pointer, so copying the error shares the clip instead of duplicating its
  // samples.
  e.clip_ = std::make_shared<SourceClip>(std::move(clip));
  e.text_ = std::move(text);
  return e;
}

CaptureError CaptureError::stop_timeout(std::chrono::nanoseconds waited, bool after_audio) {
  CaptureError e(Kind::StopTimeout);
  e.waited_ = waited;
  e.after_audio_ = after_audio;
  return e;
}

std::string CaptureError::to_string() const {
  switch (kind_) {
    case Kind::NoInputDevice: return "no input device: no usable microphone was found";
    case Kind::Device: return "audio device error: " + text_;
    case Kind::DeviceLost: return "audio device lost: " + text_;
    case Kind::StopTimeout: {
      // Whole seconds and the remainder are converted apart: 10,250 ms gives 10 and 250,000,000
      // ns, which add up to 10.25.
      auto secs = waited_.count() / 1'000'000'000;
      auto nanos = waited_.count() % 1'000'000'000;
      double s = static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
      return fmt::format(
          "capture thread did not stop within {:.1f}s ({}); it was detached and may hold the "
          "microphone until the audio stack unblocks",
          s, after_audio_ ? "after audio had started" : "before any audio arrived");
    }
  }
  // Each named kind has returned by now; this covers a value outside the enum.
  return {};
}

std::string panic_message(std::exception_ptr e) { return rt::describe_exception(e); }

}  // namespace dravo::capture
