// The spool writer of one track: a thread ("dravo-spool-mic", "dravo-spool-system")
// that appends the track's blocks to its PCM16 file, zero-fills what never arrived,
// keeps the gap list, checkpoints the track's manifest entry once a second and forces
// the file to stable storage every five seconds and at its end.
//
// It ends when every sender of its input channel is gone, or on its first error (which
// it records, logs and reports; the meeting goes on). `finish` waits for its one report
// with a time-out and never stops it; past the time-out the error hands back the thread,
// which the caller may still join.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/channel.h"
#include "core/base/join_handle.h"
#include "core/meeting/base/track_types.h"
#include "core/meeting/spool/spool.h"

namespace dravo::meeting {

// Audio withheld while the meeting was paused: the writer fills it with zeros under a
// "paused" gap.
struct SpoolPaused {
  Range range;
  bool operator==(const SpoolPaused&) const = default;
};
using SpoolInput = std::variant<StampedChunk, SpoolPaused>;

inline constexpr size_t kSpoolQueue = 4096;

struct SpoolFailure {
  std::string detail;
  uint64_t at_ms = 0;
  bool operator==(const SpoolFailure&) const = default;
};

struct SpoolReport {
  std::vector<SpoolGap> gaps;
  std::optional<SpoolFailure> failure;
  uint64_t samples = 0;
  uint64_t host_ms = 0;
  SpoolTrack track = SpoolTrack::Microphone;
  bool incomplete = false;
};

class SpoolWriter {
 public:
  // Creates (or empties) the track's PCM file and starts the thread.
  static Result<SpoolWriter, SpoolError> spawn(const Spool& spool, SpoolTrack track, rt::Receiver<SpoolInput> input);

  // Waits up to `timeout` for the report: `StopTimeout` (logged) when it does not come,
  // carrying the running thread (`SpoolError::take_writer`); `Panicked` when the thread
  // failed.
  static Result<SpoolReport, SpoolError> finish(SpoolWriter writer, std::chrono::nanoseconds timeout);

  SpoolTrack track() const { return track_; }

 private:
  SpoolWriter(rt::Receiver<SpoolReport> reports, rt::JoinHandle<void> thread, SpoolTrack track)
      : reports_(std::move(reports)), thread_(std::move(thread)), track_(track) {}
  rt::Receiver<SpoolReport> reports_;
  rt::JoinHandle<void> thread_;
  SpoolTrack track_;
};

}  // namespace dravo::meeting
