// The meeting track worker: the consumer of one track's capture ring. It turns the
// device's interleaved buffers into a gap-free 16 kHz mono timeline of StampedChunks
// (downmix, strict denoise chain), replaces dropped buffers and stalls with silence of
// the same length listed as losses, and sends every chunk to the session's channel with
// a blocking send. It ends with a TrackReport.
//
// A TrackWorker belongs to its worker thread alone; it shares only the ring, the
// CaptureOpen atomics and the stop flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/capture.h"
#include "core/capture/channel.h"
#include "core/capture/denoise.h"
#include "core/capture/realtime.h"
#include "core/capture/worker.h"

namespace dravo::capture {

struct StampedChunk {
  std::vector<float> samples;  // 16 kHz mono
  uint64_t start_sample = 0;   // position on the track's timeline
  // ms from the capture's start to when the capture took the device buffer that made it
  // (a stream's first audio that its source held back: to when it was recorded, by the
  // stream's own timing); a fill: to the drain that made it.
  uint64_t at_ms = 0;
  bool synthesized = false;  // silence standing in for dropped or missing audio
  bool moved = false;        // the first block since the stream moved to another device
  // Synthesized for buffers the capture ring dropped: exactly as long as the audio lost,
  // so what follows keeps its place in time (a stall's fill is measured by the clock).
  bool counted = false;
};

enum class TrackLossKind : uint8_t { CaptureLoss = 0, Silent = 1 };

struct TrackLoss {
  uint64_t start_sample = 0;
  uint64_t end_sample = 0;  // exclusive
  TrackLossKind kind = TrackLossKind::CaptureLoss;
  bool operator==(const TrackLoss&) const = default;
};

struct TrackEnd {
  enum class Kind : uint8_t { Finished, ConsumerClosed, Failed };
  Kind kind = Kind::Finished;
  std::string failure;  // Failed: the first failure text
};

struct TrackReport {
  std::optional<uint64_t> thread_cpu_ms;
  std::vector<TrackLoss> losses;
  TrackEnd end;
  uint64_t end_sample = 0;
  uint64_t ring_overruns = 0;
  double high_pass_ms = 0;
  double resample_ms = 0;
  double gtcrn_ms = 0;
  uint64_t denoised_samples = 0;
};

class TrackWorker {
 public:
  // `chain` must already stand at the track's origin (`end_sample`).
  TrackWorker(Sender<StampedChunk> consumer, std::optional<Sender<LevelTick>> level_tap, TrackedDenoiser chain,
              uint16_t channels, RingConsumer ring, std::shared_ptr<worker::CaptureOpen> open, uint32_t rate,
              uint64_t end_sample);

  // Counts the stream's moves to another device (the monitor's reroute count): the
  // audio a move loses is listed as a capture loss, not as silence.
  void watch_reroutes(std::shared_ptr<const std::atomic<uint64_t>> reroutes) { reroutes_ = std::move(reroutes); }
  // Set (before the stop) when the stream's device or sound server went away: the
  // silence filled since the last device buffer stood for audio never captured, so the
  // report lists it as a capture loss.
  void watch_device_gone(std::shared_ptr<const std::atomic<bool>> gone) { device_gone_ = std::move(gone); }

  // Processes everything the ring holds, then runs the idle check. `final`: the stream
  // is gone, so nothing it held back can still come.
  void drain(uint64_t now_ms, bool final = false);
  void fill_silence(uint64_t count, uint64_t now_ms, TrackLossKind kind, bool counted = false);
  // Flushes the chain once; the position after it, none after a failure.
  std::optional<uint64_t> drain_interval(uint64_t now_ms);
  void record_failure(std::string text);
  void deliver(StampedChunk chunk);

  // Whole ms since the capture's start instant, 0 before it.
  uint64_t now_ms() const;
  TrackReport report(std::optional<uint64_t> thread_cpu_ms) const;

  bool stopping_early() const { return consumer_closed_ || failure_.has_value(); }
  const std::optional<std::string>& failure() const { return failure_; }
  const std::vector<TrackLoss>& losses() const { return losses_; }
  TrackedDenoiser& chain() { return chain_; }
  RingConsumer& ring() { return ring_; }

 private:
  // Marks input in CaptureOpen and ticks the level tap for the popped buffer.
  void note_input();
  // A stream's first audio (again after a move) is gathered for a moment, then placed.
  void gather(const ChunkDescriptor& d);
  void place_gathered(uint64_t now_ms);
  void handle_chunk(const ChunkDescriptor& d, uint64_t now_ms);
  // Fills a dropped range before the buffer, then denoises and delivers it.
  void process_chunk(const ChunkDescriptor& d, uint64_t now_ms);
  void idle_check(uint64_t now_ms, bool final);
  // Fills silence from the timeline's end up to `target` (a position) when that is at
  // least `at_least` samples, and less than the held-up limit.
  void fill_until(uint64_t target, uint64_t at_least, uint64_t now_ms, TrackLossKind kind);
  // The timeline's position for `ms` after the capture's start instant.
  uint64_t position_at(uint64_t ms) const;
  // A move was seen: what was filled since the last device buffer was lost, not silent.
  void note_reroute();
  // The kind of a stall fill: a track opened again after its capture ended (an origin
  // past 0) has captured nothing until its first device buffer, so that wait (the sound
  // server away, the stream opening again) is lost audio; every other stall is silence.
  TrackLossKind stall_kind(bool before_first_buffer) const;
  // Moves the chain's position past `n` output samples and delivers them.
  bool advance(std::vector<float> out, uint64_t at_ms, IntervalState next);
  uint64_t to_16k(uint64_t native) const;

  Sender<StampedChunk> consumer_;
  std::optional<Sender<LevelTick>> level_tap_;
  std::optional<Clock::time_point> last_tick_;
  TrackedDenoiser chain_;
  uint16_t channels_;
  std::vector<float> mono_, scratch_;
  std::vector<TrackLoss> losses_;
  std::optional<std::string> failure_;
  bool consumer_closed_ = false;
  bool resume_pending_ = false;
  std::shared_ptr<const std::atomic<uint64_t>> reroutes_;
  std::shared_ptr<const std::atomic<bool>> device_gone_;
  bool continues_track_ = false;  // opened at an origin past 0: a reopened track
  uint64_t reroutes_seen_ = 0;
  bool moved_ = false;       // a move was seen; the next buffer closes its gap
  bool mark_moved_ = false;  // a move was seen; the next block delivered says so
  uint64_t origin_;          // the timeline's position at the capture's start instant
  bool placed_ = false;      // the stream's first audio has its place on the timeline
  struct Gathered {
    ChunkDescriptor d;
    std::vector<float> samples;
    uint64_t first_ms;  // its capture instant
  };
  std::vector<Gathered> gathered_;
  uint64_t gather_from_ = 0;      // ring position of the first gathered buffer
  bool gathered_held_ = false;    // a gathered buffer's source says it held it back
  double gathered_bound_ms_ = 0;  // latest instant its first sample can have been recorded
  uint64_t last_real_end_ = 0;    // position after the last device buffer's audio
  uint64_t stamp_ms_ = 0;         // the last device buffer's stamp (StampedChunk::at_ms)
  bool stamp_recorded_ = false;   // placing held-back audio: stamped by its recording
  RingConsumer ring_;
  std::shared_ptr<worker::CaptureOpen> open_;
  uint32_t rate_;
  uint64_t expected_position_ = 0;
  uint64_t last_drain_ms_ = 0;
  uint64_t end_sample_;
  uint64_t denoised_samples_ = 0;
};

// The worker thread's body ("dravo-track-worker"): drains until `stop` is set (one last
// drain), the consumer is gone or a failure is recorded, flushes the chain's tail unless
// it failed, and reports.
TrackReport run_track(TrackWorker& worker, const std::atomic<bool>& stop, WakeToken& wake);

}  // namespace dravo::capture
