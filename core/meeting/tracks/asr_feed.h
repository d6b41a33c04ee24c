// The recognition feed of one meeting track: a thread ("dravo-meeting-asr-mic",
// "-system") that takes the track's audio from the fan-out, withholds stretches
// without speech (the speech gate), feeds the rest in grains of 8,960 samples to its own
// stream of the shared streaming model, turns the stream's text into utterances and
// sends closed utterances, partial text, gaps and repair windows to the store writer.
// When it falls behind, or the fan-out dropped audio for it, it breaks the stream and
// records a repair window that `repair_span` re-decodes from the spool after the stop.
//
// A feed shares nothing with other threads but its channels, the meeting's
// `UtteranceIds` and the ASR trace file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/asr/asr.h"
#include "core/base/channel.h"
#include "core/base/join_handle.h"
#include "core/meeting/base/track_types.h"
#include "core/meeting/spool/spool.h"
#include "core/meeting/tracks/boundaries.h"
#include "core/meeting_records/timeline.h"
#include "core/meeting_records/trace_file.h"

namespace dravo::normalize {
class NormalizeStage;
}

namespace dravo::meeting {

struct AsrFeedSettings {
  VadFactory vad;  // the speech gate; empty: no gate
  uint64_t backlog_limit_samples = 320000;
  uint64_t repair_margin_ms = 15000;
  uint64_t utterance_silence_ms = 2000;
  uint64_t gate_hangover_ms = 3000;
  uint64_t gate_context_ms = 160;
  uint64_t gate_reset_after_ms = 0;
};

inline constexpr size_t kAsrQueue = 2048;
inline constexpr size_t kFeedOutputQueue = 256;

struct FeedEnd {
  enum class Kind : uint8_t { Finished = 0, StreamUnavailable = 1, StreamFailed = 2, Panicked = 3 };
  Kind kind = Kind::Finished;
  std::string text;
  bool operator==(const FeedEnd&) const = default;
};

struct AsrFeedReport {
  FeedEnd end;
  std::vector<TrackAnchors::Point> anchors;
  std::vector<UtteranceId> utterances;
  std::vector<GapEvent> gaps;
  std::vector<RepairSpan> repairs;
  std::optional<std::string> gate_failure;
  std::optional<std::string> finalize_note;
  uint64_t fed_samples = 0;
  uint64_t decode_wall_ms = 0;
  uint64_t backlog_peak_samples = 0;
  uint64_t lost_samples = 0;
  uint64_t partials = 0;
  uint64_t first_partial_ms_sum = 0;
  uint64_t first_partial_ms_max = 0;
  uint64_t lock_wait_ms = 0;
  uint64_t latency_ms_sum = 0;
  uint64_t latency_ms_p90 = 0;
  uint64_t latency_ms_max = 0;
  uint64_t gated_samples = 0;
  uint64_t first_sample = 0;
  uint64_t end_sample = 0;
  uint32_t epoch = 0;
  uint32_t resets = 0;
  uint32_t first_partial_count = 0;
  uint32_t latency_count = 0;
  uint32_t gated_stretches = 0;
  uint32_t gate_resets = 0;
  SpoolTrack track = SpoolTrack::Microphone;
};

// What a feed is started with.
struct AsrFeedSetup {
  SpoolTrack track = SpoolTrack::Microphone;
  UtteranceIds ids;
  std::shared_ptr<const normalize::NormalizeStage> normalize;
  std::shared_ptr<asr::SharedStreamingModel> model;
  AsrFeedSettings settings;
  std::optional<TraceFile> trace;
};

Result<rt::JoinHandle<AsrFeedReport>, Error> spawn_track_asr(AsrFeedSetup setup, rt::Receiver<FeedInput> input,
                                                             rt::Sender<FeedOutput> output);

// The feed's whole work on the calling thread, until its input ends.
AsrFeedReport run_track_asr(AsrFeedSetup setup, const rt::Receiver<FeedInput>& input,
                            const rt::Sender<FeedOutput>& output);

// The finalize prefix check: what of the finalised text `f` to append to the held text
// `h`, and a note when the two disagree.
struct PrefixCheck {
  std::string tail;
  std::optional<std::string> note;
  bool operator==(const PrefixCheck&) const = default;
};
PrefixCheck finalize_prefix_check(std::string_view held, std::string_view finalized);

struct RepairOutcome {
  std::string raw_text;
  std::string text;
  std::vector<Range> unrecoverable;
  std::optional<std::string> note;
  Range samples;
  uint64_t read = 0;
  NormalizeFacts normalize;
};

class RepairSpanError {
 public:
  enum class Kind : uint8_t { Spool, Stream };
  static RepairSpanError spool(const SpoolError& e) { return {Kind::Spool, "spool read failed: " + e.to_string()}; }
  static RepairSpanError stream(std::string message) { return {Kind::Stream, "repair stream failed: " + message}; }
  Kind kind() const { return kind_; }
  std::string to_string() const { return text_; }

 private:
  RepairSpanError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

// Re-decodes a span's window from the spool with a fresh stream.
Result<RepairOutcome, RepairSpanError> repair_span(const RepairSpan& span, const SpoolReader& spool,
                                                   asr::SharedStreamingModel& model,
                                                   const normalize::NormalizeStage& normalize);

}  // namespace dravo::meeting

DRAVO_FORMAT_AS_STRING(dravo::meeting::RepairSpanError);
