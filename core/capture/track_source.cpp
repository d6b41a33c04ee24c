/*
 * Records one meeting track on two threads. `start_track` launches a capture thread that chooses
 * the device, builds its stream and denoiser, starts a worker thread and only then starts the
 * stream. Device callbacks fill a ring and the worker turns it into stamped chunks for the
 * consumer. At the end the capture thread drops the stream, joins the worker and sends its report
 * to the handle, where `finish` collects it. The handle and the capture thread share state through
 * shared pointers, so either can outlive the other.
 */
#include "core/capture/track_source.h"

#include <limits>

#include "core/base/log.h"
#include "core/capture/denoise.h"
#include "core/capture/realtime.h"
#include "core/capture/sources.h"
#include "core/capture/thread_priority.h"

namespace dravo::capture {

namespace {

constexpr std::string_view kTarget = "dravo_core::capture";
using namespace std::chrono_literals;
// A sound server that restarts (PipeWire's, for one) is away for a second or two: a
// track opening while it is away waits this long for it, once it was seen this run.
constexpr auto kServerReturnWait = 10s;
constexpr auto kServerPoll = 100ms;
// Shared by all tracks in the process and set once a stream has started. Until then an open
// failure is returned at once, because there is no sign that a server was ever there to come back.
std::atomic<bool> g_server_seen{false};

// Everything the capture thread needs, owned through a shared pointer in its closure so that it
// stays valid when the handle is dropped or gives up waiting. `overruns` and `open` are also held
// elsewhere.
struct TrackThreadArgs {
  TrackSpec spec;
  TrackSelection selection;
  Sender<StampedChunk> consumer;
  std::optional<DeviceLostCallback> on_device_lost;
  CaptureFailureWatch watch;
  Receiver<StopTail> stop;
  std::shared_ptr<std::atomic<uint64_t>> overruns;
  std::shared_ptr<worker::CaptureOpen> open;
};

// The worker thread and what it shares with the capture thread.
class TrackWorkerThread {
 public:
  TrackWorkerThread(std::unique_ptr<TrackWorker> w, std::shared_ptr<WakeToken> wake)
      : worker_(std::move(w)), wake_(std::move(wake)) {}
  // Covers exits that skip the explicit join, such as an exception after `spawn`: destroying a
  // std::thread that is still joinable would terminate the process.
  ~TrackWorkerThread() {
    if (thread_.joinable()) (void)stop_and_join();
  }

  Status<std::string> spawn() {
    try {
      thread_ = std::thread([this] {
        name_current_thread("dravo-track-worker");
        try {
          report_ = run_track(*worker_, stop_, *wake_);
        } catch (...) {
          failure_ = std::current_exception();
        }
        worker_.reset();  // drops the only sending end: the consumer sees the channel close
        // Set last, after the worker object is gone, and on the exception path too. Whoever sees
        // it true knows that the consumer's channel has lost its sender.
        done_.store(true, std::memory_order_release);
      });
    } catch (const std::system_error& e) {
      // No thread will run to release the worker, so it is dropped here and the consumer's channel
      // closes.
      worker_.reset();
      return Err(std::string(e.code().message()));
    }
    return {};
  }

  // Must follow a successful `spawn` and be called once, since it joins the thread and moves the
  // report out.
  CaptureResult<TrackReport> stop_and_join() {
    // The flag is set before the wake, so a worker woken by it finds the stop request. Waking
    // first could let it go back to sleep without having seen the flag.
    stop_.store(true, std::memory_order_release);
    wake_->wake();
    thread_.join();
    // `failure_` and `report_` are plain members written by the worker; the join above makes them
    // readable here. Without a failure the report has been set.
    if (failure_)
      return Err(CaptureError::device("the audio worker thread panicked; this recording's audio was lost: " +
                                      panic_message(failure_)));
    return std::move(*report_);
  }

  const std::shared_ptr<WakeToken>& wake() const { return wake_; }
  const std::atomic<bool>& done() const { return done_; }

 private:
  std::unique_ptr<TrackWorker> worker_;
  std::shared_ptr<WakeToken> wake_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::optional<TrackReport> report_;
  std::exception_ptr failure_;
  std::thread thread_;
};

struct OpenedTrackDevice {
  ChosenDevice chosen;
  DefaultConfig config;
};

// A choice that fell back counts too, because it also ends up on the platform's default device
// rather than on one named in the order.
bool follows_default(const OrderChoice& choice) {
  return std::holds_alternative<ResolvedSystemDefault>(choice.device) ||
         std::holds_alternative<ResolvedFellBack>(choice.device);
}

// The system track opens an output device through its loopback config, the microphone track an
// input device. Only the system track may be told to follow later changes of the default output,
// so a pinned output stays where it is.
CaptureResult<OpenedTrackDevice> open_track_device(const TrackSelection& sel) {
  bool output = sel.kind == TrackKind::System;
  auto chosen = open_chosen_device(sel.order, output);
  if (!chosen) return Err(chosen.error());
  if (output) {
    auto cfg = loopback_config(chosen->device, chosen->name);
    if (!cfg) return Err(cfg.error());
    // System audio recorded from "the system default" goes where the default output goes.
    cfg->config.follow_default_output = follows_default(chosen->choice);
    return OpenedTrackDevice{std::move(*chosen), *cfg};
  }
  auto cfg = audio_backend()->default_config(chosen->device, false);
  if (!cfg)
    return Err(CaptureError::device(fmt::format("the microphone track has no usable input config on \"{}\": {}",
                                                chosen->name.value_or("<unnamed>"), cfg.error())));
  return OpenedTrackDevice{std::move(*chosen), *cfg};
}

void publish_resolved(const TrackSelection& sel, const ChosenDevice& chosen) {
  size_t idx = chosen.choice.entry_index;
  ResolvedInput r;
  // An index past the end of the order means that no entry supplied the device, so the system
  // default's key is published instead. With an order of 2 entries, index 2 gives that key and
  // rank 2.
  r.key = idx < sel.order.size() ? sel.order[idx].key() : std::string(kSystemDefaultKey);
  r.name = chosen.name;
  r.transport = chosen.choice.transport;
  r.rank = static_cast<uint8_t>(std::min<size_t>(idx, 9));
  sel.resolved->set(std::move(r));
  log::info(kTarget,
            sel.kind == TrackKind::Microphone ? "meeting track resolved its input device"
                                              : "meeting track resolved its loopback device",
            {{"track", std::string(track_resolution_name(sel.kind))},
             {"device", chosen.name.value_or("<unnamed>")},
             {"choice", describe_choice(chosen.choice)}});
}

// A device opened with its input stream built (corked) on it, and what the stream feeds.
struct OpenedTrackStream {
  // Members are destroyed in reverse order, so the stream goes first, before the monitor and ring
  // it was built with.
  OpenedTrackDevice device;
  std::shared_ptr<SharedMonitor> monitor;
  std::optional<RingConsumer> ring;
  std::shared_ptr<WakeToken> wake;
  std::unique_ptr<InputStream> stream;
};

// Chooses the track's device and builds its stream; failures carry their text for the
// watch (`report`) next to the error itself.
struct OpenFailure {
  CaptureError error;
  std::optional<std::string> report;  // set when the device was opened and its stream failed
};

// Makes one attempt to choose the device and build its stream. A failed device choice leaves
// `report` empty, while a failed stream build fills it, and the caller uses that difference to
// decide whether the watch is told. The stream isn't started here.
Result<OpenedTrackStream, OpenFailure> open_track_stream(TrackThreadArgs& a) {
  auto opened = open_track_device(a.selection);
  if (!opened) return Err(OpenFailure{opened.error(), std::nullopt});
  StreamConfig config = opened->config.config;
  config.buffer_frames.reset();
  OpenedTrackStream out{std::move(*opened), std::make_shared<SharedMonitor>(), std::nullopt,
                        std::make_shared<WakeToken>(), nullptr};
  // The producing end goes to the stream's callback and the consuming end to the worker.
  auto [producer, consumer] = capture_ring(config.sample_rate, config.channels, a.overruns);
  // A buffer the worker has no room for waits with a source that keeps it: the worker
  // places audio by its own timing, so late audio keeps its place.
  auto backend = audio_backend();
  auto stream = build_input_stream(
      *backend, out.device.chosen.device, config, out.device.config.format, out.monitor,
      CallbackState{producer, out.wake, out.device.config.format, 0, backend->keeps_untaken_buffers()});
  if (!stream) return Err(OpenFailure{stream.error(), stream.error().to_string()});
  out.ring.emplace(std::move(consumer));
  out.stream = std::move(*stream);
  return out;
}

// Opens the track's device and its stream; when the sound server this run already used
// is away, waits a bounded time for it to come back (a stop request ends the wait). A
// server that comes back changes its devices and defaults while it settles (a placeholder
// output first, then the real ones), so an attempt that fails then is tried again until
// the wait ends.
Result<OpenedTrackStream, OpenFailure> open_waiting_for_server(TrackThreadArgs& a) {
  auto opened = open_track_stream(a);
  // Passes success straight through, and also a failure in a process where no track has started a
  // stream yet.
  if (opened || !g_server_seen.load(std::memory_order_acquire)) return opened;
  const bool output = a.selection.kind == TrackKind::System;
  if (audio_backend()->default_device(output)) return opened;  // the server answers: the failure stands
  const std::string track(track_short_name(a.selection.kind));
  log::warn(kTarget, "the sound server is not reachable; the meeting track waits for it to return",
            {{"track", track},
             {"wait_ms", static_cast<uint64_t>(std::chrono::milliseconds(kServerReturnWait).count())},
             {"error", opened.error().error.to_string()}});
  auto deadline = Clock::now() + kServerReturnWait;
  while (Clock::now() < deadline) {
    std::optional<StopTail> stop;
    // The wait for a stop request doubles as the pause between attempts. Anything but a timeout
    // ends it, so a closed channel, left by a dropped handle, counts as a stop as well.
    if (a.stop.recv_for(kServerPoll, stop) != RecvStatus::Timeout)
      return Err(OpenFailure{CaptureError::device("the meeting track was stopped while it waited for the sound server"),
                             std::nullopt});
    opened = open_track_stream(a);
    if (!opened) continue;
    log::info(kTarget, "the sound server is back; the meeting track opened its device again", {{"track", track}});
    return opened;
  }
  // The wait ran out: the error of the latest attempt is returned, not that of the first.
  return opened;
}

CaptureResult<TrackReport> run_track_capture(TrackThreadArgs& a) {
  // Moves the device-lost callback away, so it may run only once per capture. Each path that calls
  // it returns an error soon after and never reaches the wait that uses the callback.
  auto report = [&](const std::string& text) { report_open_failure(a.watch, std::move(a.on_device_lost), text); };
  auto opened = open_waiting_for_server(a);
  if (!opened) {
    // A device that never opened: the watch is not told and on_device_lost is dropped.
    if (opened.error().report) report(*opened.error().report);
    return Err(opened.error().error);
  }
  auto& stream = opened->stream;
  const StreamConfig& config = opened->device.config.config;
  uint32_t rate = config.sample_rate;
  // Published once the stream has been built, so a device that was chosen but failed to build is
  // not announced.
  publish_resolved(a.selection, opened->device.chosen);

  auto chain = StreamingDenoiser::make(rate, false);
  std::optional<TrackedDenoiser> tracked;
  std::optional<std::string> chain_error;
  if (!chain) {
    chain_error = chain.error();
  } else {
    tracked.emplace(TrackedDenoiser{std::move(*chain)});
    // A track that resumes at a later sample starts its denoiser at that position, so the chain
    // and the worker, which gets the same origin below, count from the same place. A failed reset
    // is handled like a failed build.
    if (a.spec.origin != 0)
      if (auto st = tracked->reset_at(a.spec.origin); !st) chain_error = st.error();
  }
  if (chain_error) {
    // Releases the device before the failure is reported.
    stream.reset();
    report(*chain_error);
    return Err(CaptureError::device(
        fmt::format("could not build this track's denoise chain at {} Hz: {}", rate, *chain_error)));
  }

  auto track_worker =
      std::make_unique<TrackWorker>(std::move(a.consumer), std::move(a.spec.level_tap), std::move(*tracked),
                                    config.channels, std::move(*opened->ring), a.open, rate, a.spec.origin);
  const auto& monitor = opened->monitor;
  // This pointer refers to the counter inside the monitor but shares ownership of the whole
  // monitor, so the counter stays valid for as long as the worker holds it.
  track_worker->watch_reroutes(std::shared_ptr<const std::atomic<uint64_t>>(monitor, &monitor->reroutes));
  auto device_gone = std::make_shared<std::atomic<bool>>(false);
  track_worker->watch_device_gone(device_gone);
  TrackWorkerThread worker(std::move(track_worker), opened->wake);
  // The worker runs before the stream starts, so the ring has a reader when the first buffer
  // arrives.
  if (auto st = worker.spawn(); !st) {
    stream.reset();
    report(st.error());
    return Err(CaptureError::device("failed to spawn track worker thread: " + st.error()));
  }

  // On failure the stream is dropped before the worker is joined. The worker's own report is
  // discarded, since the start error is what the caller needs.
  if (auto st = stream->start(); !st) {
    std::string text = "failed to start track stream: " + st.error();
    report(text);
    stream.reset();
    (void)worker.stop_and_join();
    return Err(CaptureError::device(text));
  }
  g_server_seen.store(true, std::memory_order_release);

  wait_until_stop(a.stop, a.watch, *a.overruns, *monitor, worker.done(), a.on_device_lost);
  {
    // The monitor's state is read under its lock because the stream still exists and shares the
    // monitor. The flag is stored before `stop_and_join` raises the stop request, so a worker that
    // stops on that request can already tell a lost device from a normal stop.
    std::lock_guard lock(monitor->mu);
    device_gone->store(monitor->monitor.state() != DeviceMonitor::State::Live, std::memory_order_release);
  }

  // A failed pause is only logged; the shutdown goes on and the recorded audio is kept.
  if (auto st = stream->pause(); !st)
    log::warn(kTarget,
              "failed to pause the track's input stream before drop; the device may stay held (known PulseAudio/"
              "PipeWire behaviour)",
              {{"err", st.error()}});
  // The stream goes before the worker is stopped, so the ring gets no new audio while the worker
  // finishes.
  stream.reset();
  auto result = worker.stop_and_join();
  if (auto fb = a.open->first_buffer())
    log::info(kTarget, "the meeting track's first device buffer reached its capture worker",
              {{"track", std::string(track_short_name(a.selection.kind))},
               {"capture_open_ms", millis_between(a.open->started, *fb)}});
  return result;
}

}  // namespace

// Held by both the handle and the capture thread, so the thread can still write to it after the
// handle is gone.
struct TrackHandle::Shared {
  std::atomic<bool> panicked{false};
};

std::string_view track_resolution_name(TrackKind kind) {
  return kind == TrackKind::Microphone ? "microphone" : "loopback";
}

std::string_view track_short_name(TrackKind kind) { return kind == TrackKind::Microphone ? "mic" : "system"; }

// Builds a one-line text for the log. A default choice at entry 0 starts with "OrderChoice {
// device: SystemDefault, entry_index: 0", and the doubled braces in the format strings print as
// single ones.
std::string describe_choice(const OrderChoice& c) {
  std::string device = std::visit(
      [](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ResolvedSystemDefault>) return "SystemDefault";
        if constexpr (std::is_same_v<R, ResolvedPinned>) return fmt::format("Pinned {{ id: \"{}\" }}", r.id);
        if constexpr (std::is_same_v<R, ResolvedReboundByName>)
          return fmt::format("ReboundByName {{ id: \"{}\", stale_id: \"{}\", matched_name: \"{}\" }}", r.id, r.stale_id,
                             r.matched_name);
        if constexpr (std::is_same_v<R, ResolvedFellBack>) return "FellBack";
      },
      c.device);
  return fmt::format("OrderChoice {{ device: {}, entry_index: {}, transport: {} }}", device, c.entry_index,
                     transport_word(c.transport));
}

// Returns as soon as the capture thread is running. Failures to open the device therefore don't
// show up here but in the result of `finish`.
CaptureResult<std::unique_ptr<TrackHandle>> start_track(TrackSpec spec, TrackSelection selection,
                                                        Sender<StampedChunk> consumer,
                                                        DeviceLostCallback on_device_lost, CaptureFailureWatch watch) {
  // Checked before a channel or thread exists, so a mismatch has nothing to undo.
  if (selection.kind != spec.kind)
    return Err(CaptureError::device("a meeting track was asked to open with a selection for the other track"));
  auto [stop_tx, stop_rx] = make_channel<StopTail>();
  auto [result_tx, result_rx] = make_channel<CaptureResult<TrackReport>>();
  auto overruns = std::make_shared<std::atomic<uint64_t>>(0);
  auto open = std::make_shared<worker::CaptureOpen>();
  auto shared = std::make_shared<TrackHandle::Shared>();
  auto args = std::make_shared<TrackThreadArgs>(TrackThreadArgs{std::move(spec), std::move(selection),
                                                                std::move(consumer), std::move(on_device_lost),
                                                                std::move(watch), std::move(stop_rx), overruns, open});
  std::thread thread;
  try {
    thread = std::thread([args, shared, tx = std::move(result_tx)]() mutable {
      name_current_thread("dravo-track-capture");
      try {
        auto result = run_track_capture(*args);
        tx.try_send(std::move(result));  // dropped when the handle is gone
      } catch (...) {
        shared->panicked.store(true, std::memory_order_release);
      }
      // Closes the result channel on both paths, so a `finish` that is waiting wakes up even when
      // an exception kept the result from being sent.
      tx.reset();
    });
  } catch (const std::system_error& e) {
    return Err(CaptureError::device("failed to spawn track thread: " + e.code().message()));
  }
  return std::make_unique<TrackHandle>(std::move(stop_tx), std::move(result_rx), std::move(thread), open,
                                       std::move(shared));
}

TrackHandle::TrackHandle(Sender<StopTail> stop, Receiver<CaptureResult<TrackReport>> result, std::thread thread,
                         std::shared_ptr<worker::CaptureOpen> open, std::shared_ptr<Shared> shared)
    : stop_(std::move(stop)),
      result_(std::move(result)),
      thread_(std::move(thread)),
      open_(std::move(open)),
      shared_(std::move(shared)) {}

TrackHandle::~TrackHandle() {
  // The capture thread sees its stop channel close and winds down by itself.
  if (thread_.joinable()) thread_.detach();
}

// Asks for a stop with a tail of 0 and returns without waiting; the report still has to be
// collected with `finish`.
void TrackHandle::request_stop() { stop_.try_send(StopTail(0)); }

// Waits for the report but sends no stop itself, so call `request_stop` first unless the capture
// ends on its own. Call it once: each outcome joins or detaches the thread, and both channel ends
// are released on return.
CaptureResult<TrackReport> TrackHandle::finish(std::chrono::nanoseconds timeout) {
  struct Release {
    TrackHandle& h;
    ~Release() {
      h.stop_.reset();
      h.result_.reset();
    }
  } release{*this};
  // Read before the wait, so a timeout error tells whether audio had arrived by the time `finish`
  // was called.
  bool audio_started = open_ && open_->first_buffer().has_value();
  auto now = Clock::now();
  std::optional<CaptureResult<TrackReport>> got;
  RecvStatus status;
  // Adding a huge timeout, such as the largest nanosecond count, to the current time would
  // overflow the clock's range. The subtraction detects this without overflowing, and the wait
  // then has no deadline.
  if (timeout.count() > 0 && timeout > Clock::time_point::max() - now) {  // no deadline
    got = result_.recv();
    status = got ? RecvStatus::Value : RecvStatus::Closed;
  } else {
    status = result_.recv_until(now + timeout, got);
  }
  switch (status) {
    case RecvStatus::Value:
      // The result is sent at the very end of the thread's work, so this join is short.
      thread_.join();
      if (shared_->panicked.load(std::memory_order_acquire))
        return Err(CaptureError::device("the meeting track thread panicked"));
      return std::move(*got);
    case RecvStatus::Closed:
      thread_.detach();
      return Err(CaptureError::device("the meeting track thread ended without reporting"));
    case RecvStatus::Timeout: break;
  }
  log::error(
      kTarget,
      "a meeting track did not stop in time; detaching its thread so the session's stop sequence continues "
      "(it may hold the device until the audio stack unblocks)",
      {{"waited_ms", static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count())},
       {"audio_started", audio_started}});
  // The thread may still be stuck in the audio stack, and joining it would block the caller past
  // its timeout. It owns its arguments, so it can finish after the handle is gone.
  thread_.detach();
  return Err(CaptureError::stop_timeout(timeout, audio_started));
}

}  // namespace dravo::capture
