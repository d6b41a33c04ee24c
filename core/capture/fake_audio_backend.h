// An in-memory AudioBackend for tests: a device list, defaults and configurations set by
// the test, and streams whose buffers and errors the test delivers itself.
// Safe for concurrent use; stream callbacks run on the thread that delivers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/audio_backend.h"

namespace dravo::capture {

class FakeStream : public InputStream {
 public:
  FakeStream(PlatformDevice d, StreamConfig c, SampleFormat f, DataCallback data, ErrorCallback err)
      : device(std::move(d)), config(c), format(f), on_data_(std::move(data)), on_error_(std::move(err)) {}
  ~FakeStream() override;
  Status<std::string> start() override;
  Status<std::string> pause() override;

  // Delivers one buffer (ignored unless started and not destroyed); `age` as the
  // stream's own timing tells it (DataCallback).
  void deliver(const void* data, size_t bytes, std::chrono::nanoseconds age = std::chrono::nanoseconds(0));
  void deliver_f32(const std::vector<float>& samples, std::chrono::nanoseconds age = std::chrono::nanoseconds(0)) {
    deliver(samples.data(), samples.size() * 4, age);
  }
  void error(const StreamError& e);
  bool started() const;

  const PlatformDevice device;
  const StreamConfig config;
  const SampleFormat format;
  std::optional<std::string> start_error;
  std::optional<std::string> pause_error;

 private:
  mutable std::mutex mu_;
  bool started_ = false;
  bool dead_ = false;
  DataCallback on_data_;
  ErrorCallback on_error_;
};

class FakeAudioBackend : public AudioBackend {
 public:
  std::vector<BackendDevice> devices() override;
  std::optional<PlatformDevice> default_device(bool output) override;
  std::optional<std::string> device_name(const PlatformDevice& device) override;
  Result<DefaultConfig, std::string> default_config(const PlatformDevice& device, bool output) override;
  Result<std::unique_ptr<InputStream>, std::string> build_input_stream(const PlatformDevice& device,
                                                                       const StreamConfig& config, SampleFormat format,
                                                                       DataCallback on_data,
                                                                       ErrorCallback on_error) override;
  std::unique_ptr<DeviceWatch> watch_devices(DeviceChangeCallback on_change) override;

  // Adds an input (source) or output (sink) device with a default configuration.
  void add_device(const std::string& uid, bool output, std::optional<std::string> name,
                  InputTransport transport = InputTransport::BuiltIn,
                  DefaultConfig config = {{1, 48000, {}}, SampleFormat::F32});
  void set_default(bool output, std::optional<PlatformDevice> device);
  void set_config_error(const std::string& uid, std::string error);
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;

  // The streams built so far (the last one is the newest); null once destroyed.
  std::shared_ptr<FakeStream> latest_stream();
  size_t streams_built();
  // Blocks until a stream was started (or the timeout passed).
  std::shared_ptr<FakeStream> wait_for_started_stream(std::chrono::milliseconds timeout);

 private:
  struct Proxy;
  std::mutex mu_;
  std::vector<BackendDevice> devices_;
  std::map<std::string, Result<DefaultConfig, std::string>> configs_;
  std::optional<PlatformDevice> default_in_, default_out_;
  std::vector<std::weak_ptr<FakeStream>> streams_;
};

}  // namespace dravo::capture
