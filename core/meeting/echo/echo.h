// The microphone echo stage: removes the far side, played by the loudspeakers, from the
// microphone track with the DTLN canceller on 128-sample blocks, the system track as
// reference (aligned by echo/align.h). Whenever it cannot work properly it lets the
// microphone through unchanged; every accepted chunk comes back exactly once, in order,
// with its own length. The far side's first stretch is held until its path is known
// (at most 4 s, once a meeting), so that it is cancelled as well as the later ones. At
// the end it summarises itself as an `EchoStageTrace`.
//
// `MicEchoStage` belongs to the microphone track's thread, `ReferenceSender` to the
// system track's; they meet through a bounded queue and atomic flags.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/capture/dtln_aec.h"
#include "core/meeting/echo/align.h"
#include "core/meeting/echo/echo_stage.h"

namespace dravo::meeting {

inline constexpr size_t kReferenceQueue = 4096;

struct ReferenceBlock {
  std::vector<float> samples;
  uint64_t start = 0;
  uint64_t at_ms = 0;
  uint64_t time_base = 0;
  bool synthesized = false;
  bool moved = false;    // the system track's stream moved to another device before it
  bool counted = false;  // synthesized for exactly the samples the capture dropped
};

struct ReferenceShared {
  std::mutex mu;
  std::deque<ReferenceBlock> queue;
  std::atomic<uint64_t> dropped{0};
  std::atomic<bool> source_gone{false};
  std::atomic<bool> stage_gone{false};
  std::atomic<bool> sender_gone{false};  // the channel closed
};

class ReferenceSender : public EchoReference {
 public:
  explicit ReferenceSender(std::shared_ptr<ReferenceShared> shared) : shared_(std::move(shared)) {}
  ~ReferenceSender() override;
  void set_time_base(uint64_t mono_ms) override { time_base_ = mono_ms; }
  void send(const capture::StampedChunk& block) override;
  void source_lost() override;

 private:
  std::shared_ptr<ReferenceShared> shared_;
  uint64_t time_base_ = 0;
};

using CancellerLoader = std::function<Result<std::unique_ptr<capture::DtlnAec>, std::string>()>;

// Echo removal measured over 100 ms windows, in 0.1 dB buckets.
class RemovalWindows {
 public:
  void add(uint64_t samples, double mic_energy, double out_energy);
  std::optional<float> median_db() const;

 private:
  uint64_t samples_ = 0;
  double mic_ = 0, out_ = 0;
  std::vector<uint64_t> buckets_;
  uint64_t counted_ = 0;
};

// Blocks run before their reference arrived, by reference start.
class LateBlocks {
 public:
  uint64_t add(int64_t start, int64_t end);
  uint64_t arrived(int64_t start, int64_t end, bool synthesized, int64_t reference_end);
  // Entries marked arrived, all removed (a change of time base).
  uint64_t clear();
  uint64_t marked() const;

 private:
  struct Entry {
    int64_t start, end;
    bool arrived;
  };
  std::deque<Entry> entries_;
};

class MicEchoStage : public EchoStage {
 public:
  struct Opened {
    std::unique_ptr<MicEchoStage> stage;
    std::unique_ptr<ReferenceSender> sender;
  };
  // The loader is asked once, now; a failed load bypasses the stage with
  // "model_unavailable". A run's end resets the canceller's state in place.
  static Opened open(CancellerLoader loader);
  ~MicEchoStage() override;

  std::vector<capture::StampedChunk> set_time_base(uint64_t mono_ms) override;
  std::vector<capture::StampedChunk> take(capture::StampedChunk block) override;
  std::vector<capture::StampedChunk> flush() override;
  bool processed(uint64_t start_sample) const override { return processed_starts_.count(start_sample) > 0; }
  EchoStageTrace summary(std::optional<uint64_t> thread_cpu_ms) override;

  void accept(capture::StampedChunk chunk, std::vector<capture::StampedChunk>& out);
  void flush_into(std::vector<capture::StampedChunk>& out);
  void take_reference();
  const echo::LagTracker& tracker() const { return tracker_; }

  struct Run;

 private:
  MicEchoStage() = default;
  int64_t offset_by_stamps() const;
  void try_anchor();
  void drop_anchoring();
  void forget_path();
  void check_anchoring_after_fill(uint64_t stamp);
  void check_microphone_after_fill(uint64_t stamp);
  void clear_refill();
  void measure_if_due();
  void apply_measured_lag();
  bool hold_first_stretch(int64_t ref_from);
  bool lock_confirmed() const;
  void replay_held_stretch();
  void process_block();
  void release(std::vector<capture::StampedChunk>& out);
  void reset_history(uint64_t start);

  std::unique_ptr<capture::DtlnAec> canceller_;
  std::optional<EchoBypass> bypass_;
  bool finished_ = false;
  std::shared_ptr<ReferenceShared> shared_;
  std::vector<capture::StampedChunk> held_out_;  // released by a flush no caller asked for

  // Reference side.
  std::optional<uint64_t> seen_time_base_;
  bool reference_seen_ = false;
  bool channel_closed_ = false;
  std::optional<std::pair<int64_t, uint64_t>> ref_anchor_;  // end index, host ms
  // After a filled gap in the reference: the stamp of the first real block that came
  // after it (the rest of a late burst shares it), until a later-stamped block checks
  // the anchoring. Without a fill pending: none.
  bool refill_pending_ = false;
  std::optional<uint64_t> refill_stamp_;
  // Once the reference is past the fill: the stamp it reached, until the microphone is
  // too (the stamp of the first microphone chunk at or after it, whose drain may be a
  // burst of its own, in `mic_check_stamp_`), when the two anchors are compared.
  std::optional<uint64_t> check_stamp_;
  std::optional<uint64_t> mic_check_stamp_;
  echo::ReferenceRing ring_;
  std::deque<ReferenceBlock> arrived_;  // the blocks taken from the queue, reused

  // Alignment.
  bool anchored_ = false;
  // The reference index at which the system track moved to another output, until the
  // first measurement after it; then, until the shift has followed, `following_`.
  std::optional<int64_t> moved_at_;
  bool following_ = false;
  int64_t offset_ = 0;
  std::optional<std::pair<int64_t, uint64_t>> mic_anchor_;
  uint64_t mic_time_base_ = 0;
  // Measurements run on the worker's thread; each one's result comes into force once
  // the microphone has reached its window's end plus kLagInForceAfter samples (before
  // the next measurement can be due), or at the next flush, re-anchoring or summary.
  std::unique_ptr<echo::LagWorker> estimator_;
  struct MeasuredLag {
    int64_t window_end = 0;    // m
    int64_t lag_in_force = 0;  // when the windows were read
  };
  std::optional<MeasuredLag> measuring_;
  echo::LagTracker tracker_;
  std::vector<float> history_;
  int64_t history_start_ = 0;
  int64_t next_measure_ = 0;
  std::vector<float> measure_ref_;  // the reference window of a measurement

  // Continuity.
  bool chunk_seen_ = false;
  uint64_t next_start_ = 0;

  std::unique_ptr<Run> run_;
  // The far side's first stretch, held from this block on until its path is known.
  std::optional<int64_t> holding_from_;
  bool first_hold_over_ = false;
  // The canceller's output for the run's next blocks, computed when the held stretch
  // was run again, with the time each block took.
  struct Replayed {
    std::array<float, capture::DtlnAec::kBlock> out;
    uint64_t ns;
  };
  std::deque<Replayed> replayed_;
  std::deque<capture::StampedChunk> pending_;
  std::set<uint64_t> processed_starts_;
  LateBlocks late_;
  RemovalWindows removal_;

  // Counters.
  uint64_t samples_processed_ = 0, compute_ns_ = 0, blocks_ = 0, unpaired_ = 0, dry_ = 0, stale_ = 0;
  uint64_t underruns_ = 0, max_lead_ = 0, runs_ = 0, resets_ = 0, quiet_ = 0;
  std::array<uint64_t, 13> block_hist_{};
  int64_t removal_from_ = 0;
};

}  // namespace dravo::meeting
