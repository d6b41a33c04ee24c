/*
 * Holds the process-wide audio backend and the fixed tables that turn sample formats and stream
 * error kinds into names, sizes and sentences. The backend is made at the first request unless one
 * was installed before. Callers get their own shared_ptr, so replacing the global does not destroy
 * a backend that a caller still holds.
 */
#include "core/capture/audio_backend.h"

#include <mutex>

namespace dravo::capture {

namespace {
std::mutex g_backend_mu;
std::shared_ptr<AudioBackend> g_backend;
}  // namespace

std::string_view sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  // Reached only by a value outside the enum, such as a cast integer. The switch has no default,
  // which lets the compiler warn when a new format lacks a case.
  return "?";
}

// Size of one sample of one channel; a frame is this times the channel count, so stereo I16 takes
// 2 * 2 = 4 bytes. I24 counts as three packed bytes, not as a 4-byte container.
size_t sample_format_bytes(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I24: return 3;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  return 4;
}

std::string_view stream_error_text(StreamErrorKind kind) {
  switch (kind) {
    case StreamErrorKind::RealtimeDenied:
      return "Real-time scheduling was refused for the audio thread. Audio may be subject to increased latency or glitches under load.";
    case StreamErrorKind::Rerouted:
      return "The audio route changed. The stream was automatically rerouted to a different device.";
    case StreamErrorKind::DeviceNotAvailable:
      return "The requested audio device is not available. It may have been disconnected.";
    case StreamErrorKind::InvalidConfig: return "The stream configuration is no longer valid and must be rebuilt.";
    case StreamErrorKind::HostUnavailable:
      return "The requested audio host is not available. The subsystem or daemon may not be installed or running.";
    case StreamErrorKind::DeviceBusy:
      return "The requested device is temporarily busy. Another application or stream may be using it.";
    case StreamErrorKind::InvalidArgument: return "Invalid input or argument.";
    case StreamErrorKind::PermissionDenied: return "Permission denied. Grant the required access and retry.";
    case StreamErrorKind::ResourceLimit:
      return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
    case StreamErrorKind::UnsupportedConfig:
      return "The requested stream configuration is not supported by the device.";
    case StreamErrorKind::UnsupportedOperation: return "The requested operation is not supported.";
    case StreamErrorKind::Xrun: return "A buffer underrun or overrun occurred.";
    case StreamErrorKind::BackendSpecific: return "The audio backend returned an unclassified error.";
    case StreamErrorKind::Unknown: return "An error occurred.";
  }
  return "An error occurred.";
}

std::shared_ptr<AudioBackend> audio_backend() {
  std::lock_guard lock(g_backend_mu);
  // Made under the lock, so two threads racing on the first call share one backend. This also runs
  // again after set_audio_backend(nullptr).
  if (!g_backend) g_backend = make_pulse_backend();
  return g_backend;
}

void set_audio_backend(std::shared_ptr<AudioBackend> backend) {
  std::lock_guard lock(g_backend_mu);
  // The assignment releases the previous backend with the lock held. If that was the last
  // reference, its destructor runs here and must not call audio_backend(), as the mutex is not
  // recursive.
  g_backend = std::move(backend);
}

}  // namespace dravo::capture
