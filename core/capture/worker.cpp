/*
 * Moves audio from the device callback to its consumers on one dedicated thread. The callback
 * fills a ring; the worker pops chunks, measures raw levels and silence, mixes to mono, runs the
 * denoise chain and fans the result out to the taps. The calling thread starts the worker before
 * the stream, waits, then takes the stream down before joining, so the last drain and the chain's
 * flush see everything that reached the ring. Results sit in the shared Worker and are read after
 * the join; until then the threads meet through atomics and the wake token.
 */
#include "core/capture/worker.h"

#include <cstdio>
#include <exception>
#include <thread>

#include "core/base/log.h"
#include "core/base/saturating.h"
#include "core/capture/denoise.h"
#include "core/capture/levels.h"
#include "core/capture/realtime.h"
#include "core/capture/silence.h"
#include "core/capture/thread_priority.h"

namespace dravo::capture {

namespace {

constexpr std::string_view kTarget = "dravo_core::capture";
constexpr auto kPark = std::chrono::milliseconds(2);
constexpr auto kTickEvery = std::chrono::milliseconds(40);

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct WorkerOutput {
  std::optional<uint64_t> first_chunk_ms, last_chunk_ms;
  uint64_t chunk_count = 0, raw_samples = 0;
  // Engaged only for fixed-duration recordings, where deliver appends each processed block, so
  // memory grows with the length of the recording.
  std::optional<std::vector<float>> retained;
  DenoiseReport denoise;
  double peak_dbfs = -120, rms_dbfs = -120;
  bool is_silent = true;
  uint64_t sample_count = 0, ring_overruns = 0;
  float ring_wait = 0, downmix = 0, high_pass = 0, resample = 0, denoise_ms = 0, fan_out = 0;
};

// Everything the worker thread owns.
struct Worker {
  RingConsumer ring;
  std::shared_ptr<WakeToken> wake = std::make_shared<WakeToken>();
  std::atomic<bool> stop{false};
  // Set as the thread's last act, after a failure too, and handed to the live wait so that it need
  // not rely on the stop channel alone.
  std::atomic<bool> done{false};
  std::optional<SustainedSilenceDetector> detector;
  bool chunk_stats = false;
  std::optional<LevelSink> levels;
  std::optional<Clock::time_point> last_tick;
  StreamingDenoiser chain;
  uint16_t channels = 1;
  std::vector<float> mono, scratch;
  double downmix_ms = 0, fan_out_ms = 0, ring_wait_ms = 0;
  uint64_t seen_overruns = 0;
  std::shared_ptr<worker::CaptureOpen> open;
  std::vector<TranscriptionTap> taps;
  std::shared_ptr<DictationGuard> guard;
  std::optional<CaptureFailureWatch> watch;
  StreamLevels out_levels;
  WorkerOutput out;

  Worker(RingConsumer r, StreamingDenoiser c) : ring(std::move(r)), chain(std::move(c)) {}

  // Levels, sample count and retained audio are updated before the taps are tried, so they include
  // blocks that a tap drops. These levels describe processed audio, while tick reports the raw
  // input.
  void deliver(std::vector<float>& samples) {
    auto t0 = Clock::now();
    out_levels.add(samples.data(), samples.size());
    if (out.retained) out.retained->insert(out.retained->end(), samples.begin(), samples.end());
    open->samples_out.store(out_levels.count, std::memory_order_relaxed);
    for (auto& tap : taps)
      if (!tap.sender.valid() || !tap.sender.try_send(samples)) tap.losses->fetch_add(1, std::memory_order_relaxed);
    fan_out_ms += ms_since(t0);
  }

  void tick(const std::vector<float>& raw) {
    if (!levels || !*levels) return;
    if (auto t = next_level_tick(last_tick, raw.data(), raw.size())) (*levels)(*t);
  }

  void handle(const ChunkDescriptor& d) {
    size_t n = scratch.size();
    auto now = Clock::now();
    if (chunk_stats) {
      uint64_t ms = millis_between(open->started, now);
      if (!out.first_chunk_ms) out.first_chunk_ms = ms;
      out.last_chunk_ms = ms;
      ++out.chunk_count;
      out.raw_samples += n;
    }
    // An empty chunk still counts in chunk_count but must not pass for input, so it leaves the
    // last-input time and the first-buffer mark alone.
    if (n > 0) {
      open->last_input_ms.store(millis_between(open->started, now), std::memory_order_relaxed);
      open->mark_first_buffer(now);
    }
    (void)d;
    if (detector) open->silent.store(detector->push(scratch.data(), n, channels), std::memory_order_relaxed);
    tick(scratch);
    const std::vector<float>* input = &scratch;
    if (channels > 1) {
      auto t0 = Clock::now();
      downmix(scratch, channels, mono);
      downmix_ms += ms_since(t0);
      input = &mono;
    }
    auto r = chain.process(*input, false);
    // A throw here ends run; the handler in spawn stores it and join turns it into a device error.
    if (!r) throw std::logic_error("the legacy adapter recovers every transform error");
    if (!r->empty()) deliver(*r);
  }

  void drain() {
    while (auto d = ring.pop_chunk(scratch)) handle(*d);
  }

  // Charges ring overruns to every tap, since audio lost before the worker reached none of them.
  // seen_overruns keeps what was already charged: with 3 seen and a counter now at 5, each tap
  // gains 2 losses and the log shows 5 in total, 2 new.
  void account_overruns() {
    uint64_t now = ring.signals()->overruns->load();
    if (now == seen_overruns) return;
    uint64_t diff = now - seen_overruns;
    for (auto& tap : taps) tap.losses->fetch_add(diff, std::memory_order_relaxed);
    seen_overruns = now;
    log::error(kTarget,
               "the audio worker could not keep up with the capture device and the ring overflowed; audio was "
               "lost from this recording",
               {{"overrun_chunks", now}, {"new_overruns", diff}});
  }

  void run() {
    raise_current_thread("dravo-audio-worker");
    for (;;) {
      drain();
      account_overruns();
      if (stop.load(std::memory_order_acquire)) break;
      auto t0 = Clock::now();
      // Ask for a wake before looking at the ring again: a chunk that arrived after the drain is
      // then found by has_chunk instead of being slept on. The park is bounded by kPark, so a
      // missed wake delays the next drain rather than stalling the worker.
      ring.signals()->wake_requested.store(true, std::memory_order_release);
      if (!ring.has_chunk()) wake->park_for(kPark);
      ring.signals()->wake_requested.store(false, std::memory_order_relaxed);
      ring_wait_ms += ms_since(t0);
    }
    // Chunks may have arrived between the loop's last drain and the stop check, so the ring is
    // emptied once more before the chain is flushed.
    drain();
    account_overruns();
    auto tail = chain.flush(false);
    if (!tail) throw std::logic_error("the legacy adapter recovers every flush error");
    // The flushed tail has to go through deliver before the totals below are copied, or levels and
    // sample count would leave it out.
    if (!tail->empty()) deliver(*tail);

    out.peak_dbfs = out_levels.peak_dbfs();
    out.rms_dbfs = out_levels.rms_dbfs();
    out.is_silent = out_levels.is_silent();
    out.sample_count = out_levels.count;
    out.ring_overruns = ring.signals()->overruns->load();
    out.denoise = chain.report();
    out.ring_wait = static_cast<float>(ring_wait_ms);
    out.downmix = static_cast<float>(downmix_ms);
    out.high_pass = static_cast<float>(chain.high_pass_ms());
    out.resample = static_cast<float>(chain.resample_ms());
    out.denoise_ms = static_cast<float>(chain.gtcrn_ms());
    out.fan_out = static_cast<float>(fan_out_ms);
    // The taps and the level sink close when the worker lets go of them: the
    // consumers see the end.
    taps.clear();
    levels.reset();
    guard.reset();
    watch.reset();
  }
};

// Owns the worker thread; joins it (setting stop and waking it first).
class WorkerThread {
 public:
  explicit WorkerThread(std::shared_ptr<Worker> w) : w_(std::move(w)) {}
  // The thread shares ownership of the Worker but holds a plain pointer to this object for
  // failure_, so the WorkerThread must stay in place until the join. If the thread can't be
  // created, thread_ stays unjoinable and the destructor has nothing to do.
  Status<std::string> spawn() {
    try {
      thread_ = std::thread([w = w_, this] {
        name_current_thread("dravo-audio-worker");
        try {
          w->run();
        } catch (...) {
          failure_ = std::current_exception();
          w->taps.clear();
          w->levels.reset();
          w->guard.reset();
          w->watch.reset();
        }
        w->done.store(true, std::memory_order_release);
      });
    } catch (const std::system_error& e) {
      return Err(std::string(e.code().message()));
    }
    return {};
  }
  // Call at most once, after a successful spawn: it joins the thread and moves the output away.
  // stop is set before the wake so that a woken worker finds it, and failure_ needs no lock
  // because it is read after the join.
  CaptureResult<WorkerOutput> join() {
    w_->stop.store(true, std::memory_order_release);
    w_->wake->wake();
    thread_.join();
    if (failure_)
      return Err(CaptureError::device("the audio worker thread panicked; this recording's audio was lost: " +
                                      panic_message(failure_)));
    return std::move(w_->out);
  }
  ~WorkerThread() {
    if (thread_.joinable()) (void)join();
  }

 private:
  std::shared_ptr<Worker> w_;
  std::thread thread_;
  std::exception_ptr failure_;
};

}  // namespace

// The first call always yields a tick. last_tick moves only when one is produced: after a tick at
// 0 ms, a call at 30 ms gives none, one at 45 ms does, and the next is due from 85 ms. A tick
// measures just the samples passed in, not those skipped since the previous one.
std::optional<LevelTick> next_level_tick(std::optional<Clock::time_point>& last_tick, const float* raw, size_t n) {
  auto now = Clock::now();
  if (last_tick && (now < *last_tick || now - *last_tick < kTickEvery)) return std::nullopt;
  StreamLevels l;
  l.add(raw, n);
  last_tick = now;
  return LevelTick{l.peak_dbfs(), l.rms_dbfs(), l.is_silent()};
}

void send_level_tick(Sender<LevelTick>& tap, std::optional<Clock::time_point>& last_tick, const float* raw, size_t n) {
  if (auto t = next_level_tick(last_tick, raw, n)) tap.try_send(*t);
}

// With 2 channels, {0.2, 0.4, 0.6} becomes {0.3, 0.6}: the last frame has one sample and is
// divided by 1, not 2.
void downmix(const std::vector<float>& interleaved, uint16_t channels, std::vector<float>& mono) {
  mono.clear();
  size_t n = interleaved.size();
  for (size_t at = 0; at < n; at += channels) {
    size_t k = std::min<size_t>(channels, n - at);
    float sum = 0;
    for (size_t c = 0; c < k; ++c) sum += interleaved[at + c];
    mono.push_back(sum / static_cast<float>(k));
  }
}

CaptureResult<RecordResult> record_opened_device(RecordRequest req) {
  auto backend = req.backend ? req.backend : audio_backend();
  const auto& dev = req.device;
  uint32_t rate = dev.config.sample_rate;
  bool live = req.stop != nullptr;
  std::fprintf(stderr, "capture: using input device \"%s\"\n", dev.name ? dev.name->c_str() : "<unnamed>");
  // Hands on_device_lost away, so it may run once per recording; each use is followed by a return.
  auto fail_open = [&](std::string text) -> CaptureError {
    report_open_failure(req.watch, std::move(req.on_device_lost), CaptureError::device(text).to_string());
    return CaptureError::device(std::move(text));
  };

  auto monitor = std::make_shared<SharedMonitor>();
  std::optional<SustainedSilenceDetector> detector;
  if (live) {
    auto d = SustainedSilenceDetector::make(rate);
    if (!d)
      return Err(
          fail_open(fmt::format("could not build this recording's silence detector at {} Hz: {}", rate, d.error())));
    detector = std::move(*d);
  }
  auto [producer, consumer] = capture_ring(rate, dev.config.channels, req.overruns);
  auto chain = StreamingDenoiser::make(rate, dev.without_model);
  if (!chain)
    return Err(
        fail_open(fmt::format("could not build this recording's denoise chain at {} Hz: {}", rate, chain.error())));

  auto w = std::make_shared<Worker>(std::move(consumer), std::move(*chain));
  w->detector = std::move(detector);
  w->chunk_stats = dev.selection.has_value();
  w->levels = std::move(req.levels);
  // A reported count of 0 is raised to 1, because downmix steps by the channel count and the
  // worker treats 1 as already mono.
  w->channels = std::max<uint16_t>(dev.config.channels, 1);
  w->open = req.open;
  w->taps = req.taps;
  w->guard = req.guard;
  w->watch = req.watch;
  if (!live) w->out.retained.emplace();
  // The worker now has its own copies. Senders left here would keep the channels open after the
  // worker clears its taps, and consumers would not see the end.
  req.taps.clear();
  WorkerThread thread(w);
  if (auto st = thread.spawn(); !st) return Err(fail_open("failed to spawn audio worker thread: " + st.error()));

  auto stream = build_input_stream(*backend, dev.device, dev.config, dev.format, monitor,
                                   CallbackState{producer, w->wake, dev.format, 0, backend->keeps_untaken_buffers()});
  if (!stream) {
    report_open_failure(req.watch, std::move(req.on_device_lost), stream.error().to_string());
    (void)thread.join();
    return Err(stream.error());
  }
  if (auto st = (*stream)->start(); !st) {
    auto e = fail_open("failed to start input stream: " + st.error());
    // Drop the stream before joining, so the callback no longer feeds the ring during the worker's
    // last drain.
    stream->reset();
    (void)thread.join();
    return Err(e);
  }

  if (live) {
    // Live mode dereferences the watch, so a request with a stop channel must carry one.
    wait_until_stop(*req.stop, *req.watch, *req.overruns, *monitor, w->done, req.on_device_lost);
  } else {
    std::this_thread::sleep_for(req.duration);
  }
  // Moving from an optional leaves it engaged, hence the explicit reset. The local watch is kept
  // past the join for the loss check below.
  std::optional<CaptureFailureWatch> watch = std::move(req.watch);
  req.watch.reset();
  req.guard.reset();

  if (auto st = (*stream)->pause(); !st)
    log::warn(kTarget,
              "failed to pause the input stream before drop; the device may stay held (known PulseAudio/PipeWire "
              "behaviour)",
              {{"err", st.error()}});
  stream->reset();
  auto out = thread.join();
  if (!out) return Err(out.error());

  // Checked after the join because the last drain and flush can still add losses. The recording is
  // returned even when the watch is failed.
  if (watch && watch->required_tap_losses() && watch->required_tap_losses()->load() > 0)
    watch->fail("required transcription tap lost audio during capture");
  if (out->ring_overruns > 0)
    log::error(kTarget, "this recording lost audio to capture-ring overruns", {{"overrun_chunks", out->ring_overruns}});

  RecordResult r;
  {
    std::lock_guard lock(monitor->mu);
    r.monitor = monitor->monitor;
  }
  r.retained = std::move(out->retained);
  r.name = dev.name;
  r.facts = dev.facts;
  r.peak_dbfs = out->peak_dbfs;
  r.rms_dbfs = out->rms_dbfs;
  r.is_silent = out->is_silent;
  r.sample_count = out->sample_count;
  auto& rep = r.report;
  rep.denoise = out->denoise;
  // Stays unset if no buffer arrived; a first buffer stamped no later than the start gives zero
  // instead of a negative time.
  if (auto fb = req.open->first_buffer())
    rep.capture_open = *fb > req.open->started ? *fb - req.open->started : std::chrono::nanoseconds(0);
  rep.ring_wait_ms = out->ring_wait;
  rep.downmix_ms = out->downmix;
  rep.high_pass_ms = out->high_pass;
  rep.resample_ms = out->resample;
  rep.denoise_ms = out->denoise_ms;
  rep.fan_out_ms = out->fan_out;
  rep.ring_overruns = saturating_cast<uint32_t>(out->ring_overruns);
  if (dev.selection) {
    // With no chunks both times read 0, so chunk_count is what tells that apart from a chunk in
    // the first millisecond.
    r.diagnostics = RecordingDiagnostics{out->first_chunk_ms.value_or(0),
                                         out->last_chunk_ms.value_or(0),
                                         out->chunk_count,
                                         out->raw_samples,
                                         dev.selection->first,
                                         dev.selection->second,
                                         dev.name};
  }
  return r;
}

}  // namespace dravo::capture
