/*
 * Answers which audio devices exist and which is the default by asking the backend on the spot,
 * and turns stream errors into a capture's state. Ids are derived from the platform uid, so
 * listings, defaults and stored choices can be compared as strings. A stream error goes through
 * classify_stream_error to become an event, and on_stream_error then applies it to the shared
 * monitor under its lock.
 */
#include "core/capture/device_state.h"

#include "core/base/log.h"

namespace dravo::capture {

namespace {
constexpr std::string_view kTarget = "dravo_core::capture";
// Compared with the start of the error message, byte for byte, so a change of case or wording here
// turns these messages into ordinary stream failures.
constexpr std::string_view kNotPromotedPrefix = "Failed to promote audio thread to real-time priority";

std::optional<std::string> default_id(bool output) {
  auto dev = audio_backend()->default_device(output);
  if (!dev) return std::nullopt;
  return device_id_for(dev->uid);
}
}  // namespace

std::vector<std::pair<PlatformDevice, EnumeratedDevice>> enumerate_devices(bool output) {
  std::vector<std::pair<PlatformDevice, EnumeratedDevice>> out;
  for (auto& d : audio_backend()->devices()) {
    if (output ? !d.supports_output : !d.supports_input) continue;
    // The id is built from the uid, so a device without one could not be told apart from another
    // and is left out.
    if (d.device.uid.empty()) continue;
    EnumeratedDevice e{device_id_for(d.device.uid), d.name, d.interface, d.transport};
    out.emplace_back(d.device, std::move(e));
  }
  return out;
}

std::vector<EnumeratedDevice> list_devices(bool output) {
  std::vector<EnumeratedDevice> out;
  for (auto& [dev, e] : enumerate_devices(output)) out.push_back(std::move(e));
  return out;
}

std::optional<std::string> default_input_device_id() { return default_id(false); }
std::optional<std::string> default_output_device_id() { return default_id(true); }

// The reference points into the enumerator and is valid while that object lives. An empty listing
// is cached too, since the optional is then set.
const std::vector<std::pair<PlatformDevice, EnumeratedDevice>>& RealDeviceEnumerator::cached() {
  if (!cache_) cache_ = enumerate_devices(output_);
  return *cache_;
}

std::vector<EnumeratedDevice> RealDeviceEnumerator::enumerate() {
  std::vector<EnumeratedDevice> out;
  for (const auto& [dev, e] : cached()) out.push_back(e);
  return out;
}

// Asks the backend afresh instead of reading the cache. Other stands for each case without an
// answer: an output enumerator, no default, an empty uid, a default that is not listed, or a
// transport the backend does not know.
InputTransport RealDeviceEnumerator::default_device_transport() {
  if (output_) return InputTransport::Other;
  auto dev = audio_backend()->default_device(false);
  if (!dev || dev->uid.empty()) return InputTransport::Other;
  for (const auto& d : audio_backend()->devices())
    if (d.device == *dev) return d.transport.value_or(InputTransport::Other);
  return InputTransport::Other;
}

std::optional<std::string> RealDeviceEnumerator::default_device_id() { return default_id(output_); }

InputDeviceSnapshot snapshot_input_devices(const DeviceOrder& order) {
  RealDeviceEnumerator en(false);
  InputDeviceSnapshot snap;
  snap.devices = en.enumerate();
  // The same enumerator is passed on, so a listing requested during resolution is the cached one
  // already stored in snap.devices.
  snap.choice = resolve_order(order, en);
  snap.default_input_id = default_input_device_id();
  return snap;
}

void DeviceMonitor::on_event(const DeviceEvent& event) {
  // Lost is final and keeps the text of the event that caused it. Failed is not: a later failure
  // replaces its text, and a vanished device or host still moves it to Lost.
  if (state_ == State::Lost) return;
  switch (event.kind) {
    case DeviceEventKind::Rerouted:
    case DeviceEventKind::NotPromoted: return;
    case DeviceEventKind::DeviceGone:
    case DeviceEventKind::HostGone:
      state_ = State::Lost;
      text_ = event.text;
      return;
    case DeviceEventKind::StreamFailed:
      state_ = State::Failed;
      text_ = event.text;
      return;
  }
}

DeviceEvent classify_stream_error(const StreamError& error) {
  std::string text = error.message ? *error.message : std::string(stream_error_text(error.kind));
  // The message is tested before the kind is mapped, so BackendSpecific with this prefix becomes
  // NotPromoted and not StreamFailed.
  bool not_promoted = error.kind == StreamErrorKind::RealtimeDenied ||
                      (error.message && error.message->size() >= kNotPromotedPrefix.size() &&
                       std::string_view(*error.message).substr(0, kNotPromotedPrefix.size()) == kNotPromotedPrefix);
  if (not_promoted) {
    log::warn(kTarget, "the audio stream's own thread was not promoted; capture continues at normal priority",
              {{"message", text}});
    return {DeviceEventKind::NotPromoted, std::move(text)};
  }
  switch (error.kind) {
    case StreamErrorKind::Rerouted: return {DeviceEventKind::Rerouted, std::move(text)};
    case StreamErrorKind::DeviceNotAvailable:
    case StreamErrorKind::InvalidConfig: return {DeviceEventKind::DeviceGone, std::move(text)};
    case StreamErrorKind::HostUnavailable: return {DeviceEventKind::HostGone, std::move(text)};
    default: return {DeviceEventKind::StreamFailed, std::move(text)};
  }
}

void on_stream_error(SharedMonitor& shared, const StreamError& error) {
  auto event = classify_stream_error(error);
  // Counted outside the lock because the counter is atomic; the monitor itself ignores reroutes.
  if (event.kind == DeviceEventKind::Rerouted) shared.reroutes.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard lock(shared.mu);
  shared.monitor.on_event(event);
}

}  // namespace dravo::capture
