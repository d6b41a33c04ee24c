// AudioBackend over the PulseAudio client API (also served by PipeWire), on one threaded
// main loop. Every wait on the server has a deadline; streams are asynchronous (a
// blocking read can hang forever when a pipe source's writer stops).
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <type_traits>

#include "core/capture/audio_backend.h"

namespace dravo::capture {

namespace {

using namespace std::chrono_literals;
constexpr auto kServerTimeout = 3s;
constexpr auto kStreamTimeout = 5s;
// How much of a record stream a consumer that fell behind may leave with the server.
constexpr double kHeldSeconds = 2.0;
// How long a pause waits for audio recorded before it that the server still holds (a
// server that started the stream late hands its first seconds over behind real time).
constexpr auto kRecordedTail = 2500ms;
// How long the watch keeper waits between attempts to reach a server that is away.
constexpr auto kReconnectPause = 1s;

std::optional<std::string> prop(const pa_proplist* p, const char* key) {
  const char* v = p ? pa_proplist_gets(p, key) : nullptr;
  if (!v) return std::nullopt;
  return std::string(v);
}

// device.bus / device.api decide the transport; monitor, null and remap devices (no
// hardware flag) are virtual.
void classify(BackendDevice& d, const pa_proplist* p, bool hardware) {
  auto bus = prop(p, PA_PROP_DEVICE_BUS).value_or("");
  auto api = prop(p, PA_PROP_DEVICE_API).value_or("");
  auto form = prop(p, PA_PROP_DEVICE_FORM_FACTOR).value_or("");
  if (bus == "usb") {
    d.transport = InputTransport::Usb;
    d.interface = "USB";
  } else if (bus == "bluetooth" || api == "bluez") {
    d.transport = InputTransport::Bluetooth;
    d.interface = "Bluetooth";
  } else if (!hardware) {
    d.transport = InputTransport::Virtual;
    d.interface = "Virtual";
  } else if (bus == "pci" || bus == "platform" || bus == "isa" || form == "internal") {
    d.transport = InputTransport::BuiltIn;
    d.interface = bus == "pci" ? "PCI" : "Built-in";
  } else {
    d.transport = InputTransport::Other;
    if (bus == "firewire") d.interface = "FireWire";
  }
}

// A monitor records what an output plays: never a microphone, whatever the server's
// default source says. Some servers mark it only by the ".monitor" name.
bool is_monitor_source(const char* name, uint32_t monitor_of_sink) {
  if (monitor_of_sink != PA_INVALID_INDEX) return true;
  std::string_view n = name ? name : "";
  return n.size() >= 8 && n.substr(n.size() - 8) == ".monitor";
}

SampleFormat format_of(pa_sample_format_t f) {
  // The server converts for us; 16-bit devices stay 16-bit, everything else is read as float.
  return f == PA_SAMPLE_S16LE ? SampleFormat::I16 : SampleFormat::F32;
}

class PulseBackend;

struct StreamCallbacks {
  DataCallback on_data;
  ErrorCallback on_error;
  pa_context* ctx = nullptr;
  pa_stream* stream = nullptr;
  bool ready = false;
  bool failed = false;
  bool closing = false;
  // A fragment the consumer did not take is waiting in the server's buffer.
  bool holding = false;
  // The stream's own timing: what it reads waits for the server's answer to a timing
  // query made at the first fragment (again after a move), which says how much it holds.
  enum class Timing : uint8_t { Unasked, Asked, Known } timing = Timing::Unasked;
  pa_operation* timing_op = nullptr;
  // When the stream's first byte was recorded (monotonic ns), as the answer put it.
  std::optional<int64_t> origin_ns;
  uint64_t read_bytes = 0;  // handed over or skipped, from the stream's start
  size_t bytes_per_second = 0;
};

class PulseStream : public InputStream {
 public:
  PulseStream(std::shared_ptr<PulseBackend> b, pa_stream* s, std::unique_ptr<StreamCallbacks> cb)
      : backend_(std::move(b)), stream_(s), cb_(std::move(cb)) {}
  ~PulseStream() override;
  Status<std::string> start() override { return cork(false); }
  Status<std::string> pause() override {
    take_recorded();
    return cork(true);
  }

 private:
  Status<std::string> cork(bool paused);
  void take_recorded();
  std::shared_ptr<PulseBackend> backend_;
  pa_stream* stream_;
  std::unique_ptr<StreamCallbacks> cb_;
};

struct Watcher {
  DeviceChangeCallback cb;
};

class PulseBackend : public AudioBackend, public std::enable_shared_from_this<PulseBackend> {
 public:
  PulseBackend() { ml_ = pa_threaded_mainloop_new(); }
  ~PulseBackend() override {
    if (keeper_.joinable()) {
      {
        std::lock_guard lock(keep_mu_);
        keep_stop_ = true;
      }
      keep_cv_.notify_all();
      keeper_.join();
    }
    if (!ml_) return;
    if (ctx_) {
      pa_threaded_mainloop_lock(ml_);
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      pa_threaded_mainloop_unlock(ml_);
    }
    if (started_) pa_threaded_mainloop_stop(ml_);
    pa_threaded_mainloop_free(ml_);
  }

  std::vector<BackendDevice> devices() override {
    std::vector<BackendDevice> out;
    if (!connected()) return out;
    run_op([&](bool& done) {
      return pa_context_get_source_info_list(ctx_, &PulseBackend::on_source, new ListOp{&out, &done});
    });
    run_op([&](bool& done) {
      return pa_context_get_sink_info_list(ctx_, &PulseBackend::on_sink, new ListOp{&out, &done});
    });
    return out;
  }

  std::optional<PlatformDevice> default_device(bool output) override {
    auto named = known_default(output);
    if (!named || output || named->uid.empty()) return named;
    // The server falls back to a monitor when no microphone is left: take the first
    // real input instead, or report none.
    std::vector<BackendDevice> inputs;
    run_op([&](bool& done) {
      return pa_context_get_source_info_list(ctx_, &PulseBackend::on_source, new ListOp{&inputs, &done});
    });
    for (const auto& d : inputs)
      if (d.device == *named) return named;
    if (!inputs.empty()) return inputs.front().device;
    return PlatformDevice{"", false};
  }

  std::optional<std::string> device_name(const PlatformDevice& device) override {
    auto info = info_of(device);
    if (!info) return std::nullopt;
    return info->name;
  }

  Result<DefaultConfig, std::string> default_config(const PlatformDevice& device, bool) override {
    auto info = info_of(device);
    if (!info) return Err(std::string("the sound server does not know the device \"" + device.uid + "\""));
    if (info->spec.channels == 0 || info->spec.rate == 0)
      return Err(std::string("the device reports no sample specification"));
    DefaultConfig c;
    c.config.channels = info->spec.channels;
    c.config.sample_rate = info->spec.rate;
    c.format = format_of(info->spec.format);
    return c;
  }

  Result<std::unique_ptr<InputStream>, std::string> build_input_stream(const PlatformDevice& device,
                                                                       const StreamConfig& config, SampleFormat format,
                                                                       DataCallback on_data,
                                                                       ErrorCallback on_error) override;

  std::unique_ptr<DeviceWatch> watch_devices(DeviceChangeCallback on_change) override;
  // A record stream's fragments stay in the server's buffer until they are dropped.
  bool keeps_untaken_buffers() const override { return true; }

  pa_threaded_mainloop* mainloop() { return ml_; }

  // Streams that follow the default output's monitor. Called with the main-loop lock held.
  void add_follower(StreamCallbacks* cb) { followers_.push_back(cb); }
  void remove_follower(StreamCallbacks* cb) { followers_.remove(cb); }
  // Moves every following stream that is not on the default output's monitor there.
  // Runs on the main-loop thread (or with its lock held).
  void follow_default_output();

  // Polls `pred` under the main-loop lock until it holds or the timeout passes.
  template <typename P>
  bool wait_for(P pred, std::chrono::nanoseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      pa_threaded_mainloop_lock(ml_);
      bool ok = pred();
      pa_threaded_mainloop_unlock(ml_);
      if (ok) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

 private:
  friend class PulseStream;
  friend class PulseWatch;
  struct ListOp {
    std::vector<BackendDevice>* out;
    bool* done;
  };
  struct Info {
    std::optional<std::string> name;
    pa_sample_spec spec{};
    std::string monitor_source;
  };

  static void on_source(pa_context*, const pa_source_info* i, int eol, void* ud) {
    auto* op = static_cast<ListOp*>(ud);
    if (eol) {
      *op->done = true;
      delete op;
      return;
    }
    if (!i || is_monitor_source(i->name, i->monitor_of_sink)) return;  // monitors stand for outputs
    BackendDevice d;
    d.device = {i->name ? i->name : "", false};
    if (i->description) d.name = i->description;
    classify(d, i->proplist, (i->flags & PA_SOURCE_HARDWARE) != 0);
    d.supports_input = true;
    op->out->push_back(std::move(d));
  }
  static void on_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    auto* op = static_cast<ListOp*>(ud);
    if (eol) {
      *op->done = true;
      delete op;
      return;
    }
    if (!i) return;
    BackendDevice d;
    d.device = {i->name ? i->name : "", true};
    if (i->description) d.name = i->description;
    classify(d, i->proplist, (i->flags & PA_SINK_HARDWARE) != 0);
    d.supports_output = true;
    op->out->push_back(std::move(d));
  }

  // One device's description, sample spec and (for sinks) monitor source.
  template <typename InfoT, typename Op>
  static void on_info(pa_context*, const InfoT* i, int eol, void* ud) {
    auto* op = static_cast<Op*>(ud);
    if (eol) {
      *op->done = true;
      delete op;
      return;
    }
    if (!i) return;
    Info in;
    if (i->description) in.name = i->description;
    in.spec = i->sample_spec;
    if constexpr (std::is_same_v<InfoT, pa_sink_info>)
      if (i->monitor_source_name) in.monitor_source = i->monitor_source_name;
    *op->info = in;
  }

  // The default the server names, asked once more on a new connection when this one does
  // not know the device it names. PipeWire's pulse server can leave a client that connects
  // while the server starts up with a picture that never learns the defaults set then: it
  // names "@DEFAULT_SINK@" or a placeholder sink that is gone, while every connection made
  // after it names the real default.
  std::optional<PlatformDevice> known_default(bool output) {
    auto named = server_default(output);
    if (!named || named->uid.empty() || info_of(*named)) return named;
    retire_connection();
    return server_default(output);
  }

  // The default the server names, monitors included.
  std::optional<PlatformDevice> server_default(bool output) {
    if (!connected()) return std::nullopt;
    struct Op {
      bool* done;
      bool output;
      std::optional<PlatformDevice>* result;
    };
    std::optional<PlatformDevice> result;
    bool ok = run_op([&](bool& done) {
      return pa_context_get_server_info(
          ctx_,
          [](pa_context*, const pa_server_info* i, void* ud) {
            auto* op = static_cast<Op*>(ud);
            if (i) {
              const char* n = op->output ? i->default_sink_name : i->default_source_name;
              *op->result = PlatformDevice{n ? n : "", op->output};
            }
            *op->done = true;
            delete op;
          },
          new Op{&done, output, &result});
    });
    if (!ok) return std::nullopt;
    return result;
  }

  std::optional<Info> info_of(const PlatformDevice& device) {
    if (!connected()) return std::nullopt;
    std::optional<Info> info;
    struct Op {
      bool* done;
      std::optional<Info>* info;
    };
    run_op([&](bool& done) -> pa_operation* {
      auto* op = new Op{&done, &info};
      if (device.output)
        return pa_context_get_sink_info_by_name(ctx_, device.uid.c_str(), &on_info<pa_sink_info, Op>, op);
      return pa_context_get_source_info_by_name(ctx_, device.uid.c_str(), &on_info<pa_source_info, Op>, op);
    });
    return info;
  }

  // Starts an operation under the lock and waits for its callback to set `done`. On a
  // timeout the operation is cancelled, so its callback never runs afterwards.
  template <typename Start>
  bool run_op(Start start) {
    bool done = false;
    pa_threaded_mainloop_lock(ml_);
    // Another caller may have dropped the connection since it was checked (a server that
    // died: the new one could not connect), and the library aborts on a null context.
    pa_operation* op = ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY ? start(done) : nullptr;
    pa_threaded_mainloop_unlock(ml_);
    if (!op) return false;
    wait_for([&] { return done; }, kServerTimeout);
    pa_threaded_mainloop_lock(ml_);
    bool ok = done;
    if (!ok) pa_operation_cancel(op);  // its callback never runs now
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(ml_);
    if (!ok) retire_connection();  // a connection that does not answer is no use
    return ok;
  }

  // The next call connects anew, or the keeper at once while watches live. Streams opened
  // on the retired connection keep it (each holds a reference) until they close; the
  // server's events come from the new one.
  void retire_connection() {
    retired_.store(true, std::memory_order_release);
    wake_keeper();
  }

  // Connects when there is no connection, or only a retired or broken one, and waits at
  // most kServerTimeout for it to be ready. A connection still being set up is waited on
  // again rather than replaced, so a slow server is not asked afresh at every call. Each
  // connection subscribes to device events as it becomes ready (on_context_state),
  // whoever waited for it.
  bool connected() {
    std::lock_guard lock(conn_mu_);
    bool ready = false;
    if (!begin_connection(ready)) return false;
    if (ready) return true;
    // ctx_ changes only under conn_mu_, which this call holds.
    bool settled = wait_for(
        [&] {
          auto st = pa_context_get_state(ctx_);
          return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        },
        kServerTimeout);
    pa_threaded_mainloop_lock(ml_);
    ready = settled && pa_context_get_state(ctx_) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(ml_);
    return ready;
  }

  // With conn_mu_ held: lets a retired connection go, drops a broken one and starts a new
  // one when none is left, without waiting for it. False when none could be started;
  // `ready` tells whether the connection kept is ready now.
  bool begin_connection(bool& ready) {
    if (!ml_) return false;
    if (!started_) {
      if (pa_threaded_mainloop_start(ml_) != 0) return false;
      started_ = true;
    }
    pa_threaded_mainloop_lock(ml_);
    const auto state = ctx_ ? pa_context_get_state(ctx_) : PA_CONTEXT_FAILED;
    ready = state == PA_CONTEXT_READY;
    if (ready && retired_.exchange(false, std::memory_order_acq_rel)) {
      // Unsubscribed and let go, not disconnected: its streams go on recording.
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
      ready = false;
    } else if (ctx_ && !PA_CONTEXT_IS_GOOD(state)) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
    }
    retired_.store(false, std::memory_order_relaxed);
    if (!ctx_) {
      ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "dravo");
      if (ctx_) pa_context_set_state_callback(ctx_, &PulseBackend::on_context_state, this);
      if (ctx_ && pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_unref(ctx_);
        ctx_ = nullptr;
      }
    }
    const bool have = ctx_ != nullptr;
    pa_threaded_mainloop_unlock(ml_);
    return have;
  }

  // Runs on the main-loop thread. A ready connection subscribes, and the watchers are told
  // the defaults may have changed (what happened while no connection listened went
  // unseen); a connection that broke wakes the keeper.
  static void on_context_state(pa_context* c, void* ud) {
    auto* self = static_cast<PulseBackend*>(ud);
    const auto st = pa_context_get_state(c);
    if (st == PA_CONTEXT_READY) {
      pa_context_set_subscribe_callback(c, &PulseBackend::on_subscribe, self);
      auto* op = pa_context_subscribe(
          c,
          static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                              PA_SUBSCRIPTION_MASK_SERVER),
          nullptr, nullptr);
      if (op) pa_operation_unref(op);
      std::lock_guard lock(self->watch_mu_);
      for (auto* w : self->watchers_) w->cb(DeviceChange::DefaultsChanged, false);
    } else if (!PA_CONTEXT_IS_GOOD(st)) {
      self->wake_keeper();
    }
  }

  void wake_keeper() {
    {
      std::lock_guard lock(keep_mu_);
      keep_wake_ = true;
    }
    keep_cv_.notify_all();
  }

  // The keeper's thread, started with the first watch. Woken when a connection broke or
  // was retired (or a watch came), it starts a new connection while watches live, without
  // waiting for it (on_context_state subscribes it), then rests kReconnectPause, so a
  // server that stays away is tried once a pause.
  void keep_listening() {
    std::unique_lock lock(keep_mu_);
    for (;;) {
      keep_cv_.wait(lock, [&] { return keep_stop_ || keep_wake_; });
      if (keep_stop_) return;
      keep_wake_ = false;
      lock.unlock();
      bool watched;
      {
        std::lock_guard w(watch_mu_);
        watched = !watchers_.empty();
      }
      bool started = true;
      if (watched) {
        std::lock_guard c(conn_mu_);
        bool ready = false;
        started = begin_connection(ready);
      }
      lock.lock();
      if (!started) keep_wake_ = true;  // nothing will report back: try again after the pause
      keep_cv_.wait_for(lock, kReconnectPause, [&] { return keep_stop_; });
    }
  }

  static void on_subscribe(pa_context*, pa_subscription_event_type_t t, uint32_t, void* ud) {
    auto* self = static_cast<PulseBackend*>(ud);
    auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    DeviceChange change = DeviceChange::Changed;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) change = DeviceChange::DefaultsChanged;
    else if (type == PA_SUBSCRIPTION_EVENT_NEW) change = DeviceChange::Added;
    else if (type == PA_SUBSCRIPTION_EVENT_REMOVE) change = DeviceChange::Removed;
    bool output = facility == PA_SUBSCRIPTION_EVENT_SINK;
    if (change == DeviceChange::DefaultsChanged && !self->followers_.empty()) self->follow_default_output();
    std::lock_guard lock(self->watch_mu_);
    for (auto* w : self->watchers_) w->cb(change, output);
  }

  std::mutex conn_mu_;
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::atomic<bool> retired_{false};
  bool started_ = false;
  std::mutex watch_mu_;
  std::list<Watcher*> watchers_;
  std::list<StreamCallbacks*> followers_;  // touched on the main-loop thread or under its lock
  std::mutex keep_mu_;                     // guards the keeper's flags and its start
  std::condition_variable keep_cv_;
  bool keep_wake_ = false;
  bool keep_stop_ = false;
  std::thread keeper_;
};

void PulseBackend::follow_default_output() {
  if (!ctx_ || pa_context_get_state(ctx_) != PA_CONTEXT_READY) return;
  // server info -> the default sink's monitor -> a move of each stream not on it. Every
  // step runs on the main-loop thread and looks the followers up afresh, so a stream
  // closed in between is simply not there any more.
  auto* op = pa_context_get_server_info(
      ctx_,
      [](pa_context* c, const pa_server_info* i, void* ud) {
        if (!i || !i->default_sink_name) return;
        auto* sink_op = pa_context_get_sink_info_by_name(
            c, i->default_sink_name,
            [](pa_context* c, const pa_sink_info* si, int eol, void* ud) {
              if (eol || !si || !si->monitor_source_name) return;
              auto* self = static_cast<PulseBackend*>(ud);
              for (auto* f : self->followers_) {
                if (f->closing || f->failed || !f->ready) continue;
                const char* now_on = pa_stream_get_device_name(f->stream);
                if (now_on && std::strcmp(now_on, si->monitor_source_name) == 0) continue;
                auto* mv = pa_context_move_source_output_by_name(c, pa_stream_get_index(f->stream),
                                                                 si->monitor_source_name, nullptr, nullptr);
                if (mv) pa_operation_unref(mv);
              }
            },
            ud);
        if (sink_op) pa_operation_unref(sink_op);
      },
      this);
  if (op) pa_operation_unref(op);
}

class PulseWatch : public DeviceWatch {
 public:
  PulseWatch(std::shared_ptr<PulseBackend> b, DeviceChangeCallback cb) : b_(std::move(b)) {
    w_.cb = std::move(cb);
    std::lock_guard lock(b_->watch_mu_);
    b_->watchers_.push_back(&w_);
  }
  ~PulseWatch() override {
    std::lock_guard lock(b_->watch_mu_);
    b_->watchers_.remove(&w_);
  }

 private:
  std::shared_ptr<PulseBackend> b_;
  Watcher w_;
};

std::unique_ptr<DeviceWatch> PulseBackend::watch_devices(DeviceChangeCallback on_change) {
  auto watch = std::make_unique<PulseWatch>(shared_from_this(), std::move(on_change));
  {
    std::lock_guard lock(keep_mu_);
    if (!keeper_.joinable()) keeper_ = std::thread([this] { keep_listening(); });
  }
  wake_keeper();  // connects in the background when no connection listens yet
  return watch;
}

StreamError error_of(pa_context* ctx) {
  int err = pa_context_errno(ctx);
  StreamError e;
  e.message = std::string(pa_strerror(err));
  switch (err) {
    case PA_ERR_KILLED:
    case PA_ERR_NOENTITY: e.kind = StreamErrorKind::DeviceNotAvailable; break;
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_CONNECTIONREFUSED: e.kind = StreamErrorKind::HostUnavailable; break;
    case PA_ERR_ACCESS: e.kind = StreamErrorKind::PermissionDenied; break;
    case PA_ERR_BUSY: e.kind = StreamErrorKind::DeviceBusy; break;
    default: e.kind = StreamErrorKind::BackendSpecific;
  }
  return e;
}

void on_stream_state(pa_stream* s, void* ud) {
  auto* cb = static_cast<StreamCallbacks*>(ud);
  auto st = pa_stream_get_state(s);
  if (st == PA_STREAM_READY) cb->ready = true;
  if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
    bool was_ready = cb->ready;
    cb->failed = true;
    if (was_ready && !cb->closing) {
      StreamError e =
          st == PA_STREAM_FAILED ? error_of(cb->ctx) : StreamError{StreamErrorKind::DeviceNotAvailable, std::nullopt};
      cb->on_error(e);
    }
  }
}

// The server moved the stream to another device: the recording goes on from there.
void on_stream_moved(pa_stream* s, void* ud) {
  auto* cb = static_cast<StreamCallbacks*>(ud);
  if (cb->closing) return;
  // The new device's audio reaches the stream with a delay of its own.
  if (cb->timing == StreamCallbacks::Timing::Known) cb->timing = StreamCallbacks::Timing::Unasked;
  const char* to = pa_stream_get_device_name(s);
  cb->on_error(StreamError{StreamErrorKind::Rerouted,
                           std::string("the sound server moved the stream to \"") + (to ? to : "") + "\""});
}

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t bytes_to_ns(uint64_t bytes, size_t per_second) {
  return per_second ? static_cast<int64_t>(static_cast<unsigned __int128>(bytes) * 1'000'000'000 / per_second) : 0;
}

void on_stream_read(pa_stream* s, size_t, void* ud);

// The server's answer to the timing query: its write position into the stream's queue
// and the latency of the device before it. The last byte it wrote was recorded that
// latency before it answered (a monitor's audio is heard the sink's latency after it
// was rendered, as pa_stream_get_time counts it), so the stream's first byte was
// recorded the write position's duration before that.
void on_timing(pa_stream* s, int success, void* ud) {
  auto* cb = static_cast<StreamCallbacks*>(ud);
  if (cb->timing_op) pa_operation_unref(std::exchange(cb->timing_op, nullptr));
  const pa_timing_info* ti = success ? pa_stream_get_timing_info(s) : nullptr;
  cb->origin_ns.reset();
  if (ti && !ti->write_index_corrupt && ti->write_index >= 0 && cb->bytes_per_second > 0) {
    const int64_t now = steady_ns();
    const int64_t last = now - static_cast<int64_t>(ti->transport_usec + ti->source_usec) * 1000 +
                         static_cast<int64_t>(ti->sink_usec) * 1000;
    const uint64_t written = static_cast<uint64_t>(ti->write_index);
    // What the client holds already was recorded by now, whatever the answer says.
    const size_t readable = pa_stream_readable_size(s);
    const uint64_t have = cb->read_bytes + (readable == static_cast<size_t>(-1) ? 0 : readable);
    cb->origin_ns = std::min(last - bytes_to_ns(written, cb->bytes_per_second),
                             now - bytes_to_ns(std::max(written, have), cb->bytes_per_second));
  }
  cb->timing = StreamCallbacks::Timing::Known;
  on_stream_read(s, 0, cb);
}

// How long before now the last byte of a fragment of `bytes` at the read position was
// recorded: 0 when the stream's timing is not known.
std::chrono::nanoseconds age_of(const StreamCallbacks& cb, size_t bytes) {
  if (!cb.origin_ns) return std::chrono::nanoseconds(0);
  const int64_t end = *cb.origin_ns + bytes_to_ns(cb.read_bytes + bytes, cb.bytes_per_second);
  return std::chrono::nanoseconds(std::max<int64_t>(steady_ns() - end, 0));
}

// A fragment the consumer does not take (its ring is full: the worker fell behind, or
// this thread ran late and the server sent its backlog at once) stays in the server's
// buffer and is offered first at the next callback, which the next fragment to arrive
// brings. At most kHeldSeconds wait so: well inside what the server's own buffer holds
// (seconds), whose overflow nobody would hear of; beyond it a fragment is dropped and
// the loss reported.
void on_stream_read(pa_stream* s, size_t, void* ud) {
  auto* cb = static_cast<StreamCallbacks*>(ud);
  if (cb->timing != StreamCallbacks::Timing::Known) {
    if (cb->timing == StreamCallbacks::Timing::Asked) return;
    cb->timing = StreamCallbacks::Timing::Asked;
    cb->timing_op = pa_stream_update_timing_info(s, on_timing, cb);
    if (!cb->timing_op) cb->timing = StreamCallbacks::Timing::Known;  // read on by arrival
    else return;
  }
  const void* data = nullptr;
  size_t bytes = 0;
  for (;;) {
    const size_t readable = pa_stream_readable_size(s);
    if (readable == static_cast<size_t>(-1)) return;
    if (readable == 0) break;
    if (pa_stream_peek(s, &data, &bytes) < 0) return;
    if (bytes == 0) return;
    if (data && !cb->on_data.on_buffer(data, bytes, age_of(*cb, bytes))) {  // a hole (data == null) is skipped
      if (static_cast<double>(readable) <
          kHeldSeconds * static_cast<double>(pa_bytes_per_second(pa_stream_get_sample_spec(s)))) {
        cb->holding = true;
        return;
      }
      cb->on_data.on_lost(bytes);
    }
    cb->read_bytes += bytes;
    pa_stream_drop(s);
  }
  cb->holding = false;
}

Result<std::unique_ptr<InputStream>, std::string> PulseBackend::build_input_stream(const PlatformDevice& device,
                                                                                   const StreamConfig& config,
                                                                                   SampleFormat format,
                                                                                   DataCallback on_data,
                                                                                   ErrorCallback on_error) {
  if (!connected()) return Err(std::string("the sound server is not reachable"));
  std::string source = device.uid;
  if (device.output) {
    auto info = info_of(device);
    if (!info || info->monitor_source.empty())
      return Err("the output device \"" + device.uid + "\" has no monitor to record from");
    source = info->monitor_source;
  } else if (is_monitor_source(device.uid.c_str(), PA_INVALID_INDEX)) {
    // Inputs come from `devices` and `default_device`, which leave monitors out; this
    // guards a name that reached here some other way.
    return Err("\"" + device.uid + "\" records an output, not a microphone");
  }
  pa_sample_spec ss{};
  switch (format) {
    case SampleFormat::I16: ss.format = PA_SAMPLE_S16LE; break;
    case SampleFormat::F32: ss.format = PA_SAMPLE_FLOAT32LE; break;
    default: return Err(fmt::format("the sound server cannot record {} samples", sample_format_name(format)));
  }
  ss.rate = config.sample_rate;
  ss.channels = static_cast<uint8_t>(config.channels);
  if (!pa_sample_spec_valid(&ss)) return Err(std::string("invalid sample specification"));
  pa_channel_map map;
  if (!pa_channel_map_init_extend(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT))
    return Err(std::string("no channel map for this channel count"));

  auto cb = std::make_unique<StreamCallbacks>();
  cb->on_data = std::move(on_data);
  cb->on_error = std::move(on_error);
  cb->bytes_per_second = pa_bytes_per_second(&ss);
  uint32_t frames = config.buffer_frames.value_or(std::max<uint32_t>(ss.rate / 100, 1));  // 10 ms
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(frames * pa_frame_size(&ss));
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);

  pa_threaded_mainloop_lock(ml_);
  if (!ctx_) {  // replaced by another caller since it was checked
    pa_threaded_mainloop_unlock(ml_);
    return Err(std::string("the sound server is not reachable"));
  }
  pa_stream* s = pa_stream_new(ctx_, "dravo capture", &ss, &map);
  if (!s) {
    std::string err = pa_strerror(pa_context_errno(ctx_));
    pa_threaded_mainloop_unlock(ml_);
    return Err(err);
  }
  cb->ctx = ctx_;  // the stream holds it, even once the backend has moved to a new connection
  cb->stream = s;
  pa_stream_set_state_callback(s, on_stream_state, cb.get());
  pa_stream_set_read_callback(s, on_stream_read, cb.get());
  // A stream that follows the default output may move (the server moves it, or we do
  // when the default changes); every other stream stays on the device it was opened on.
  const bool follow = device.output && config.follow_default_output;
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                              (follow ? 0 : PA_STREAM_DONT_MOVE));
  if (follow) {
    pa_stream_set_moved_callback(s, on_stream_moved, cb.get());
    add_follower(cb.get());
  }
  int rc = pa_stream_connect_record(s, source.c_str(), &attr, flags);
  std::string connect_error = rc < 0 ? pa_strerror(pa_context_errno(cb->ctx)) : "";
  pa_threaded_mainloop_unlock(ml_);
  auto stream = std::make_unique<PulseStream>(shared_from_this(), s, std::move(cb));
  if (rc < 0) return Err(connect_error);
  auto* raw = s;
  bool settled = wait_for(
      [&] {
        auto st = pa_stream_get_state(raw);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
      },
      kStreamTimeout);
  if (!settled) {
    retire_connection();
    return Err(std::string("timed out waiting for the sound server to open the stream"));
  }
  std::string err;
  pa_threaded_mainloop_lock(ml_);
  if (pa_stream_get_state(raw) != PA_STREAM_READY) err = pa_strerror(pa_context_errno(pa_stream_get_context(raw)));
  pa_threaded_mainloop_unlock(ml_);
  if (!err.empty()) return Err(err);
  return std::unique_ptr<InputStream>(std::move(stream));
}

PulseStream::~PulseStream() {
  auto* ml = backend_->mainloop();
  pa_threaded_mainloop_lock(ml);
  // Samples still waiting for a consumer that fell behind were recorded before the stop:
  // its worker goes on draining while the stream closes, so they are offered again until
  // taken, for as long as a fragment may wait at all. No fragment comes after a stop to
  // bring the next offer. Only what is still refused then is lost with the stream.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHeldSeconds);
  while (cb_->holding && pa_stream_get_state(stream_) == PA_STREAM_READY && std::chrono::steady_clock::now() < until) {
    pa_threaded_mainloop_unlock(ml);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(ml);
    on_stream_read(stream_, 0, cb_.get());
  }
  if (cb_->holding) cb_->on_data.on_lost(0);  // the stream ends: nothing follows the loss
  if (cb_->timing_op) {
    pa_operation_cancel(cb_->timing_op);
    pa_operation_unref(std::exchange(cb_->timing_op, nullptr));
  }
  cb_->closing = true;
  backend_->remove_follower(cb_.get());
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_moved_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  pa_threaded_mainloop_unlock(ml);
}

// Before a pause, the audio recorded up to it that the server still holds is taken, for
// at most kRecordedTail: a stream the server hands over behind real time would lose
// its last moments otherwise. A stream whose timing is not known waits for nothing.
void PulseStream::take_recorded() {
  constexpr int64_t kSlackNs = 20'000'000;  // what a live stream has not handed over yet
  auto* ml = backend_->mainloop();
  const int64_t asked = steady_ns();
  const auto until = std::chrono::steady_clock::now() + kRecordedTail;
  pa_threaded_mainloop_lock(ml);
  // A consumer that refuses fragments is behind: what it has not taken waits for the
  // stream's close (the destructor), not for more from the server.
  while (pa_stream_get_state(stream_) == PA_STREAM_READY && cb_->timing == StreamCallbacks::Timing::Known &&
         cb_->origin_ns && !cb_->holding &&
         *cb_->origin_ns + bytes_to_ns(cb_->read_bytes, cb_->bytes_per_second) + kSlackNs < asked &&
         std::chrono::steady_clock::now() < until) {
    pa_threaded_mainloop_unlock(ml);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(ml);
  }
  pa_threaded_mainloop_unlock(ml);
}

Status<std::string> PulseStream::cork(bool paused) {
  auto* ml = backend_->mainloop();
  struct Op {
    bool done = false;
    bool ok = false;
  };
  auto op_state = std::make_shared<Op>();
  auto* holder = new std::shared_ptr<Op>(op_state);
  pa_threaded_mainloop_lock(ml);
  pa_operation* op = pa_stream_cork(
      stream_, paused ? 1 : 0,
      [](pa_stream*, int success, void* ud) {
        auto* h = static_cast<std::shared_ptr<Op>*>(ud);
        (*h)->ok = success != 0;
        (*h)->done = true;
        delete h;
      },
      holder);
  std::string err;
  if (!op) {
    err = pa_strerror(pa_context_errno(pa_stream_get_context(stream_)));
    delete holder;
  }
  pa_threaded_mainloop_unlock(ml);
  if (!op) return Err(err);
  bool done = backend_->wait_for([&] { return op_state->done; }, kServerTimeout);
  pa_threaded_mainloop_lock(ml);
  done = op_state->done;
  if (!done) {
    pa_operation_cancel(op);  // its callback never runs now
    delete holder;
  }
  pa_operation_unref(op);
  pa_threaded_mainloop_unlock(ml);
  if (!done) {
    backend_->retire_connection();
    return Err(std::string("timed out waiting for the sound server"));
  }
  if (!op_state->ok)
    return Err(std::string(paused ? "the sound server refused to pause the stream"
                                  : "the sound server refused to start the stream"));
  return {};
}

}  // namespace

std::shared_ptr<AudioBackend> make_pulse_backend() { return std::make_shared<PulseBackend>(); }

}  // namespace dravo::capture
