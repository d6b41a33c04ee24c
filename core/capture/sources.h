// Opening devices for recording and the two fixed-length sources: MicSource (the
// microphone an order chooses) and LoopbackSource (what the computer plays: the monitor
// of the default output device, or of the output whose name contains a filter).
//
// `capture` blocks its caller for about the duration plus the time to open the device;
// sources are immutable values and may be used from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <tuple>

#include "core/capture/capture.h"
#include "core/capture/capture_types.h"
#include "core/capture/device_choice.h"
#include "core/capture/worker.h"

namespace dravo::capture {

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual CaptureResult<SourceClip> capture() const = 0;
};

class MicSource : public AudioSource {
 public:
  MicSource(DeviceOrder order, std::chrono::nanoseconds duration) : order_(std::move(order)), duration_(duration) {}
  CaptureResult<SourceClip> capture() const override;

 private:
  DeviceOrder order_;
  std::chrono::nanoseconds duration_;
};

class LoopbackSource : public AudioSource {
 public:
  LoopbackSource(std::optional<std::string> name_filter, std::chrono::nanoseconds duration)
      : name_filter_(std::move(name_filter)), duration_(duration) {}
  CaptureResult<SourceClip> capture() const override;

 private:
  std::optional<std::string> name_filter_;
  std::chrono::nanoseconds duration_;
};

struct ChosenDevice {
  PlatformDevice device;
  std::optional<std::string> name;
  OrderChoice choice;
};

CaptureResult<ChosenDevice> open_chosen_device(const DeviceOrder& order, bool output);
CaptureResult<OpenedDevice> open_input(const DeviceOrder& order);
// The loopback device choice: by name filter (trimmed, any letter case) or the default output.
CaptureResult<OpenedDevice> open_loopback(const std::optional<std::string>& name_filter);
CaptureResult<DefaultConfig> loopback_config(const PlatformDevice& device, const std::optional<std::string>& name);
std::optional<std::string> device_name(const PlatformDevice& device);
DeviceFacts facts_of(const OrderChoice& choice);

void log_first_buffer(const worker::CaptureOpen& open, Clock::time_point start, bool succeeded);

// A fixed-duration recording result as a clip or an error.
CaptureResult<SourceClip> clip_of(CaptureResult<RecordResult> recorded);

// `s` as a double-quoted string literal (quotes, backslashes and controls escaped).
std::string quoted_literal(std::string_view s);

}  // namespace dravo::capture
