// The microphone echo stage as the track threads reach it. The microphone track's
// thread owns an `EchoStage` and passes every captured block through it; the system
// track's thread hands each of its blocks to the stage as reference through an
// `EchoReference`. Blocks keep the capture's own time (`at_ms`, ms since that opening);
// each side is told the monotonic time of every opening as its time base.
//
// The pass-through pair below releases every block at once and changes nothing; it
// stands in where no canceller runs. An `EchoStage` belongs to one thread; an
// `EchoReference` to another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/capture/track_worker.h"
#include "core/meeting/base/meeting_trace.h"

namespace dravo::meeting {

class EchoReference {
 public:
  virtual ~EchoReference() = default;
  // The monotonic ms at which the system track's current capture opened.
  virtual void set_time_base(uint64_t mono_ms) = 0;
  virtual void send(const capture::StampedChunk& block) = 0;
  // The system track ended for good.
  virtual void source_lost() = 0;
};

class EchoStage {
 public:
  virtual ~EchoStage() = default;
  // The monotonic ms at which the microphone's current capture opened. A working stage
  // flushes first; the blocks it releases come back.
  virtual std::vector<capture::StampedChunk> set_time_base(uint64_t mono_ms) = 0;
  // Takes a block; returns the blocks it releases, in order.
  virtual std::vector<capture::StampedChunk> take(capture::StampedChunk block) = 0;
  // Takes in the reference that arrived, then releases every block it holds.
  virtual std::vector<capture::StampedChunk> flush() = 0;
  // Whether the canceller worked on the block starting at `start_sample`.
  virtual bool processed(uint64_t start_sample) const = 0;
  // The summary at the end of the track; `thread_cpu_ms` is the track thread's.
  virtual EchoStageTrace summary(std::optional<uint64_t> thread_cpu_ms) = 0;
};

class PassThroughReference : public EchoReference {
 public:
  void set_time_base(uint64_t) override {}
  void send(const capture::StampedChunk&) override { ++sent_; }
  void source_lost() override { lost_ = true; }
  uint64_t sent() const { return sent_; }
  bool lost() const { return lost_; }

 private:
  uint64_t sent_ = 0;
  bool lost_ = false;
};

class PassThroughEchoStage : public EchoStage {
 public:
  std::vector<capture::StampedChunk> set_time_base(uint64_t) override { return {}; }
  std::vector<capture::StampedChunk> take(capture::StampedChunk block) override {
    processed_ms_ += block.samples.size() / 16;
    std::vector<capture::StampedChunk> out;
    out.push_back(std::move(block));
    return out;
  }
  std::vector<capture::StampedChunk> flush() override { return {}; }
  bool processed(uint64_t) const override { return false; }
  EchoStageTrace summary(std::optional<uint64_t> thread_cpu_ms) override {
    EchoStageTrace t;
    t.bypass = EchoBypass::Disabled;
    t.dry_ms = processed_ms_;
    t.thread_cpu_ms = thread_cpu_ms;
    return t;
  }

 private:
  uint64_t processed_ms_ = 0;
};

}  // namespace dravo::meeting
