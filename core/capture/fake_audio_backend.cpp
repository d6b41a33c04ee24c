/*
 * Keeps devices and configurations in tables under one mutex and hands each new stream to the
 * caller inside a Proxy, while the backend itself holds only a weak pointer. A test gets at that
 * stream through latest_stream() or wait_for_started_stream() and then pushes buffers or errors
 * into the callbacks given at build time. Streams have a mutex of their own, and the backend
 * releases its lock before a stream is asked whether it has started.
 */
#include "core/capture/fake_audio_backend.h"

#include <thread>

namespace dravo::capture {

FakeStream::~FakeStream() {
  std::lock_guard lock(mu_);
  dead_ = true;
}

Status<std::string> FakeStream::start() {
  std::lock_guard lock(mu_);
  // A refused start leaves started_ as it was, so a new stream goes on ignoring buffers. The error
  // stays set and refuses later starts too.
  if (start_error) return Err(*start_error);
  started_ = true;
  return {};
}

Status<std::string> FakeStream::pause() {
  std::lock_guard lock(mu_);
  // Delivery stops before the error is looked at, so even a pause that reports failure silences
  // the stream.
  started_ = false;
  if (pause_error) return Err(*pause_error);
  return {};
}

void FakeStream::deliver(const void* data, size_t bytes, std::chrono::nanoseconds age) {
  std::lock_guard lock(mu_);
  // The callback runs with mu_ held, so pause() cannot return in the middle of a delivery. For the
  // same reason a callback must not call start(), pause() or started() on its own stream: the
  // mutex is not recursive.
  if (started_ && !dead_) (void)on_data_.on_buffer(data, bytes, age);  // keeps nothing: a buffer not taken is dropped
}

void FakeStream::error(const StreamError& e) {
  std::lock_guard lock(mu_);
  // Unlike buffers, errors get through to a stream that was never started or is paused.
  if (!dead_) on_error_(e);
}

bool FakeStream::started() const {
  std::lock_guard lock(mu_);
  return started_ && !dead_;
}

// The backend hands out owning proxies so that the test keeps a weak view of each stream.
struct FakeAudioBackend::Proxy : InputStream {
  // Normally the sole lasting owner: destroying the proxy destroys the stream, unless a test still
  // holds the pointer it got from latest_stream().
  std::shared_ptr<FakeStream> s;
  explicit Proxy(std::shared_ptr<FakeStream> st) : s(std::move(st)) {}
  Status<std::string> start() override { return s->start(); }
  Status<std::string> pause() override { return s->pause(); }
};

std::vector<BackendDevice> FakeAudioBackend::devices() {
  std::lock_guard lock(mu_);
  return devices_;
}

std::optional<PlatformDevice> FakeAudioBackend::default_device(bool output) {
  std::lock_guard lock(mu_);
  return output ? default_out_ : default_in_;
}

std::optional<std::string> FakeAudioBackend::device_name(const PlatformDevice& device) {
  std::lock_guard lock(mu_);
  for (const auto& d : devices_)
    if (d.device == device) return d.name;
  return std::nullopt;
}

Result<DefaultConfig, std::string> FakeAudioBackend::default_config(const PlatformDevice& device, bool) {
  std::lock_guard lock(mu_);
  // The prefix keeps an input and an output with the same uid apart. The direction comes from the
  // device; the separate argument is ignored.
  auto it = configs_.find((device.output ? "out:" : "in:") + device.uid);
  if (it == configs_.end()) return Err(std::string("no such device"));
  return it->second;
}

Result<std::unique_ptr<InputStream>, std::string> FakeAudioBackend::build_input_stream(const PlatformDevice& device,
                                                                                       const StreamConfig& config,
                                                                                       SampleFormat format,
                                                                                       DataCallback on_data,
                                                                                       ErrorCallback on_error) {
  std::lock_guard lock(mu_);
  // A refused build adds no entry, so streams_built() counts successful builds only.
  if (build_error) return Err(*build_error);
  auto s = std::make_shared<FakeStream>(device, config, format, std::move(on_data), std::move(on_error));
  // The error is copied at build time: changing the backend's start_error later affects only
  // streams built after that.
  s->start_error = start_error;
  streams_.push_back(s);
  return std::unique_ptr<InputStream>(std::make_unique<Proxy>(std::move(s)));
}

std::unique_ptr<DeviceWatch> FakeAudioBackend::watch_devices(DeviceChangeCallback) {
  // The callback is dropped, so changes to the device list are never announced.
  return std::make_unique<DeviceWatch>();
}

void FakeAudioBackend::add_device(const std::string& uid, bool output, std::optional<std::string> name,
                                  InputTransport transport, DefaultConfig config) {
  std::lock_guard lock(mu_);
  BackendDevice d;
  d.device = {uid, output};
  d.name = std::move(name);
  d.transport = transport;
  d.supports_input = !output;
  d.supports_output = output;
  devices_.push_back(d);
  configs_.insert_or_assign((output ? "out:" : "in:") + uid, config);
}

void FakeAudioBackend::set_default(bool output, std::optional<PlatformDevice> device) {
  std::lock_guard lock(mu_);
  (output ? default_out_ : default_in_) = std::move(device);
}

void FakeAudioBackend::set_config_error(const std::string& uid, std::string error) {
  std::lock_guard lock(mu_);
  // A uid known in both directions fails in both, and an unknown uid changes nothing.
  for (const char* p : {"in:", "out:"}) {
    auto it = configs_.find(p + uid);
    if (it != configs_.end()) it->second = Err(error);
  }
}

std::shared_ptr<FakeStream> FakeAudioBackend::latest_stream() {
  std::lock_guard lock(mu_);
  // Only the newest entry is looked at: once that stream is gone the result is null, even if an
  // older one is still alive.
  return streams_.empty() ? nullptr : streams_.back().lock();
}

size_t FakeAudioBackend::streams_built() {
  std::lock_guard lock(mu_);
  // Entries of destroyed streams stay in the list, so this total never goes down.
  return streams_.size();
}

std::shared_ptr<FakeStream> FakeAudioBackend::wait_for_started_stream(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls once per millisecond and sees only the newest stream. With a timeout of zero it returns
  // null without looking.
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto s = latest_stream(); s && s->started()) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return nullptr;
}

}  // namespace dravo::capture
