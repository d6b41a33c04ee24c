// The content-free records of a finished meeting and of a notes pass over it: the
// meeting trace with its nested records (outcomes, per-track recognition and capture
// costs, echo stage, engine report), the notes report, and the trace row that holds
// both side by side. Plain values; each is also a trace sink record, written as one
// compact JSON object (non-finite floats as null). Their JSON forms are in
// trace_codec.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/asr/asr.h"
#include "core/meeting_records/records.h"
#include "core/meeting_records/transcript.h"
#include "core/pipeline_runner/reports/neighbour_services.h"
#include "core/pipeline_runner/reports/trace.h"
#include "core/pipeline_runner/reports/trace_sink.h"

namespace dravo::meeting {

using asr::AsrEngineFallback;
using asr::AsrEngineReport;
using asr::ModelPlacement;
using pipeline_runner::InputTransport;
using pipeline_runner::LocalProfile;
using pipeline_runner::MachineInfo;

enum class StartedFrom : uint8_t { Window, Tray, Chord, Calendar, Scheduled };
enum class ResourcePhase : uint8_t { Recording, PostStop, Notes };
enum class EchoBypass : uint8_t { NoReference, ReferenceLost, ModelUnavailable, Disabled };
enum class NotesBackend : uint8_t { Local, Cloud, OwnServer };

// One boundary a meeting crossed, or how it ended.
struct MeetingOutcome {
  struct Completed {
    CompletionReason reason = CompletionReason::Stopped;
    bool operator==(const Completed&) const = default;
  };
  struct Interrupted {
    InterruptReason reason;
    bool operator==(const Interrupted&) const = default;
  };
  struct TrackLost {
    SpoolTrack track = SpoolTrack::Microphone;
    uint64_t at_ms = 0;
    bool operator==(const TrackLost&) const = default;
  };
  struct SystemAudioSilent {
    uint64_t since_ms = 0;
    bool operator==(const SystemAudioSilent&) const = default;
  };
  struct AsrBehind {
    SpoolTrack track = SpoolTrack::Microphone;
    uint32_t reset_count = 0;
    uint64_t lost_samples = 0;
    bool operator==(const AsrBehind&) const = default;
  };
  struct SpoolFailed {
    uint64_t at_ms = 0;
    bool operator==(const SpoolFailed&) const = default;
  };
  struct SpeakerUnavailable {
    std::string reason;
    bool operator==(const SpeakerUnavailable&) const = default;
  };
  std::variant<Completed, Interrupted, TrackLost, SystemAudioSilent, AsrBehind, SpoolFailed, SpeakerUnavailable> value;
  bool operator==(const MeetingOutcome&) const = default;
};

struct PhaseResources {
  ResourcePhase phase = ResourcePhase::Recording;
  uint64_t wall_ms = 0;
  std::optional<uint64_t> cpu_ms;
  std::optional<uint64_t> rss_peak_mb;
  std::optional<uint64_t> rss_start_mb;
  std::optional<uint64_t> rss_startup_peak_mb;
  std::optional<uint64_t> sidecar_cpu_ms;
  std::optional<uint64_t> sidecar_rss_peak_mb;
  std::optional<uint64_t> webview_cpu_ms;
  bool operator==(const PhaseResources&) const = default;
};

struct TrackAsrStats {
  SpoolTrack track = SpoolTrack::Microphone;
  uint64_t audio_ms = 0;
  uint64_t decode_wall_ms = 0;
  uint64_t backlog_peak_samples = 0;
  uint32_t resets = 0;
  uint64_t partials = 0;
  uint64_t gated_ms = 0;
  uint32_t gated_stretches = 0;
  uint32_t gate_resets = 0;
  uint64_t first_partial_ms_sum = 0;
  uint32_t first_partial_count = 0;
  uint64_t first_partial_ms_max = 0;
  uint64_t lock_wait_ms = 0;
  uint64_t latency_ms_sum = 0;
  uint32_t latency_count = 0;
  uint64_t latency_ms_p90 = 0;
  uint64_t latency_ms_max = 0;
  bool operator==(const TrackAsrStats&) const = default;
};

struct SpeakerLaneCounts {
  uint64_t spans = 0;
  uint64_t dropped = 0;
  bool operator==(const SpeakerLaneCounts&) const = default;
};

struct PostStopPassTiming {
  std::string pass;
  uint64_t wall_ms = 0;
  bool operator==(const PostStopPassTiming&) const = default;
};

struct ResourceMark {
  std::string mark;
  uint64_t at_ms = 0;
  uint64_t rss_mb = 0;
  bool operator==(const ResourceMark&) const = default;
};

struct CaptureStageCost {
  SpoolTrack track = SpoolTrack::Microphone;
  uint64_t audio_ms = 0;
  uint64_t high_pass_us = 0;
  uint64_t resample_us = 0;
  uint64_t gtcrn_us = 0;
  std::optional<uint64_t> thread_cpu_ms;
  bool operator==(const CaptureStageCost&) const = default;
};

struct EchoLag {
  int32_t p50_ms = 0;
  int32_t min_ms = 0;
  int32_t max_ms = 0;
  uint64_t estimates = 0;
  bool operator==(const EchoLag&) const = default;
};

// The microphone's echo stage (blocks of 8 ms of microphone audio).
struct EchoStageTrace {
  std::optional<EchoBypass> bypass;
  uint64_t processed_ms = 0;
  uint64_t compute_ms = 0;
  std::optional<uint64_t> thread_cpu_ms;
  uint64_t blocks = 0;
  std::optional<uint32_t> block_p95_us;
  std::optional<EchoLag> lag;
  uint64_t index_jumps = 0;
  uint64_t resets = 0;
  uint64_t reference_underruns = 0;
  uint64_t reference_drops = 0;
  uint64_t unpaired_blocks = 0;
  uint64_t model_failed_blocks = 0;
  std::optional<float> echo_removed_db;  // written null when not finite
  uint64_t dry_ms = 0;
  uint64_t reference_stale_ms = 0;
  uint64_t max_skew_ms = 0;
  bool operator==(const EchoStageTrace&) const = default;
};

// A pair: index 0 the microphone track, 1 the system track.
template <typename T>
using TrackPair = std::array<T, 2>;

struct MeetingTraceFields {
  std::string event = "meeting_complete";
  uint64_t duration_bucket_ms = 0;
  uint64_t paused_bucket_ms = 0;
  uint8_t track_count = 0;
  uint8_t speaker_count = 0;
  bool speaker_count_settled = false;
  std::optional<StartedFrom> started_from;
  std::vector<MeetingOutcome> outcomes;
  std::optional<std::string> engine_id;
  uint32_t gaps = 0;
  uint32_t stream_rebuilds = 0;
  std::optional<MachineInfo> machine;
  std::vector<PhaseResources> resources;
  std::optional<ModelPlacement> asr;
  std::vector<TrackAsrStats> tracks;
  std::optional<SpeakerLaneCounts> speaker_lane;
  TrackPair<uint64_t> tap_drops{};
  TrackPair<uint64_t> asr_tap_drops{};
  TrackPair<bool> feed_cut_off{};
  std::vector<PostStopPassTiming> post_stop_passes;
  std::optional<uint64_t> rss_settled_mb;
  std::vector<ResourceMark> resource_marks;
  std::vector<CaptureStageCost> capture_stages;
  std::optional<EchoStageTrace> echo;
  std::optional<AsrEngineReport> asr_engine;
  std::optional<uint8_t> input_rank;
  std::optional<InputTransport> input_transport;
  bool operator==(const MeetingTraceFields&) const = default;
};

// The record of one finished meeting.
struct MeetingTrace : MeetingTraceFields, pipeline_runner::MeetingTraceRecord {
  Result<std::string, std::string> compact_json() const override;
  bool operator==(const MeetingTrace& o) const {
    return static_cast<const MeetingTraceFields&>(*this) == static_cast<const MeetingTraceFields&>(o);
  }
};

// How a notes pass covered the transcript for the summary and for the action items.
struct NotesRoute {
  SummaryRoute summary;
  ActionsRoute actions;
  bool operator==(const NotesRoute&) const = default;
};

struct MeetingNotesReportFields {
  NotesState state = NotesState::NotRun;
  bool summary_written = false;
  uint32_t action_items = 0;
  uint64_t wall_ms = 0;
  std::optional<NotesRoute> route;
  std::optional<PhaseResources> resources;
  std::optional<ModelPlacement> model;
  uint64_t tokens_in = 0;
  uint64_t tokens_out = 0;
  uint32_t repairs = 0;
  std::optional<std::string> reason;  // left out when absent
  bool context_present = false;
  bool items_kept = false;
  std::optional<bool> items_failed;     // true when the pass was written but its action-item call failed; else left out
  std::optional<NotesBackend> backend;  // left out when absent
  std::optional<LocalProfile> local_profile;  // left out when absent
  bool operator==(const MeetingNotesReportFields&) const = default;
};

// The record of one notes pass over a meeting.
struct MeetingNotesReport : MeetingNotesReportFields, pipeline_runner::MeetingNotesRecord {
  Result<std::string, std::string> compact_json() const override;
  bool operator==(const MeetingNotesReport& o) const {
    return static_cast<const MeetingNotesReportFields&>(*this) == static_cast<const MeetingNotesReportFields&>(o);
  }
};

// The row of table "traces": a meeting's trace and its notes report.
struct MeetingTraces {
  std::optional<MeetingTrace> meeting;
  std::optional<MeetingNotesReport> notes;
  bool operator==(const MeetingTraces&) const = default;
};

}  // namespace dravo::meeting
