/*
 * Turns a lane's decision on one speech run into a trace record and appends it to the meeting's
 * trace file. Scores pass through their shortest decimal text, so widening to double adds no stray
 * digits.
 */
#include "core/speaker/speaker_trace.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace dravo::speaker {

namespace {
// The double whose shortest text is the float's own ("0.68", not 0.6800000071525879).
double as_written(float v) { return std::strtod(fmt::format("{}", v).c_str(), nullptr); }

// Absent, infinite and NaN scores all become an empty value.
std::optional<double> finite(std::optional<float> v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return as_written(*v);
}
}  // namespace

meeting::SpeakerRunLine speaker_run_line(const TraceRun& r, std::span<const MatchingPerson> people, uint64_t seq,
                                         uint64_t wall_ms) {
  meeting::SpeakerRunLine line;
  line.seq = seq;
  line.track = r.system ? meeting::SpoolTrack::System : meeting::SpoolTrack::Microphone;
  line.start_sample = r.run.start;
  line.end_sample = r.run.end;
  line.clean_ms = r.clean_ms;
  line.join_chosen = r.chosen;
  line.join_score = finite(r.score);
  line.join_threshold = as_written(r.threshold);
  // A non-finite score is written as 0.0 here, so the track keeps its entry in the list.
  for (const auto& [track, score] : r.per_track)
    line.join_per_track.push_back({track, std::isfinite(score) ? as_written(score) : 0.0});
  line.shown = r.shown;
  line.resolver_decision = decision_word(r.decision.kind);
  // Person and scores are filled only when a comparison took place and yielded a person.
  if (r.decision.compared && r.decision.person) {
    line.resolver_person = *r.decision.person;
    for (const auto& p : people)
      if (p.id == *r.decision.person) {
        // Replaces the id set above, which remains when `people` has no match.
        line.resolver_person = p.name;
        break;
      }
    line.resolver_score = finite(r.decision.best);
    line.resolver_runner_up = finite(r.decision.runner_up);
  }
  line.phase = r.phase;
  line.wall_ms = wall_ms;
  return line;
}

void SpeakerTraceWriter::record_run(const TraceRun& run, std::span<const MatchingPerson> people) const {
  // Checked before taking a sequence number, so a file that is not live uses none up.
  if (!file_.live()) return;
  const uint64_t seq = file_.next_seq();
  file_.write_speaker_run(speaker_run_line(run, people, seq, file_.at_ms()));
}

}  // namespace dravo::speaker
