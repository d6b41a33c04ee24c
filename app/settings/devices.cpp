/*
 * Merges a saved device order with a snapshot of the present devices into the rows to show, and
 * applies changes to that order. The three edits pass a change function to edit(), which converts
 * the saved list to capture's form, commits the result and ends in discover_and_list, the same
 * path a plain listing takes. That step adds unseen devices and hands over to build_listing, which
 * works from its arguments alone. Both kinds share this code; small selectors pick the list, edit
 * time and wording.
 */
#include "app/settings/devices.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/capture/device_state.h"

namespace dravo::app::settings {

// Keeps the entries in order; an entry without a device stands for the system default. The
// transport is cast by number, so both InputTransport enums must keep the same numbering.
capture::DeviceOrder to_capture(const std::vector<config::InputDeviceEntry>& entries) {
  capture::DeviceOrder order;
  order.reserve(entries.size());
  for (const auto& e : entries) {
    if (!e.device) order.push_back(capture::InputDeviceEntry::system_default());
    else
      order.push_back(capture::DeviceEntry{e.device->id, e.device->name,
                                           static_cast<capture::InputTransport>(e.device->transport),
                                           e.device->first_seen_ms});
  }
  return order;
}

namespace {

constexpr std::string_view kTarget = "dravo_app::settings";

// Reverse of to_capture. The round trip must lose nothing, because edit() compares its result with
// the saved list to decide whether the order changed.
std::vector<config::InputDeviceEntry> to_config(const capture::DeviceOrder& order) {
  std::vector<config::InputDeviceEntry> out;
  out.reserve(order.size());
  for (const auto& e : order) {
    const capture::DeviceEntry* d = e.device();
    if (!d) out.push_back(config::InputDeviceEntry::system_default());
    else
      out.push_back(config::InputDeviceEntry::of(
          {d->id, d->name, static_cast<config::InputTransport>(d->transport), d->first_seen_ms}));
  }
  return out;
}

// Returns a reference into the given config, so callers can assign through it.
std::vector<config::InputDeviceEntry>& list_of(config::AppConfig& c, DeviceKind kind) {
  return kind == DeviceKind::Input ? c.input_device_order : c.output_device_order;
}
std::optional<uint64_t>& edited_of(config::AppConfig& c, DeviceKind kind) {
  return kind == DeviceKind::Input ? c.input_device_order_edited_ms : c.output_device_order_edited_ms;
}

struct Texts {
  std::string_view mismatch, not_forgettable, not_connected;
};
Texts texts(DeviceKind kind) {
  if (kind == DeviceKind::Input)
    return {"That order doesn't match your microphones.", "Only a microphone that is not connected can be forgotten.",
            "That microphone isn't connected."};
  return {"That order doesn't match your audio devices.", "Only a device that is not connected can be forgotten.",
          "That device isn't connected."};
}

std::string_view kind_word(DeviceKind kind) { return kind == DeviceKind::Input ? "input" : "output"; }

// Capture's enumerator over a snapshot: it never asks the sound server again.
class Enumeration final : public capture::InputDeviceEnumerator {
 public:
  // Keeps a reference, so the snapshot must outlive this object.
  explicit Enumeration(const DeviceSnapshot& s) : s_(s) {}
  std::vector<capture::EnumeratedDevice> enumerate() override { return s_.devices; }
  // DeviceSnapshot has no field for the default's transport, so the answer is fixed.
  capture::InputTransport default_device_transport() override { return capture::InputTransport::Other; }
  std::optional<std::string> default_device_id() override { return s_.default_id; }

 private:
  const DeviceSnapshot& s_;
};

class SystemDeviceSource final : public DeviceSource {
 public:
  DeviceSnapshot snapshot(DeviceKind kind) override {
    capture::RealDeviceEnumerator devices(kind == DeviceKind::Output);
    // These are two separate reads, so the default id may name a device the list lacks;
    // build_listing then leaves system_default_now empty.
    return {devices.enumerate(), devices.default_device_id()};
  }
};

using Edit =
    std::function<Result<capture::DeviceOrder, std::string>(const capture::DeviceOrder&, const DeviceSnapshot&)>;

// Gate, snapshot outside the lock, then one write transaction; the answer lists
// with the same snapshot.
Result<DeviceListing, std::string> edit(AppState& state, const DeviceContext& ctx, DeviceKind kind,
                                        const Edit& change) {
  // Fails before the device read when the config can't be written. This guard ends with the if
  // statement, so the state is checked again below.
  if (auto gate = state.config_for_write(); !gate) return Err(gate.error());
  const DeviceSnapshot snapshot = ctx.source.snapshot(kind);
  {
    auto guard = state.config_for_write();
    if (!guard) return Err(guard.error());
    // The change works on a copy, so a refused edit leaves the state untouched.
    config::AppConfig copy = guard->current();
    auto changed = change(to_capture(list_of(copy, kind)), snapshot);
    if (!changed) return Err(changed.error());
    std::vector<config::InputDeviceEntry> updated = to_config(*changed);
    // Only a real change moves the edit time, which build_listing uses as the baseline for new
    // devices. An unchanged order is still committed, with its old time.
    if (updated != list_of(copy, kind)) {
      list_of(copy, kind) = std::move(updated);
      edited_of(copy, kind) = ctx.now_ms();
    }
    if (auto saved = guard->commit(std::move(copy)); !saved) return Err(saved.error());
  }
  // Called after the block above has released its guard, because discovery may take a write guard
  // itself.
  return discover_and_list(state, ctx, kind, snapshot);
}

}  // namespace

std::shared_ptr<DeviceSource> system_device_source() { return std::make_shared<SystemDeviceSource>(); }

DeviceInUse resolve_in_use(const capture::DeviceOrder& list, const DeviceSnapshot& snapshot) {
  Enumeration devices(snapshot);
  const capture::OrderChoice c = capture::resolve_order(list, devices);
  // Starts as SystemDefault; the two tests below replace it when capture fell back or chose a
  // listed device.
  DeviceInUse out{DeviceInUse::Choice::SystemDefault, c.entry_index, c.transport};
  if (std::holds_alternative<capture::ResolvedFellBack>(c.device)) out.choice = DeviceInUse::Choice::None;
  else if (!std::holds_alternative<capture::ResolvedSystemDefault>(c.device)) out.choice = DeviceInUse::Choice::Device;
  return out;
}

bool is_connected(const capture::DeviceOrder& list, const capture::InputDeviceEntry& entry,
                  const DeviceSnapshot& snapshot) {
  // The default counts as connected as long as there is at least one device.
  if (entry.is_system_default()) return !snapshot.devices.empty();
  return capture::match_entry(list, entry, snapshot.devices).has_value();
}

DeviceListing build_listing(const capture::DeviceOrder& list, std::optional<uint64_t> edited_ms,
                            const DeviceSnapshot& snapshot, std::optional<std::string> kept) {
  // The system default's position is the line. In [A, B, default, C] it is 2: the first three rows
  // get ranks 1 to 3, and C is below the line without a rank. Without a default entry, line equals
  // the list size and every row is ranked.
  size_t line = 0;
  while (line < list.size() && !list[line].is_system_default()) ++line;
  std::optional<uint64_t> baseline = edited_ms;
  // An order never edited uses the earliest first-seen time instead. With times 10, 10 and 50 the
  // baseline is 10, so only the third device is new. A list holding just the default has no
  // baseline and no new rows.
  if (!baseline) {
    for (const auto& e : list)
      if (const auto* d = e.device()) baseline = baseline ? std::min(*baseline, d->first_seen_ms) : d->first_seen_ms;
  }
  const DeviceInUse in_use = resolve_in_use(list, snapshot);

  DeviceListing out;
  out.kept_by_meeting = std::move(kept);
  for (size_t j = 0; j < list.size(); ++j) {
    const capture::InputDeviceEntry& e = list[j];
    const capture::DeviceEntry* d = e.device();
    DeviceRow row;
    row.key = e.key();
    row.name = d ? d->name : "System default";
    row.transport = d ? d->transport : capture::InputTransport::Other;
    row.connected = is_connected(list, e, snapshot);
    row.is_new = d && baseline && d->first_seen_ms > *baseline;
    // The resolved index is set even when no device exists, so the snapshot is checked too.
    row.in_use = !snapshot.devices.empty() && j == in_use.index;
    // The rank is one byte: row 300 gets 255 instead of wrapping to 44.
    if (j <= line) row.rank = static_cast<uint8_t>(std::min<size_t>(j + 1, 255));
    row.below_line = j > line;
    out.rows.push_back(std::move(row));
  }
  if (snapshot.default_id) {
    for (const auto& d : snapshot.devices)
      if (d.id == *snapshot.default_id) {
        out.system_default_now = d.name;
        break;
      }
  }
  return out;
}

Result<DeviceListing, std::string> discover_and_list(AppState& state, const DeviceContext& ctx, DeviceKind kind,
                                                     const DeviceSnapshot& snapshot) {
  // Both discovery runs below use this one time.
  const uint64_t now = ctx.now_ms();
  config::AppConfig current = state.config();
  capture::DeviceOrder list = to_capture(list_of(current, kind));
  std::optional<uint64_t> edited = edited_of(current, kind);
  // This first run works on a local list and shows whether a write is needed at all.
  if (capture::discover(list, snapshot.devices, now)) {
    Status<std::string> saved = [&]() -> Status<std::string> {
      auto guard = state.config_for_write();
      if (!guard) return Err(guard.error());
      config::AppConfig copy = guard->current();
      // The config may have changed since it was read above, so discovery runs again on the
      // guarded copy.
      capture::DeviceOrder live = to_capture(list_of(copy, kind));
      capture::discover(live, snapshot.devices, now);
      list_of(copy, kind) = to_config(live);
      if (auto put = guard->commit(copy); !put) return put;
      // Reached only after a successful commit. On failure, list keeps the devices from the first
      // run and can still be shown.
      list = std::move(live);
      edited = edited_of(copy, kind);
      return {};
    }();
    // A failed save is logged, not returned, so the caller still gets a listing.
    if (!saved)
      log::warn(kTarget, "device discovery was not saved; listing the new devices unsaved",
                {{"err", saved.error()}, {"kind", kind_word(kind)}});
  }
  // The callback may be empty, which means nothing is kept.
  std::optional<std::string> kept = ctx.kept_by_meeting ? ctx.kept_by_meeting(kind) : std::nullopt;
  return build_listing(list, edited, snapshot, std::move(kept));
}

Result<DeviceListing, std::string> list_devices(AppState& state, const DeviceContext& ctx, DeviceKind kind) {
  return discover_and_list(state, ctx, kind, ctx.source.snapshot(kind));
}

Result<DeviceListing, std::string> forget_device(AppState& state, const DeviceContext& ctx, DeviceKind kind,
                                                 std::string_view key) {
  return edit(
      state, ctx, kind,
      [&](const capture::DeviceOrder& list,
          const DeviceSnapshot& snapshot) -> Result<capture::DeviceOrder, std::string> {
        auto out = capture::forget(list, key, snapshot.devices);
        // An entry that exists but may not be forgotten gets a different message from an unknown
        // key.
        if (!out)
          return Err(std::string(out.error().entry_exists ? texts(kind).not_forgettable : texts(kind).mismatch));
        return std::move(*out);
      });
}

Result<DeviceListing, std::string> use_device_now(AppState& state, const DeviceContext& ctx, DeviceKind kind,
                                                  std::string_view key) {
  return edit(state, ctx, kind,
              [&](const capture::DeviceOrder& list,
                  const DeviceSnapshot& snapshot) -> Result<capture::DeviceOrder, std::string> {
                auto it = std::find_if(list.begin(), list.end(),
                                       [&](const capture::InputDeviceEntry& e) { return e.key() == key; });
                // An unknown key and a disconnected device get the same refusal.
                if (it == list.end() || !is_connected(list, *it, snapshot))
                  return Err(std::string(texts(kind).not_connected));
                // The device moves to the position of the one in use. With A gone and B in use,
                // choosing C turns [A, B, default, C] into [A, C, B, default].
                return capture::use_now(list, key, resolve_in_use(list, snapshot).index);
              });
}

Result<DeviceListing, std::string> set_device_order(AppState& state, const DeviceContext& ctx, DeviceKind kind,
                                                    const std::vector<std::string>& keys) {
  return edit(
      state, ctx, kind,
      [&](const capture::DeviceOrder& list, const DeviceSnapshot&) -> Result<capture::DeviceOrder, std::string> {
        auto out = capture::reorder(list, keys);
        if (!out) return Err(std::string(texts(kind).mismatch));
        return std::move(*out);
      });
}

}  // namespace dravo::app::settings
