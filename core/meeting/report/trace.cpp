/*
 * Reduces a meeting's report to its trace, and a stored trace to one sentence.
 * `meeting_trace_from` copies field by field, rounding durations and limiting counts on the way,
 * so a report field reaches the trace only if it is named there. `summary_line` works from the
 * trace and the notes report alone, and joins its phrases in a fixed order. The phrase helpers
 * return none when there is nothing definite to say.
 */
#include "core/meeting/report/trace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base/saturating.h"

namespace dravo::meeting {
namespace {

constexpr uint64_t kMinute = 60'000;

// Tells only whether such an outcome occurs, so repeated ones yield a single phrase.
template <typename T>
bool holds(const std::vector<MeetingOutcome>& outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(),
                     [](const MeetingOutcome& o) { return std::holds_alternative<T>(o.value); });
}

// One slow track or an `AsrBehind` outcome is enough for "fell behind", which wins over the rest.
// "Kept up" needs at least one track and all of them below 0.8: 790 ms of decoding for 1,000 ms of
// audio passes, 800 ms does not. From 0.8 up to 1.0 neither is said.
std::optional<std::string> transcription_phrase(const MeetingTrace& t) {
  bool behind = holds<MeetingOutcome::AsrBehind>(t.outcomes);
  bool kept_up = !t.tracks.empty();
  for (const TrackAsrStats& s : t.tracks) {
    // Avoids a division by zero; a track without audio gives no evidence that transcription kept
    // up.
    if (s.audio_ms == 0) {
      kept_up = false;
      continue;
    }
    double ratio = static_cast<double>(s.decode_wall_ms) / static_cast<double>(s.audio_ms);
    if (ratio >= 1.0) behind = true;
    if (ratio >= 0.8) kept_up = false;
  }
  if (behind) return "transcription fell behind";
  if (kept_up) return "transcription kept up";
  return std::nullopt;
}

std::optional<std::string> notes_phrase(const std::optional<MeetingNotesReport>& notes) {
  if (!notes || notes->state != NotesState::Written) return std::nullopt;
  // Whole seconds, cut and not rounded: 1,999 ms reads as "1 s".
  std::string time =
      notes->wall_ms < 1'000 ? std::string("under a second") : std::to_string(notes->wall_ms / 1'000) + " s";
  if (!notes->model) return "notes in " + time;
  // An exact comparison; any other backend text, "CPU" included, counts as the graphics card.
  if (notes->model->backend == "cpu") return "notes in " + time + " on the processor";
  return "notes in " + time + " on the graphics card";
}

}  // namespace

MeetingTrace meeting_trace_from(const MeetingReport& r) {
  MeetingTrace t;
  // The integer division drops the part below a minute: 3,599,999 ms becomes 59 * 60,000 =
  // 3,540,000.
  t.duration_bucket_ms = r.duration_ms / kMinute * kMinute;
  t.paused_bucket_ms = r.paused_ms / kMinute * kMinute;
  t.track_count = r.track_count;
  t.speaker_count = std::min<uint8_t>(r.speaker_count, 8);
  // Stays false when the report has no speaker lane.
  t.speaker_count_settled = r.speaker_lane && r.speaker_lane->settled;
  t.started_from = r.started_from;
  t.outcomes = r.outcomes;
  t.engine_id = r.engine_id;
  // Larger counts stop at the 32-bit maximum and do not wrap round.
  t.gaps = saturating_cast<uint32_t>(r.gap_count);
  t.stream_rebuilds = saturating_cast<uint32_t>(r.stream_rebuilds);
  t.machine = r.machine;
  t.resources = r.resources;
  t.asr = r.placement;
  t.tracks = r.asr_stats;
  if (r.speaker_lane) t.speaker_lane = SpeakerLaneCounts{r.speaker_lane->spans, r.speaker_lane->dropped};
  t.tap_drops = r.tap_drops;
  t.asr_tap_drops = r.asr_tap_drops;
  t.feed_cut_off = r.feed_cut_off;
  t.post_stop_passes = r.post_stop_passes;
  t.rss_settled_mb = r.rss_settled_mb;
  t.resource_marks = r.resource_marks;
  t.capture_stages = r.capture_stages;
  t.echo = r.echo;
  // Only the figure is dropped when it is NaN or infinite; the other echo values stay.
  if (t.echo && t.echo->echo_removed_db && !std::isfinite(*t.echo->echo_removed_db)) t.echo->echo_removed_db.reset();
  t.asr_engine = r.asr_engine;
  t.input_rank = r.input_rank;
  // Checked before the cast, so a number above the last enumerator leaves the field empty.
  if (r.input_transport <= static_cast<uint8_t>(InputTransport::Other)) {
    t.input_transport = static_cast<InputTransport>(r.input_transport);
  }
  return t;
}

std::optional<std::string> summary_line(const MeetingTraces& traces) {
  if (!traces.meeting) return std::nullopt;
  const MeetingTrace& t = *traces.meeting;
  std::vector<std::string> phrases;
  phrases.push_back(t.duration_bucket_ms >= kMinute ? std::to_string(t.duration_bucket_ms / kMinute) + " min"
                                                    : std::string("under a minute"));
  // Any other number of tracks adds no phrase.
  if (t.track_count == 1) phrases.emplace_back("one side");
  if (t.track_count == 2) phrases.emplace_back("both sides");
  if (auto p = transcription_phrase(t)) phrases.push_back(*p);
  if (holds<MeetingOutcome::SpeakerUnavailable>(t.outcomes)) phrases.emplace_back("voices could not be told apart");
  if (holds<MeetingOutcome::TrackLost>(t.outcomes)) phrases.emplace_back("one side dropped out");
  if (holds<MeetingOutcome::SpoolFailed>(t.outcomes)) phrases.emplace_back("audio recording is incomplete");
  if (auto p = notes_phrase(traces.notes)) phrases.push_back(*p);
  std::string line;
  for (const std::string& p : phrases) {
    if (!line.empty()) line += ", ";
    line += p;
  }
  return line + ".";
}

}  // namespace dravo::meeting
