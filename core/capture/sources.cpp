/*
 * Picks a recording device, opens its configuration and records one clip of fixed length from it.
 * A microphone is found by resolving a device order, a loopback source by a name filter or the
 * default output; both yield an OpenedDevice. The two capture methods hand their opener to one
 * shared routine, which opens and records on a new thread while the caller waits on a channel.
 * Device failures travel as error values, and a recording whose device was lost still carries its
 * partial clip inside the error.
 */
#include "core/capture/sources.h"

#include <thread>

#include "core/base/log.h"
#include "core/capture/device_state.h"
#include "core/capture/thread_priority.h"

namespace dravo::capture {

namespace {
constexpr std::string_view kTarget = "dravo_core::capture";

struct SourceTexts {
  const char* thread;
  const char* spawn_failed;
  const char* no_result;
  const char* panicked;
};
constexpr SourceTexts kMicTexts{"dravo-capture",
                                "failed to spawn capture thread: ", "capture thread ended without producing a result",
                                "capture thread panicked"};
constexpr SourceTexts kLoopbackTexts{"dravo-loopback", "failed to spawn loopback capture thread: ",
                                     "loopback capture thread ended without producing a result",
                                     "loopback capture thread panicked"};

// Runs one fixed-length recording on its own thread and waits for it.
template <typename Open>
CaptureResult<SourceClip> record_on_thread(const SourceTexts& texts, std::chrono::nanoseconds duration, Open open) {
  auto [tx, rx] = make_channel<CaptureResult<SourceClip>>();
  std::exception_ptr failure;
  std::thread t;
  try {
    // Capturing locals by reference works because the thread is joined before this function
    // returns. The sender is moved in instead, so it dies with the thread's closure and the wait
    // below ends even if nothing was sent.
    t = std::thread([&, tx = std::move(tx)]() mutable {
      name_current_thread(texts.thread);
      try {
        RecordRequest req;
        // Taken before the device is opened, so the logged time includes the opening itself.
        auto start = Clock::now();
        auto opened = open();
        if (!opened) {
          report_open_failure(std::nullopt, std::nullopt, opened.error().to_string());
          log_first_buffer(*req.open, start, false);
          tx.try_send(Err(opened.error()));
          return;
        }
        req.device = std::move(*opened);
        req.duration = duration;
        // Keeps hold of the open state, because the request that carries it is moved into the
        // recording call and the state is read afterwards.
        auto open_state = req.open;
        auto recorded = record_opened_device(std::move(req));
        log_first_buffer(*open_state, start, recorded && recorded->monitor.state() == DeviceMonitor::State::Live);
        tx.try_send(clip_of(std::move(recorded)));
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error& e) {
    return Err(CaptureError::device(texts.spawn_failed + e.code().message()));
  }
  // Returns with a value, or empty once the sender is gone. The join that follows must come before
  // `failure` is read, since the other thread writes it without a lock.
  auto result = rx.recv();
  t.join();
  if (failure) return Err(CaptureError::device(texts.panicked));
  if (!result) return Err(CaptureError::device(texts.no_result));
  return std::move(*result);
}
}  // namespace

std::optional<std::string> device_name(const PlatformDevice& device) { return audio_backend()->device_name(device); }

DeviceFacts facts_of(const OrderChoice& c) {
  DeviceFacts f;
  // Ranks are capped at 9: entry 3 gives 3, entry 12 gives 9.
  f.rank = static_cast<uint8_t>(std::min<size_t>(c.entry_index, 9));
  f.pinned = std::holds_alternative<ResolvedPinned>(c.device);
  f.rebound_by_name = std::holds_alternative<ResolvedReboundByName>(c.device);
  // A recording fell back when the order could not be satisfied by a remembered device.
  f.fell_back = std::holds_alternative<ResolvedFellBack>(c.device);
  f.transport = c.transport;
  return f;
}

// Resolves the order against an enumeration and turns the outcome into a device handle. An outcome
// with an id is looked up in that same cached enumeration; one without an id means the platform
// default.
CaptureResult<ChosenDevice> open_chosen_device(const DeviceOrder& order, bool output) {
  RealDeviceEnumerator en(output);
  auto choice = resolve_order(order, en);
  if (const std::string* id = resolution_id(choice.device)) {
    for (const auto& [dev, e] : en.cached())
      if (e.id == *id) return ChosenDevice{dev, e.name, choice};
    return Err(CaptureError::device(fmt::format(
        "device choice resolver selected \"{}\" but it was no longer present in its own enumeration result when "
        "this recording tried to open it",
        *id)));
  }
  auto def = audio_backend()->default_device(output);
  // A default device with an empty uid is treated like no default at all. Input and output then
  // report different errors.
  if (!def || def->uid.empty()) {
    if (!output) return Err(CaptureError::no_input_device());
    return Err(CaptureError::device("loopback: this platform reports no default device to record from"));
  }
  return ChosenDevice{*def, device_name(*def), choice};
}

CaptureResult<OpenedDevice> open_input(const DeviceOrder& order) {
  auto chosen = open_chosen_device(order, false);
  if (!chosen) return Err(chosen.error());
  auto cfg = audio_backend()->default_config(chosen->device, false);
  if (!cfg) return Err(CaptureError::device("no usable input config: " + cfg.error()));
  OpenedDevice d;
  d.device = chosen->device;
  d.name = chosen->name;
  d.facts = facts_of(chosen->choice);
  d.config = cfg->config;
  // Clears any buffer size that came with the default config, so none is requested when the stream
  // is built.
  d.config.buffer_frames.reset();
  d.format = cfg->format;
  return d;
}

std::string quoted_literal(std::string_view s) { return log::quote_debug(s); }

CaptureResult<DefaultConfig> loopback_config(const PlatformDevice& device, const std::optional<std::string>& name) {
  auto cfg = audio_backend()->default_config(device, true);
  if (!cfg)
    return Err(CaptureError::device(
        fmt::format("loopback: no usable {} config on \"{}\": {}", "output", name.value_or("<unnamed>"), cfg.error())));
  return *cfg;
}

// With a filter, the first output-capable device whose name contains it wins, in the backend's
// order; without one, the default output is used. A filter of only whitespace trims to empty and
// so also means the default.
CaptureResult<OpenedDevice> open_loopback(const std::optional<std::string>& name_filter) {
  std::string filter = trim_unicode(name_filter.value_or(""));
  auto backend = audio_backend();
  auto def = backend->default_device(true);
  OpenedDevice d;
  std::string selection;
  if (!filter.empty()) {
    std::string wanted = lower_unicode(filter);
    bool found = false;
    for (const auto& dev : backend->devices()) {
      if (!dev.supports_output) continue;
      auto name = device_name(dev.device);
      // Both sides are lowered first, so the filter " HDMI " matches a device called "Main hdmi
      // out". A device without a name can't match.
      if (!name || lower_unicode(*name).find(wanted) == std::string::npos) continue;
      d.device = dev.device;
      d.name = name;
      found = true;
      break;
    }
    if (!found) return Err(CaptureError::device("loopback: no device name contains " + quoted_literal(filter)));
    selection = "ok:substring_match";
  } else {
    if (!def || def->uid.empty())
      return Err(CaptureError::device("loopback: this platform reports no default device to record from"));
    d.device = *def;
    d.name = device_name(*def);
    selection = "ok:default";
  }
  auto cfg = loopback_config(d.device, d.name);
  if (!cfg) return Err(cfg.error());
  d.config = cfg->config;
  d.config.buffer_frames.reset();
  d.format = cfg->format;
  // Records how the device was found, with the trimmed filter in its original letter case, or
  // nothing when the default was taken.
  d.selection = std::pair{selection, filter.empty() ? std::nullopt : std::optional<std::string>(filter)};
  d.without_model = true;
  return d;
}

void log_first_buffer(const worker::CaptureOpen& open, Clock::time_point start, bool succeeded) {
  if (auto fb = open.first_buffer()) {
    log::info(kTarget, "first device buffer reached the audio worker",
              {{"capture_open_ms", millis_between(start, *fb)}, {"succeeded", succeeded}});
  } else {
    log::info(kTarget, "no device buffer ever reached the audio worker",
              {{"capture_open_failed_ms", millis_between(start, Clock::now())}, {"succeeded", succeeded}});
  }
}

// The monitor's final state decides the outcome. Failed discards the samples and keeps only the
// text, Lost returns an error that holds the clip recorded so far, and Live returns the clip.
CaptureResult<SourceClip> clip_of(CaptureResult<RecordResult> recorded) {
  if (!recorded) return Err(recorded.error());
  auto& r = *recorded;
  // A recording that retained no samples can't become a clip, whatever its monitor says.
  if (!r.retained) return Err(CaptureError::device("live capture cannot provide a full audio buffer"));
  SourceClip clip;
  clip.samples = std::move(*r.retained);
  clip.device_name = r.name;
  // Assigns only the RecordingFacts part of the clip, leaving the samples and name set above
  // untouched.
  static_cast<RecordingFacts&>(clip) = r;
  switch (r.monitor.state()) {
    case DeviceMonitor::State::Failed: return Err(CaptureError::device(r.monitor.text()));
    case DeviceMonitor::State::Lost: return Err(CaptureError::device_lost(std::move(clip), r.monitor.text()));
    case DeviceMonitor::State::Live: return clip;
  }
  return clip;
}

CaptureResult<SourceClip> MicSource::capture() const {
  // The order is copied into the opener, which runs on the recording thread.
  return record_on_thread(kMicTexts, duration_, [order = order_] { return open_input(order); });
}

CaptureResult<SourceClip> LoopbackSource::capture() const {
  return record_on_thread(kLoopbackTexts, duration_, [f = name_filter_] { return open_loopback(f); });
}

}  // namespace dravo::capture
