// A meeting's local diagnostic files ("asr-trace.jsonl", "speaker-trace.jsonl"): JSON
// lines appended while the meeting records, never read back by it.
//
// A `TraceFile` is a shared handle: copies refer to one writer behind one lock, and both
// tracks' workers write through it. Each line reaches the operating system before the
// lock is released, so lines never interleave. Writing never fails a meeting: a file
// that cannot be created is absent (callers hold an optional), and after the first
// failed line the file is written no more. The trace clock is called outside the lock.
// Safe for concurrent use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/meeting_records/records.h"

namespace dravo::meeting {

inline constexpr std::string_view kAsrTraceFile = "asr-trace.jsonl";
inline constexpr std::string_view kSpeakerTraceFile = "speaker-trace.jsonl";

// Milliseconds since the meeting started on the session's monotonic clock.
using TraceClock = std::function<uint64_t()>;

enum class CloseReason : uint8_t { Pause, SessionPause, SilenceTimeout, StreamBreak, Gate, Stop };
std::string_view close_reason_word(CloseReason reason);

// One feed's state of the batch filter: offers made, batches left out since the last
// written batch line.
struct AsrBatchFilter {
  uint64_t offers = 0;
  uint32_t skipped = 0;
};

struct AsrBatchLine {
  SpoolTrack track = SpoolTrack::Microphone;
  uint64_t batch_samples = 0;
  uint64_t backlog_samples = 0;
  uint64_t engine_ms = 0;
  uint64_t lock_wait_ms = 0;
  uint64_t paired_grains = 0;
  uint64_t at_ms = 0;
};

struct UtteranceCloseLine {
  uint64_t seq = 0;
  SpoolTrack track = SpoolTrack::Microphone;
  uint64_t start_sample = 0;
  uint64_t end_sample = 0;
  uint64_t closed_at_ms = 0;
  uint64_t chars = 0;
  CloseReason close_reason = CloseReason::Stop;
  std::optional<uint64_t> first_partial_ms;
};

// One speech run a speaker worker decided on; the values are the worker's own.
struct SpeakerRunLine {
  struct PerTrack {
    uint32_t local = 0;
    double score = 0;
  };
  uint64_t seq = 0;
  SpoolTrack track = SpoolTrack::Microphone;
  uint64_t start_sample = 0;
  uint64_t end_sample = 0;
  uint64_t clean_ms = 0;
  uint32_t join_chosen = 0;
  std::optional<double> join_score;
  double join_threshold = 0;
  std::vector<PerTrack> join_per_track;
  uint32_t shown = 0;
  std::string resolver_decision;  // "identified", "suggested" or "unknown"
  std::optional<std::string> resolver_person;
  std::optional<double> resolver_score;
  std::optional<double> resolver_runner_up;
  std::string phase;
  uint64_t wall_ms = 0;
};

class TraceFile {
 public:
  // Opens `folder`/`name` for appending (created 0600 when missing). None, after a
  // warning, when it cannot be opened.
  static std::optional<TraceFile> create(const std::filesystem::path& folder, std::string_view name, TraceClock clock);

  uint64_t at_ms() const;
  // 1, 2, 3, ... per file.
  uint64_t next_seq() const;

  // The batch filter, then the line when it is due. `file` may be absent: the filter
  // still counts.
  static void write_asr_batch(const std::optional<TraceFile>& file, AsrBatchFilter& filter, const AsrBatchLine& line);
  // Writes the origin line with the trace clock now; returns that time.
  uint64_t write_track_origin(SpoolTrack track, uint64_t origin_sample) const;
  void write_utterance_close(const UtteranceCloseLine& line) const;
  void write_speaker_run(const SpeakerRunLine& line) const;

  // Marks the file not live after logging why (once per file).
  void fail(std::string_view reason) const;
  bool live() const;
  const std::filesystem::path& path() const;

  struct Writer;

 private:
  explicit TraceFile(std::shared_ptr<Writer> w) : w_(std::move(w)) {}
  void write_line(std::string line) const;
  std::shared_ptr<Writer> w_;
};

// The batch filter alone: counts the offer and says whether the line is due, with the
// number of batches left out before it.
std::optional<uint32_t> asr_batch_due(AsrBatchFilter& filter, uint64_t backlog_samples, uint64_t engine_ms);

}  // namespace dravo::meeting
