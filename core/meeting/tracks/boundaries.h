// The boundary watch of one meeting track: a thread ("dravo-meeting-boundary-mic",
// "-system") that runs the live segmenter with a voice-activity detector over copies
// of the track's blocks and sends pause marks, the samples where the track's speech may
// be cut, back to the track thread. Sending a mark never waits; a refused mark is
// replaced by a forced one at the end of the current block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/asr/asr.h"
#include "core/base/channel.h"
#include "core/base/join_handle.h"
#include "core/meeting/base/track_types.h"
#include "core/pipeline_runner/segmenter.h"

namespace dravo::meeting {

inline constexpr size_t kBoundaryQueue = 1024;
inline constexpr size_t kMarkQueue = 1024;

// Makes the detector on the watch's own thread; an error text when it cannot.
using VadFactory = std::function<Result<std::unique_ptr<asr::VadEngine>, std::string>()>;

// The meeting's segmenter settings: 900, 200, 300, 3000, 4500, 150, 10000 ms.
pipeline_runner::SegmenterConfig meeting_boundary_settings();

struct BoundaryReport {
  std::optional<std::string> failure;
  uint64_t marks_sent = 0;
  uint64_t forced_marks = 0;
  uint64_t marks_dropped = 0;
  uint8_t track = 0;
};

// The watch's work on one thread, apart from its channels.
class BoundaryWatch {
 public:
  using MarkSink = std::function<Offer(const PauseMark&)>;
  BoundaryWatch(SpoolTrack track, pipeline_runner::SegmenterConfig settings, std::unique_ptr<asr::VadEngine> vad,
                MarkSink marks);

  // Pushes one block; false when the watch is done (detector failed, marks gone).
  bool push(const StampedChunk& block);
  BoundaryReport report() const { return report_; }

 private:
  SpoolTrack track_;
  std::unique_ptr<asr::VadEngine> vad_;
  pipeline_runner::LiveSegmenter segmenter_;
  MarkSink marks_;
  std::optional<uint64_t> origin_;
  uint64_t pushed_ = 0;
  BoundaryReport report_;
};

Result<rt::JoinHandle<BoundaryReport>, Error> spawn_boundary_watch(SpoolTrack track, rt::Receiver<StampedChunk> blocks,
                                                                   rt::Sender<PauseMark> marks,
                                                                   pipeline_runner::SegmenterConfig settings,
                                                                   VadFactory factory);

}  // namespace dravo::meeting
