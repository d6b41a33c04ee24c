// The speaker lanes' lines in a meeting's "speaker-trace.jsonl": one line per speech run
// a lane decides on, written through the meeting's shared trace file (both lanes and
// the post-stop settle write through one). A trace failure never stops a lane.
//
// A `SpeakerTraceWriter` is a cheap copyable handle, safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/meeting_records/trace_file.h"
#include "core/speaker/attribution.h"

namespace dravo::speaker {

// One run's decision as the trace line tells it.
struct TraceRun {
  bool system = false;
  SpeechRun run;
  uint64_t clean_ms = 0;  // accumulated clean speech of the chosen speaker
  TrackId chosen = 0;
  std::optional<float> score;  // the chosen speaker's join score; none for a new speaker
  float threshold = 0.0f;
  TrackBook::Scores per_track;
  TrackId shown = kUnplacedTrack;
  SpeakerDecision decision;
  std::string phase = "live";
};

// The line's record: the person by name from `people` (their id when not listed),
// non-finite scores as none, each score with the shortest text of its 32-bit value.
meeting::SpeakerRunLine speaker_run_line(const TraceRun& run, std::span<const MatchingPerson> people, uint64_t seq,
                                         uint64_t wall_ms);

class SpeakerTraceWriter {
 public:
  explicit SpeakerTraceWriter(meeting::TraceFile file) : file_(std::move(file)) {}
  // Takes the file's next sequence number and clock reading and appends the line.
  void record_run(const TraceRun& run, std::span<const MatchingPerson> people) const;

 private:
  meeting::TraceFile file_;
};

}  // namespace dravo::speaker
