// The speaker lanes' lines in a meeting's "speaker-trace.jsonl": one compact JSON
// object per speech run decided on. `SpeakerTraceFile` is the shared file the lines go
// to (both lanes and the post-stop settle write through one); `JsonlTraceFile` is the
// file on disk. A file that fails once writes nothing more, and a trace failure never
// stops a lane.
//
// Thread safety: a `SpeakerTraceFile` is safe for concurrent use; a
// `SpeakerTraceWriter` is a cheap copyable handle over one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/base/result.h"
#include "core/speaker/attribution.h"

namespace dravo::speaker {

class SpeakerTraceFile {
 public:
  virtual ~SpeakerTraceFile() = default;
  // Under the file's lock: hands `compose` the next sequence number and the trace
  // clock, then appends its line and a line feed, while the file is healthy. A compose
  // or write error marks the file failed.
  using Compose = std::function<Result<std::string, std::string>(uint64_t seq, uint64_t at_ms)>;
  virtual void append(const Compose& compose) = 0;
};

// Appends to a file (created rw-rw-rw- before the umask), flushing each line.
class JsonlTraceFile final : public SpeakerTraceFile {
 public:
  static Result<std::shared_ptr<JsonlTraceFile>, std::string> open(const std::filesystem::path& path,
                                                                   std::function<uint64_t()> clock);
  ~JsonlTraceFile() override;
  void append(const Compose& compose) override;
  bool live() const;
  std::optional<std::string> failure() const;

 private:
  JsonlTraceFile() = default;
  mutable std::mutex mu_;
  int fd_ = -1;
  std::filesystem::path path_;
  std::function<uint64_t()> clock_;
  uint64_t seq_ = 0;
  bool live_ = true;
  std::optional<std::string> failure_;
};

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

class SpeakerTraceWriter {
 public:
  explicit SpeakerTraceWriter(std::shared_ptr<SpeakerTraceFile> file) : file_(std::move(file)) {}
  // Appends one line; `people` gives the names written for decided persons.
  void record_run(const TraceRun& run, std::span<const MatchingPerson> people) const;

 private:
  std::shared_ptr<SpeakerTraceFile> file_;
};

// The line's text without the trailing line feed.
Result<std::string, std::string> trace_line(const TraceRun& run, std::span<const MatchingPerson> people, uint64_t seq,
                                            uint64_t at_ms);

}  // namespace dravo::speaker
