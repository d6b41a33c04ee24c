// Device records and the user's device orders: how a remembered entry is matched to a
// live device (by id, then by name) and how an order becomes the device a capture opens.
//
// Everything here is a pure function of its arguments (`discover` edits the list it is
// given); nothing touches the sound server except through an `InputDeviceEnumerator`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/result.h"

namespace dravo::capture {

// How a device is attached. The JSON words are the snake_case variant names.
enum class InputTransport : uint8_t { BuiltIn = 0, Usb = 1, Bluetooth = 2, Iphone = 3, Virtual = 4, Other = 5 };

std::string_view transport_word(InputTransport t);  // "built_in", "usb", ...
std::optional<InputTransport> transport_from_word(std::string_view word);
// From the interface-type text of a device description ("USB", "Aggregate", ...).
InputTransport transport_from_interface(std::string_view text);

// Device ids are "pulse:" followed by the sound server's device name.
inline constexpr std::string_view kDeviceIdHost = "pulse";
std::string device_id_for(std::string_view uid);

// One device as the rest of the system sees it.
struct EnumeratedDevice {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> interface;
  std::optional<InputTransport> transport;

  InputTransport input_transport() const;
  bool operator==(const EnumeratedDevice&) const = default;
};

// Lists the live devices of one direction for one resolution or one open.
class InputDeviceEnumerator {
 public:
  virtual ~InputDeviceEnumerator() = default;
  virtual std::vector<EnumeratedDevice> enumerate() = 0;
  virtual InputTransport default_device_transport() = 0;
  // The id of the system default device of this enumerator's direction, or none.
  virtual std::optional<std::string> default_device_id() = 0;
};

struct SystemDefaultEntry {
  bool operator==(const SystemDefaultEntry&) const = default;
};
struct DeviceEntry {
  std::string id;
  std::string name;
  InputTransport transport = InputTransport::Other;
  uint64_t first_seen_ms = 0;
  bool operator==(const DeviceEntry&) const = default;
};

// One entry of a device order: the system default, or a remembered device.
class InputDeviceEntry {
 public:
  InputDeviceEntry() = default;
  InputDeviceEntry(SystemDefaultEntry e) : v_(e) {}      // NOLINT
  InputDeviceEntry(DeviceEntry e) : v_(std::move(e)) {}  // NOLINT
  static InputDeviceEntry system_default() { return SystemDefaultEntry{}; }

  bool is_system_default() const { return std::holds_alternative<SystemDefaultEntry>(v_); }
  const DeviceEntry* device() const { return std::get_if<DeviceEntry>(&v_); }
  // "system_default", or the device's id.
  std::string key() const;
  bool operator==(const InputDeviceEntry&) const = default;

 private:
  std::variant<SystemDefaultEntry, DeviceEntry> v_;
};

using DeviceOrder = std::vector<InputDeviceEntry>;

inline constexpr std::string_view kSystemDefaultKey = "system_default";

DeviceOrder default_input_device_order();

// JSON form inside the settings file ("kind", "id", "name", "transport", "first_seen_ms").
nlohmann::ordered_json entry_to_json(const InputDeviceEntry& entry);
nlohmann::ordered_json order_to_json(const DeviceOrder& order);
// Errors are the settings reader's texts ("missing field `id`", "unknown variant ...").
Result<InputDeviceEntry, std::string> entry_from_json(const nlohmann::ordered_json& j);
Result<DeviceOrder, std::string> order_from_json(const nlohmann::ordered_json& j);

struct ResolvedSystemDefault {
  bool operator==(const ResolvedSystemDefault&) const = default;
};
struct ResolvedPinned {
  std::string id;
  bool operator==(const ResolvedPinned&) const = default;
};
struct ResolvedReboundByName {
  std::string id;
  std::string stale_id;
  std::string matched_name;
  bool operator==(const ResolvedReboundByName&) const = default;
};
struct ResolvedFellBack {
  bool operator==(const ResolvedFellBack&) const = default;
};
using DeviceResolution = std::variant<ResolvedSystemDefault, ResolvedPinned, ResolvedReboundByName, ResolvedFellBack>;

// The id a resolution names, when it names one.
const std::string* resolution_id(const DeviceResolution& r);

struct OrderChoice {
  DeviceResolution device;
  size_t entry_index = 0;
  InputTransport transport = InputTransport::Other;
  bool operator==(const OrderChoice&) const = default;
};

// The device a capture actually opened and how it was chosen.
struct ResolvedInput {
  std::string key;
  std::optional<std::string> name;
  InputTransport transport = InputTransport::Other;
  uint8_t rank = 0;
  bool operator==(const ResolvedInput&) const = default;
};

bool ids_match(std::string_view a, std::string_view b);

std::optional<DeviceResolution> match_entry(const DeviceOrder& list, const InputDeviceEntry& entry,
                                            const std::vector<EnumeratedDevice>& devices);

OrderChoice resolve_order(const DeviceOrder& list, InputDeviceEnumerator& enumerator);

bool discover(DeviceOrder& list, const std::vector<EnumeratedDevice>& devices, uint64_t now_ms);

// Why `forget` refused: whether an entry with the key exists (it is then not forgettable).
struct ForgetRefusal {
  bool entry_exists = false;
};
Result<DeviceOrder, ForgetRefusal> forget(const DeviceOrder& list, std::string_view key,
                                          const std::vector<EnumeratedDevice>& devices);

std::optional<DeviceOrder> reorder(const DeviceOrder& list, const std::vector<std::string>& keys);

DeviceOrder use_now(const DeviceOrder& list, std::string_view key, size_t position);

// Unicode white-space trim and full lower-casing, as names are compared.
std::string trim_unicode(std::string_view s);
std::string lower_unicode(std::string_view s);

}  // namespace dravo::capture
