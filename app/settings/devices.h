// The settings side of the two device orders (microphones, and the system-audio
// output devices): the listing the settings page shows, discovery of devices seen for
// the first time, and the three edits (forget, use now, reorder).
//
// Each edit is one settings write transaction and answers with a fresh listing. The
// devices are read once per operation, outside the settings lock, through a
// `DeviceSource`; blocking (the sound server): run on a command thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "core/base/result.h"
#include "core/capture/device_choice.h"

namespace dravo::app::settings {

enum class DeviceKind : uint8_t { Input, Output };

// The devices of one kind at one moment.
struct DeviceSnapshot {
  std::vector<capture::EnumeratedDevice> devices;
  std::optional<std::string> default_id;
};

class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  virtual DeviceSnapshot snapshot(DeviceKind kind) = 0;
};
// Over the sound server.
std::shared_ptr<DeviceSource> system_device_source();

struct DeviceRow {
  std::string key;
  std::string name;
  capture::InputTransport transport = capture::InputTransport::Other;
  bool connected = false;
  bool is_new = false;
  bool in_use = false;
  std::optional<uint8_t> rank;
  bool below_line = false;
  bool operator==(const DeviceRow&) const = default;
};

struct DeviceListing {
  std::vector<DeviceRow> rows;
  std::optional<std::string> system_default_now;
  std::optional<std::string> kept_by_meeting;
};

// The device in use: its entry's position and the transport to report. `none`: the
// snapshot lists no device; `system_default`: the default is used.
struct DeviceInUse {
  enum class Choice : uint8_t { Device, SystemDefault, None };
  Choice choice = Choice::None;
  size_t index = 0;
  capture::InputTransport transport = capture::InputTransport::Other;
};

// What an operation reads besides the settings: the devices, the clock, and the
// key a running meeting keeps using (none when no meeting runs).
struct DeviceContext {
  DeviceSource& source;
  std::function<uint64_t()> now_ms;
  std::function<std::optional<std::string>(DeviceKind)> kept_by_meeting;
};

DeviceInUse resolve_in_use(const capture::DeviceOrder& list, const DeviceSnapshot& snapshot);
bool is_connected(const capture::DeviceOrder& list, const capture::InputDeviceEntry& entry,
                  const DeviceSnapshot& snapshot);
DeviceListing build_listing(const capture::DeviceOrder& list, std::optional<uint64_t> edited_ms,
                            const DeviceSnapshot& snapshot, std::optional<std::string> kept);

Result<DeviceListing, std::string> discover_and_list(AppState& state, const DeviceContext& ctx, DeviceKind kind,
                                                     const DeviceSnapshot& snapshot);
Result<DeviceListing, std::string> list_devices(AppState& state, const DeviceContext& ctx, DeviceKind kind);
Result<DeviceListing, std::string> forget_device(AppState& state, const DeviceContext& ctx, DeviceKind kind,
                                                 std::string_view key);
Result<DeviceListing, std::string> use_device_now(AppState& state, const DeviceContext& ctx, DeviceKind kind,
                                                  std::string_view key);
Result<DeviceListing, std::string> set_device_order(AppState& state, const DeviceContext& ctx, DeviceKind kind,
                                                    const std::vector<std::string>& keys);

// The saved microphone order in capture's form.
capture::DeviceOrder to_capture(const std::vector<config::InputDeviceEntry>& entries);

}  // namespace dravo::app::settings
