// What a finished meeting session hands back (`MeetingReport`), the user sentence of
// each outcome, and the rules by which outcomes enter the report's list: every append
// is published first, some kinds are recorded once, a later `AsrBehind` replaces the
// earlier one of its track, and the way the meeting ended closes the list.
//
// Plain values and pure functions; the session thread owns the report it builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/meeting/base/meeting_trace.h"
#include "core/meeting/tracks/fan.h"
#include "core/meeting_records/records.h"

namespace dravo::meeting {

// The speaker lane's part of a report.
struct SpeakerLaneRecord {
  std::optional<std::string> unavailable;  // the first reason a worker gave, else the stop's own
  uint64_t spans = 0;
  uint64_t dropped = 0;
  bool settled = false;
  bool operator==(const SpeakerLaneRecord&) const = default;
};

inline constexpr uint8_t kUnknownTransport = 255;

struct MeetingReport {
  std::string meeting_id;
  uint64_t started_at_unix_ms = 0;
  std::optional<uint64_t> ended_at_unix_ms;
  uint64_t duration_ms = 0;
  uint64_t paused_ms = 0;
  std::optional<StartedFrom> started_from;
  uint8_t track_count = 2;
  uint8_t speaker_count = 0;
  std::vector<MeetingOutcome> outcomes;
  std::vector<AudioTrackRef> tracks;
  std::vector<PhaseResources> resources;
  std::vector<TrackAsrStats> asr_stats;
  std::vector<PostStopPassTiming> post_stop_passes;
  std::vector<ResourceMark> resource_marks;
  std::vector<CaptureStageCost> capture_stages;  // at most one per track, by track
  std::optional<std::string> engine_id;
  std::optional<MachineInfo> machine;
  std::optional<ModelPlacement> placement;
  std::optional<std::string> salvage_transcript;
  std::optional<SpeakerLaneRecord> speaker_lane;
  std::optional<AsrEngineReport> asr_engine;
  uint64_t utterance_count = 0;
  uint64_t gap_count = 0;
  uint64_t stream_rebuilds = 0;
  TrackPair<uint64_t> tap_drops{};
  TrackPair<uint64_t> asr_tap_drops{};
  uint64_t repairs = 0;
  TrackPair<bool> feed_cut_off{};
  std::optional<uint8_t> input_rank;
  uint8_t input_transport = kUnknownTransport;
  bool store_settled = false;
  std::optional<EchoStageTrace> echo;
  std::optional<uint64_t> rss_settled_mb;
  bool operator==(const MeetingReport&) const = default;
};

// The sentence the application shows for an outcome.
std::string_view outcome_copy(const MeetingOutcome& outcome);
// The sentence for a whole meeting: its last outcome's, or "The meeting ended." for none.
std::string_view meeting_copy(const std::vector<MeetingOutcome>& outcomes);

// "mic" or "system", for log fields and thread names.
std::string_view track_word(SpoolTrack track);

// Receives each outcome just before it joins the list (the session bus's `Outcome`).
using OutcomePublisher = std::function<void(const MeetingOutcome&)>;

// The report's outcome list with its publisher.
class OutcomeRecorder {
 public:
  OutcomeRecorder(MeetingReport& report, OutcomePublisher publish) : report_(report), publish_(std::move(publish)) {}

  // Publishes and appends.
  void record(MeetingOutcome outcome);
  // Records unless an equal outcome is already in the list; true when recorded.
  bool record_new(MeetingOutcome outcome);
  // Records `SpoolFailed` unless the list already holds one (the first loss stays).
  void spool_lost(uint64_t at_ms);
  // Removes every `AsrBehind` of the outcome's track, then records it at the end.
  void asr_behind(MeetingOutcome::AsrBehind behind);
  // Closes the list with the stop cause: appended unless the last entry equals it;
  // with none, `Completed` stopped when the list is empty, nothing otherwise.
  void close(const std::optional<MeetingOutcome>& stop_cause);

 private:
  MeetingReport& report_;
  OutcomePublisher publish_;
};

// A stream that could not be opened makes `Interrupted` asr_unavailable the stop cause
// when there is none or when the cause is a `Completed`; another `Interrupted` stays.
void interrupt_for_unavailable_asr(std::optional<MeetingOutcome>& stop_cause);

// The per-track `ConsumerLoss` counters of a session.
struct ConsumerLossCounts {
  TrackPair<uint32_t> resets{};
  TrackPair<uint64_t> lost_samples{};
  // Counts one loss and gives the `AsrBehind` that now stands for the track.
  MeetingOutcome::AsrBehind add(SpoolTrack track, uint64_t samples);
};

// Which tracks' end reports arrived and which tracks were lost.
struct TrackEnds {
  TrackPair<bool> recorded{};
  TrackPair<bool> lost{};
};

// Folds one track's end report into the report; `active_ms` is the meeting's active
// time now. `track` must be below 2 and below the report's track count: a larger one
// is a programming error and aborts.
void record_track_end(MeetingReport& report, OutcomeRecorder& outcomes, TrackEnds& ends, size_t track,
                      const FanReport& fan, uint64_t active_ms);

}  // namespace dravo::meeting
