/*
 * Moves audio from a device callback to a worker through two rings, one of samples and one of
 * chunk descriptors. `capture_ring` sizes the pair and hands out both ends, and
 * `build_input_stream` ties the producer end to a backend's callbacks. Each buffer then goes
 * through `on_device_buffer`, which converts it straight into ring memory, and comes out through
 * `pop_chunk`. The running position `delivered` also counts lost audio, so the reader sees a loss
 * as a jump in `start`.
 */
#include "core/capture/realtime.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

#include "core/base/log.h"
#include "core/base/saturating.h"

namespace dravo::capture {

namespace {
long futex(std::atomic<uint32_t>* addr, int op, uint32_t val, const timespec* ts) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(addr), op, val, ts, nullptr, 0);
}
}  // namespace

void WakeToken::wake() {
  // Only the change from 0 to 1 makes the syscall; repeated wakes before the next park cost one
  // swap each.
  if (token_.exchange(1, std::memory_order_release) == 0) futex(&token_, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void WakeToken::park_for(std::chrono::nanoseconds timeout) {
  if (token_.exchange(0, std::memory_order_acquire) == 1) return;
  timespec ts{static_cast<time_t>(timeout.count() / 1'000'000'000), static_cast<long>(timeout.count() % 1'000'000'000)};
  // The kernel sleeps only if the token is still 0, so a wake landing between the swap above and
  // this call is not slept through.
  futex(&token_, FUTEX_WAIT_PRIVATE, 0, &ts);
  // Uses up the wake that ended the wait; left at 1, it would make the next park return at once.
  token_.store(0, std::memory_order_relaxed);
}

RingSizes ring_sizes(uint32_t sample_rate, uint16_t channels) {
  size_t ch = std::max<size_t>(channels, 1);
  // Half a second of interleaved samples, widened first so the product cannot wrap in 32 bits.
  // 48000 Hz with 2 channels gives 48000 samples and 48000 / 2 / 8 = 3000 descriptors.
  size_t half = static_cast<size_t>(sample_rate) * ch / 2;
  size_t samples = half > 4096 ? half : 4096;
  size_t desc = std::clamp<size_t>(samples / ch / 8, 512, 16384);
  return {samples, desc};
}

std::pair<RingProducer, RingConsumer> capture_ring(uint32_t sample_rate, uint16_t channels,
                                                   std::shared_ptr<std::atomic<uint64_t>> overruns) {
  auto sizes = ring_sizes(sample_rate, channels);
  auto ring = std::make_shared<RingShared>(sizes.samples, sizes.descriptors);
  auto signals = std::make_shared<RingSignals>();
  signals->overruns = std::move(overruns);
  return {RingProducer(ring, signals), RingConsumer(ring, signals, sizes.samples)};
}

std::optional<ChunkDescriptor> RingConsumer::pop_chunk(std::vector<float>& out) {
  const ChunkDescriptor* d = ring_->descriptors.peek();
  if (!d) return std::nullopt;
  ChunkDescriptor desc = *d;
  // On a mismatch nothing is consumed and `out` keeps its old contents, so `has_chunk` stays true.
  if (ring_->samples.filled_slots() < desc.len) {
    log::error("dravo_core::capture", "capture ring desync: a published chunk length outran its samples");
    return std::nullopt;
  }
  out.clear();
  out.reserve(desc.len);
  auto [a, b] = ring_->samples.read_chunk(desc.len);
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  // Committing hands the slots back to the producer, so it must follow both copies.
  ring_->samples.commit_read(desc.len);
  ring_->descriptors.commit_read(1);
  return desc;
}

void convert_samples(SampleFormat format, const void* data, std::span<float> out, size_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  switch (format) {
    case SampleFormat::F32: std::memcpy(out.data(), bytes + offset * 4, out.size() * 4); return;
    case SampleFormat::I16:
      for (size_t i = 0; i < out.size(); ++i) {
        int16_t v;
        std::memcpy(&v, bytes + (offset + i) * 2, 2);
        out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
      }
      return;
    case SampleFormat::U16:
      for (size_t i = 0; i < out.size(); ++i) {
        uint16_t v;
        std::memcpy(&v, bytes + (offset + i) * 2, 2);
        out[i] = (static_cast<float>(v) - 32768.0f) * (1.0f / 32768.0f);
      }
      return;
    default: std::fill(out.begin(), out.end(), 0.0f);  // never reached: refused at build time
  }
}

namespace {
void wake_consumer(CallbackState& state) {
  // The swap clears the request even when there is no consumer token, and one request gives at
  // most one wake.
  if (state.producer.signals().wake_requested.exchange(false, std::memory_order_acq_rel) && state.consumer)
    state.consumer->wake();
}
}  // namespace

bool on_device_buffer(CallbackState& state, const void* data, size_t bytes, std::chrono::nanoseconds age) {
  auto captured_at = std::chrono::steady_clock::now();
  size_t n = bytes / sample_format_bytes(state.format);
  if (n == 0 || !data) return true;
  auto& ring = state.producer.ring();
  // Both rings are checked before anything is written, so the push below cannot fail: the consumer
  // can only add room meanwhile.
  const bool fits = ring.descriptors.free_slots() > 0 && ring.samples.free_slots() >= n && n <= UINT32_MAX;
  if (!fits && state.source_keeps && n <= ring.samples.capacity() && n <= UINT32_MAX) {
    // The worker is behind: the source keeps the buffer until the ring has room.
    wake_consumer(state);
    // `delivered` is still untouched, so the same buffer offered again gets the same `start`.
    return false;
  }
  uint64_t start = state.delivered;
  // Advances for dropped buffers too: after 4000 samples, a dropped 200 puts the next chunk at
  // 4200.
  state.delivered = saturating_add(state.delivered, n);
  if (!fits) {
    state.producer.signals().overruns->fetch_add(1, std::memory_order_relaxed);
  } else {
    auto [a, b] = ring.samples.write_chunk(n);
    convert_samples(state.format, data, a, 0);
    // The part that wraps to the ring's beginning. With 4096 slots, writing 200 at 4000 puts 96 in
    // `a` and 104 here.
    convert_samples(state.format, data, b, a.size());
    ring.samples.commit_write(n);
    // A negative age counts as zero, so `recorded_at` is never later than `captured_at`.
    auto recorded_at = captured_at - std::max(age, std::chrono::nanoseconds(0));
    ring.descriptors.push(ChunkDescriptor{captured_at, start, static_cast<uint32_t>(n), recorded_at});
  }
  wake_consumer(state);
  return true;
}

void on_source_lost(CallbackState& state, size_t bytes) {
  state.delivered = saturating_add(state.delivered, bytes / sample_format_bytes(state.format));
  // Adds one per report, whatever its size in bytes.
  state.producer.signals().overruns->fetch_add(1, std::memory_order_relaxed);
  wake_consumer(state);
}

CaptureResult<std::unique_ptr<InputStream>> build_input_stream(AudioBackend& backend, const PlatformDevice& device,
                                                               const StreamConfig& config, SampleFormat format,
                                                               std::shared_ptr<SharedMonitor> monitor,
                                                               CallbackState state) {
  // Refused before the backend is called, since `convert_samples` would turn other formats into
  // silence.
  if (format != SampleFormat::I16 && format != SampleFormat::U16 && format != SampleFormat::F32)
    return Err(CaptureError::device(fmt::format("unsupported input sample format: {}", sample_format_name(format))));
  state.format = format;
  // Both callbacks share this one state, so delivered and lost audio advance the same position.
  auto cb_state = std::make_shared<CallbackState>(std::move(state));
  DataCallback on_data{[cb_state](const void* data, size_t bytes, std::chrono::nanoseconds age) {
                         return on_device_buffer(*cb_state, data, bytes, age);
                       },
                       [cb_state](size_t bytes) { on_source_lost(*cb_state, bytes); }};
  auto on_error = [monitor](const StreamError& e) { on_stream_error(*monitor, e); };
  auto stream = backend.build_input_stream(device, config, format, std::move(on_data), std::move(on_error));
  if (!stream) return Err(CaptureError::device("failed to build input stream: " + stream.error()));
  return std::move(*stream);
}

}  // namespace dravo::capture
