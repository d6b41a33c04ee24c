// The capture ring: a lock-free single-producer single-consumer sample ring plus a
// descriptor ring, carrying whole device buffers from the sound server's thread (the
// data callback) to one capture worker.
//
// Exactly one producer (the data callback) and one consumer (the worker) per ring.
// The producer never blocks, locks or allocates: a buffer that does not fit is dropped
// whole and counted in `overruns`. Samples are committed before their descriptor is
// pushed, so a consumer that sees a descriptor sees its samples.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/capture/audio_backend.h"
#include "core/capture/capture_types.h"
#include "core/capture/device_state.h"

namespace dravo::capture {

// A per-thread wake token over a futex: a wake before the park makes the next park
// return at once. `wake` is async-signal and real-time safe (one atomic swap, one syscall).
class WakeToken {
 public:
  void wake();
  // Returns early when woken (or already woken); consumes the token.
  void park_for(std::chrono::nanoseconds timeout);

 private:
  std::atomic<uint32_t> token_{0};
};

// Fixed-capacity lock-free SPSC ring of trivially copyable elements.
template <typename T>
class SpscRing {
 public:
  explicit SpscRing(size_t capacity) : buf_(capacity ? capacity : 1) {}
  size_t capacity() const { return buf_.size(); }

  size_t free_slots() const {
    return buf_.size() -
           static_cast<size_t>(head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
  }
  size_t filled_slots() const {
    return static_cast<size_t>(head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed));
  }
  // The two contiguous pieces of the next n slots to write (n <= free_slots()).
  std::pair<std::span<T>, std::span<T>> write_chunk(size_t n) {
    return pieces(head_.load(std::memory_order_relaxed), n);
  }
  void commit_write(size_t n) { head_.fetch_add(n, std::memory_order_release); }
  bool push(const T& v) {
    if (free_slots() == 0) return false;
    buf_[head_.load(std::memory_order_relaxed) % buf_.size()] = v;
    commit_write(1);
    return true;
  }
  const T* peek() const {
    if (filled_slots() == 0) return nullptr;
    return &buf_[tail_.load(std::memory_order_relaxed) % buf_.size()];
  }
  std::pair<std::span<T>, std::span<T>> read_chunk(size_t n) {
    return pieces(tail_.load(std::memory_order_relaxed), n);
  }
  void commit_read(size_t n) { tail_.fetch_add(n, std::memory_order_release); }
  bool pop(T& out) {
    const T* p = peek();
    if (!p) return false;
    out = *p;
    commit_read(1);
    return true;
  }

 private:
  std::pair<std::span<T>, std::span<T>> pieces(uint64_t at, size_t n) {
    size_t start = static_cast<size_t>(at % buf_.size());
    size_t first = std::min(n, buf_.size() - start);
    return {std::span<T>(buf_.data() + start, first), std::span<T>(buf_.data(), n - first)};
  }
  std::vector<T> buf_;
  alignas(64) std::atomic<uint64_t> head_{0};
  alignas(64) std::atomic<uint64_t> tail_{0};
};

struct ChunkDescriptor {
  std::chrono::steady_clock::time_point captured_at;  // when the callback took the buffer
  uint64_t start = 0;
  uint32_t len = 0;
  // When the buffer's last sample was recorded, by the stream's own timing: before
  // `captured_at` when the source held the audio back; `captured_at` when it does not say.
  std::chrono::steady_clock::time_point recorded_at;
};

struct RingSignals {
  std::shared_ptr<std::atomic<uint64_t>> overruns;
  std::atomic<bool> wake_requested{false};
};

struct RingShared {
  SpscRing<float> samples;
  SpscRing<ChunkDescriptor> descriptors;
  RingShared(size_t s, size_t d) : samples(s), descriptors(d) {}
};

class RingProducer {
 public:
  RingProducer(std::shared_ptr<RingShared> r, std::shared_ptr<RingSignals> s)
      : ring_(std::move(r)), signals_(std::move(s)) {}
  RingShared& ring() { return *ring_; }
  RingSignals& signals() { return *signals_; }

 private:
  std::shared_ptr<RingShared> ring_;
  std::shared_ptr<RingSignals> signals_;
};

class RingConsumer {
 public:
  RingConsumer(std::shared_ptr<RingShared> r, std::shared_ptr<RingSignals> s, size_t capacity)
      : ring_(std::move(r)), signals_(std::move(s)), sample_capacity_(capacity) {}
  // Takes the oldest chunk into `out` (exactly its `len` samples), or none.
  std::optional<ChunkDescriptor> pop_chunk(std::vector<float>& out);
  bool has_chunk() const { return ring_->descriptors.filled_slots() > 0; }
  const std::shared_ptr<RingSignals>& signals() const { return signals_; }
  size_t sample_capacity() const { return sample_capacity_; }
  size_t descriptor_capacity() const { return ring_->descriptors.capacity(); }

 private:
  std::shared_ptr<RingShared> ring_;
  std::shared_ptr<RingSignals> signals_;
  size_t sample_capacity_;
};

struct RingSizes {
  size_t samples;
  size_t descriptors;
};
RingSizes ring_sizes(uint32_t sample_rate, uint16_t channels);

std::pair<RingProducer, RingConsumer> capture_ring(uint32_t sample_rate, uint16_t channels,
                                                   std::shared_ptr<std::atomic<uint64_t>> overruns);

// What the data callback owns.
struct CallbackState {
  RingProducer producer;
  std::shared_ptr<WakeToken> consumer;
  SampleFormat format = SampleFormat::F32;
  uint64_t delivered = 0;
  // The source keeps a buffer that is not taken and offers it again (a sound server):
  // a buffer that does not fit waits with it instead of being dropped.
  bool source_keeps = false;
};

// The data callback body: converts one device buffer into the ring, or drops it whole
// and counts it. A buffer that does not fit is left with a source that keeps it (false)
// when the ring could hold it once drained. Less than one whole sample changes nothing.
// `age`: how long ago the buffer's last sample was recorded (DataCallback).
bool on_device_buffer(CallbackState& state, const void* data, size_t bytes,
                      std::chrono::nanoseconds age = std::chrono::nanoseconds(0));
// The source itself lost `bytes` of audio: counted as a dropped buffer, as far on the
// stream's positions as a dropped buffer goes, the worker woken.
void on_source_lost(CallbackState& state, size_t bytes);

// Converts interleaved device samples to f32 (I16, U16, F32 only).
void convert_samples(SampleFormat format, const void* data, std::span<float> out, size_t offset);

// Builds (does not start) an input stream whose callbacks feed `state` and `monitor`.
CaptureResult<std::unique_ptr<InputStream>> build_input_stream(AudioBackend& backend, const PlatformDevice& device,
                                                               const StreamConfig& config, SampleFormat format,
                                                               std::shared_ptr<SharedMonitor> monitor,
                                                               CallbackState state);

}  // namespace dravo::capture
