// The live devices as the system sees them, the server's default devices, and the
// per-capture DeviceMonitor that turns stream errors into live, failed and lost states.
//
// Enumeration runs on the calling thread (never the real-time callback).
// DeviceMonitor is shared behind SharedMonitor between a stream's error callback and
// the capture loop; every access holds its mutex.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/capture/audio_backend.h"
#include "core/capture/device_choice.h"

namespace dravo::capture {

std::vector<std::pair<PlatformDevice, EnumeratedDevice>> enumerate_devices(bool output);
std::vector<EnumeratedDevice> list_devices(bool output);

std::optional<std::string> default_input_device_id();
std::optional<std::string> default_output_device_id();

// One enumerator serves one resolution or one open; its first `enumerate` is cached.
class RealDeviceEnumerator : public InputDeviceEnumerator {
 public:
  explicit RealDeviceEnumerator(bool output) : output_(output) {}
  std::vector<EnumeratedDevice> enumerate() override;
  InputTransport default_device_transport() override;
  std::optional<std::string> default_device_id() override;
  // The cached results with their handles (enumerating first when needed).
  const std::vector<std::pair<PlatformDevice, EnumeratedDevice>>& cached();

 private:
  bool output_;
  std::optional<std::vector<std::pair<PlatformDevice, EnumeratedDevice>>> cache_;
};

struct InputDeviceSnapshot {
  std::vector<EnumeratedDevice> devices;
  std::optional<std::string> default_input_id;
  OrderChoice choice;
};

InputDeviceSnapshot snapshot_input_devices(const DeviceOrder& order);

enum class DeviceEventKind : uint8_t { Rerouted, DeviceGone, HostGone, StreamFailed, NotPromoted };

struct DeviceEvent {
  DeviceEventKind kind;
  std::string text;
};

class DeviceMonitor {
 public:
  enum class State : uint8_t { Live, Failed, Lost };
  State state() const { return state_; }
  const std::string& text() const { return text_; }
  void on_event(const DeviceEvent& event);

 private:
  State state_ = State::Live;
  std::string text_;
};

struct SharedMonitor {
  std::mutex mu;
  DeviceMonitor monitor;
  std::atomic<uint64_t> reroutes{0};  // `Rerouted` events seen: the stream moved to another device
};

// Maps a stream error to its event (logging the not-promoted warning) and applies it.
DeviceEvent classify_stream_error(const StreamError& error);
void on_stream_error(SharedMonitor& shared, const StreamError& error);

}  // namespace dravo::capture
