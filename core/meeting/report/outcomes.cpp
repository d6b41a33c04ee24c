#include "core/meeting/report/outcomes.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/base/log.h"
#include "core/base/saturating.h"
#include "core/meeting/store/trace_codec.h"

namespace dravo::meeting {
namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";

template <typename... F>
struct Visit : F... {
  using F::operator()...;
};
template <typename... F>
Visit(F...) -> Visit<F...>;

std::string_view completed_copy(CompletionReason reason) {
  switch (reason) {
    case CompletionReason::Stopped: return "Meeting saved.";
    case CompletionReason::DurationCap: return "The four-hour limit ended this meeting. It was saved.";
    case CompletionReason::SystemSleep: return "Your meeting stopped and was saved when your computer went to sleep.";
  }
  return "Meeting saved.";
}

std::string_view interrupted_copy(const InterruptReason& reason) {
  switch (reason.kind) {
    case InterruptReason::Kind::PermissionRevoked:
      return "Screen recording permission was turned off, so the other side of the meeting stopped. The "
             "transcript so far was saved.";
    case InterruptReason::Kind::AsrStalled:
      return "Transcription stopped responding. Recording continues; the audio is safe.";
    case InterruptReason::Kind::StorageFailed:
      return "This meeting could not be saved. Copy the transcript before closing.";
    case InterruptReason::Kind::AppCrash:
    case InterruptReason::Kind::AsrUnavailable:
    case InterruptReason::Kind::SystemSleep: break;
  }
  return "This meeting was interrupted. What was captured is saved.";
}

std::string tap_drop_text(const FanReport& fan) {
  std::string text;
  for (const auto& [name, count] : fan.tap_drops) {
    if (!text.empty()) text += ' ';
    text += name + "=" + std::to_string(count);
  }
  return text;
}

std::string optional_text(const std::optional<uint64_t>& v) { return v ? std::to_string(*v) : std::string(); }

}  // namespace

std::string_view outcome_copy(const MeetingOutcome& outcome) {
  return std::visit(Visit{
                        [](const MeetingOutcome::Completed& c) { return completed_copy(c.reason); },
                        [](const MeetingOutcome::Interrupted& i) { return interrupted_copy(i.reason); },
                        [](const MeetingOutcome::TrackLost&) -> std::string_view {
                          return "One side of the meeting could not be recorded. The rest is saved.";
                        },
                        [](const MeetingOutcome::SystemAudioSilent&) -> std::string_view {
                          return "No sound is coming from this computer's output. Check the output device.";
                        },
                        [](const MeetingOutcome::AsrBehind&) -> std::string_view {
                          return "Transcription is behind. It will catch up.";
                        },
                        [](const MeetingOutcome::SpoolFailed&) -> std::string_view {
                          return "This meeting's audio could not be recorded, but the transcript is.";
                        },
                        [](const MeetingOutcome::SpeakerUnavailable&) -> std::string_view {
                          return "Voices could not be told apart in this meeting. The transcript is saved.";
                        },
                    },
                    outcome.value);
}

std::string_view meeting_copy(const std::vector<MeetingOutcome>& outcomes) {
  return outcomes.empty() ? std::string_view("The meeting ended.") : outcome_copy(outcomes.back());
}

std::string_view track_word(SpoolTrack track) { return track == SpoolTrack::System ? "system" : "mic"; }

void OutcomeRecorder::record(MeetingOutcome outcome) {
  if (publish_) publish_(outcome);
  report_.outcomes.push_back(std::move(outcome));
}

bool OutcomeRecorder::record_new(MeetingOutcome outcome) {
  if (std::find(report_.outcomes.begin(), report_.outcomes.end(), outcome) != report_.outcomes.end()) return false;
  record(std::move(outcome));
  return true;
}

void OutcomeRecorder::spool_lost(uint64_t at_ms) {
  bool held = std::any_of(report_.outcomes.begin(), report_.outcomes.end(), [](const MeetingOutcome& o) {
    return std::holds_alternative<MeetingOutcome::SpoolFailed>(o.value);
  });
  if (!held) record({MeetingOutcome::SpoolFailed{at_ms}});
}

void OutcomeRecorder::asr_behind(MeetingOutcome::AsrBehind behind) {
  std::erase_if(report_.outcomes, [&](const MeetingOutcome& o) {
    auto* b = std::get_if<MeetingOutcome::AsrBehind>(&o.value);
    return b && b->track == behind.track;
  });
  record({behind});
}

void OutcomeRecorder::close(const std::optional<MeetingOutcome>& stop_cause) {
  if (stop_cause) {
    if (report_.outcomes.empty() || !(report_.outcomes.back() == *stop_cause)) record(*stop_cause);
  } else if (report_.outcomes.empty()) {
    record({MeetingOutcome::Completed{CompletionReason::Stopped}});
  }
}

void interrupt_for_unavailable_asr(std::optional<MeetingOutcome>& stop_cause) {
  if (stop_cause && std::holds_alternative<MeetingOutcome::Interrupted>(stop_cause->value)) return;
  stop_cause = MeetingOutcome{MeetingOutcome::Interrupted{{InterruptReason::Kind::AsrUnavailable}}};
}

MeetingOutcome::AsrBehind ConsumerLossCounts::add(SpoolTrack track, uint64_t samples) {
  size_t i = track_byte(track);
  if (resets[i] < std::numeric_limits<uint32_t>::max()) ++resets[i];
  lost_samples[i] = saturating_add(lost_samples[i], samples);
  return {track, resets[i], lost_samples[i]};
}

void record_track_end(MeetingReport& report, OutcomeRecorder& outcomes, TrackEnds& ends, size_t track,
                      const FanReport& fan, uint64_t active_ms) {
  if (track >= 2 || track >= report.track_count) {
    log::error(kTarget, "a track end report named a track the meeting does not have",
               {{"track", static_cast<uint64_t>(track)}});
    std::abort();
  }
  const SpoolTrack which = track == 1 ? SpoolTrack::System : SpoolTrack::Microphone;
  ends.recorded[track] = true;
  uint64_t drops = fan.asr_dropped;
  for (const auto& [name, count] : fan.tap_drops) drops = saturating_add(drops, count);
  report.tap_drops[track] = drops;
  report.asr_tap_drops[track] = fan.asr_dropped;
  log::info(kTarget, "a track's fan-out ended",
            {{"track", track_word(which)},
             {"tap_drops", tap_drop_text(fan)},
             {"asr_dropped", fan.asr_dropped},
             {"asr_marks_dropped", fan.asr_marks_dropped}});
  if (fan.lost) {
    ends.lost[track] = true;
    outcomes.record_new({MeetingOutcome::TrackLost{which, active_ms}});
  }
  if (fan.capture_cost) {
    const CaptureStageCost& c = *fan.capture_cost;
    log::info(kTarget, "a track's capture chain cost",
              {{"track", track_word(c.track)},
               {"audio_ms", c.audio_ms},
               {"high_pass_us", c.high_pass_us},
               {"resample_us", c.resample_us},
               {"gtcrn_us", c.gtcrn_us},
               {"thread_cpu_ms", optional_text(c.thread_cpu_ms)}});
    std::erase_if(report.capture_stages, [&](const CaptureStageCost& s) { return s.track == c.track; });
    report.capture_stages.push_back(c);
    std::stable_sort(
        report.capture_stages.begin(), report.capture_stages.end(),
        [](const CaptureStageCost& a, const CaptureStageCost& b) { return track_byte(a.track) < track_byte(b.track); });
  }
  if (fan.echo) {
    const EchoStageTrace& e = *fan.echo;
    log::info(kTarget, "the microphone's echo stage ended",
              {{"bypass", e.bypass ? std::string(spelling(*e.bypass)) : std::string()},
               {"processed_ms", e.processed_ms},
               {"wall_ms", e.compute_ms},
               {"thread_cpu_ms", optional_text(e.thread_cpu_ms)},
               {"block_p95_us", e.block_p95_us ? std::to_string(*e.block_p95_us) : std::string()},
               {"lag_p50_ms", e.lag ? std::to_string(e.lag->p50_ms) : std::string()},
               {"index_jumps", e.index_jumps},
               {"removed_db", e.echo_removed_db ? std::to_string(*e.echo_removed_db) : std::string()},
               {"resets", e.resets},
               {"underruns", e.reference_underruns},
               {"dry_ms", e.dry_ms},
               {"stale_ms", e.reference_stale_ms},
               {"max_skew_ms", e.max_skew_ms}});
    report.echo = e;
  }
}

}  // namespace dravo::meeting
