// AudioBackend: the one interface between the capture code and the sound server.
//
// It lists devices (sources and sinks, with names, descriptions and transports), names
// the server's default devices, reads a device's default stream configuration and
// builds record streams. A record stream on an output device records what that device
// plays (its monitor); a monitor is never opened as an input device. Implementations: linux_pulse_backend.cpp (PulseAudio client
// API) and fake_audio_backend.h (in memory, for tests).
//
// All methods are safe to call from any thread except the stream callbacks, which run
// on the backend's own thread and must not call back into the backend.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/capture/device_choice.h"

namespace dravo::capture {

enum class SampleFormat : uint8_t { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

std::string_view sample_format_name(SampleFormat f);  // "I16", "F32", ...
size_t sample_format_bytes(SampleFormat f);

struct StreamConfig {
  uint16_t channels = 1;
  uint32_t sample_rate = 0;
  std::optional<uint32_t> buffer_frames;  // none: the device's default
  // A record stream on an output device that follows the system default: when the
  // default output changes, the stream moves to the new default's monitor (reported as
  // a `Rerouted` error) instead of staying on the old device.
  bool follow_default_output = false;
};

struct DefaultConfig {
  StreamConfig config;
  SampleFormat format = SampleFormat::F32;
};

// A device handle of the backend: its server name and direction.
struct PlatformDevice {
  std::string uid;
  bool output = false;
  bool operator==(const PlatformDevice&) const = default;
};

struct BackendDevice {
  PlatformDevice device;
  std::optional<std::string> name;       // description; none when unreadable
  std::optional<std::string> interface;  // "USB", "PCI", "Virtual", ...
  std::optional<InputTransport> transport;
  bool supports_input = false;
  bool supports_output = false;
};

enum class StreamErrorKind : uint8_t {
  RealtimeDenied,
  Rerouted,
  DeviceNotAvailable,
  InvalidConfig,
  HostUnavailable,
  DeviceBusy,
  InvalidArgument,
  PermissionDenied,
  ResourceLimit,
  UnsupportedConfig,
  UnsupportedOperation,
  Xrun,
  BackendSpecific,
  Unknown,
};

// The kind's standard sentence ("The requested audio device is not available. ...").
std::string_view stream_error_text(StreamErrorKind kind);

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Unknown;
  std::optional<std::string> message;
};

// What a record stream calls on the backend's thread: no locking, no allocation.
struct DataCallback {
  // One device buffer; returns whether it was taken. A backend whose source keeps what
  // it has not handed over (`keeps_untaken_buffers`: a sound server's stream buffer)
  // offers a buffer that was not taken again, first, at its next callback; from any
  // other backend every buffer is taken or dropped (and counted) by the callback. `age`:
  // how long before this call the buffer's last sample was recorded, by the stream's own
  // timing (a server that holds audio back hands it over late); 0 when the source does
  // not say.
  std::function<bool(const void* data, size_t bytes, std::chrono::nanoseconds age)> on_buffer;
  // The source itself lost `bytes` of the stream's audio (a buffer it kept could wait no
  // longer); the audio after them keeps its place.
  std::function<void(size_t bytes)> on_lost;
};
using ErrorCallback = std::function<void(const StreamError& error)>;

// A built record stream. Destroying it ends the callbacks before it returns.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status<std::string> start() = 0;
  virtual Status<std::string> pause() = 0;
};

enum class DeviceChange : uint8_t { Added, Removed, Changed, DefaultsChanged };
// Runs on the backend's thread; it must not call back into the backend.
using DeviceChangeCallback = std::function<void(DeviceChange change, bool output)>;

// Keeps a device-change subscription alive; destroying it unsubscribes.
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Every device, inputs (sources that are not monitors) then outputs (sinks), in the
  // server's order. Empty when the server cannot be reached.
  virtual std::vector<BackendDevice> devices() = 0;
  // The server's default device of a direction; none when the query fails, a device
  // with an empty uid when the server answers but has no default. A monitor is never
  // the default input: when the server names one, the first input of `devices` stands
  // in, or none (empty uid) when there is no input at all.
  virtual std::optional<PlatformDevice> default_device(bool output) = 0;
  // A device's description name, none when it cannot be read.
  virtual std::optional<std::string> device_name(const PlatformDevice& device) = 0;
  virtual Result<DefaultConfig, std::string> default_config(const PlatformDevice& device, bool output) = 0;
  virtual Result<std::unique_ptr<InputStream>, std::string> build_input_stream(const PlatformDevice& device,
                                                                               const StreamConfig& config,
                                                                               SampleFormat format,
                                                                               DataCallback on_data,
                                                                               ErrorCallback on_error) = 0;
  // Device arrivals, removals and default changes for as long as the watch lives, even
  // when the server is away now: a connection that is slow to come up, breaks or is given
  // up is made anew in the background, and each time one is ready the watch hears
  // `DefaultsChanged` (input), as what changed in between went unseen. Never blocks.
  virtual std::unique_ptr<DeviceWatch> watch_devices(DeviceChangeCallback on_change) = 0;
  // Whether a buffer the data callback did not take stays with the source, to be offered
  // again (see DataCallback).
  virtual bool keeps_untaken_buffers() const { return false; }
};

// The process-wide backend: the PulseAudio one unless a test installed another.
std::shared_ptr<AudioBackend> audio_backend();
// Replaces the process-wide backend (tests); nullptr restores the default.
void set_audio_backend(std::shared_ptr<AudioBackend> backend);
// The PulseAudio backend (connects lazily to the server named by PULSE_SERVER or the default).
std::shared_ptr<AudioBackend> make_pulse_backend();

}  // namespace dravo::capture
