/*
 * Applies transcript rows, speaker rows, outcomes and phase changes to the live meeting state. A
 * speaker row whose track speaker has no number yet waits in `pending_`; the speaker's first final
 * row goes through `place`, which numbers it, and then `release`, which hands the waiting row
 * back. That order matters, because `release` returns nothing for a speaker without a number.
 * Pauses are measured on the steady clock and subtracted from wall-clock time.
 */
#include "app/meeting/live.h"

#include <algorithm>
#include <limits>

#include "core/base/saturating.h"
#include "core/meeting/session/session_bus.h"
#include "core/meeting_records/timeline.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;

std::optional<dm::SpeakerAssignment> LiveSpeakers::speaker(dm::SpeakerAssignment row) {
  if (dm::is_unplaced_speaker(row.speaker)) return std::nullopt;
  if (dm::track_of_speaker(row.speaker) && !order_.place(row.speaker)) {
    // At most one row waits per `local_id`: a newer one replaces the older in the same position.
    auto same = std::find_if(pending_.begin(), pending_.end(),
                             [&](const dm::SpeakerAssignment& p) { return p.local_id == row.local_id; });
    if (same != pending_.end()) *same = std::move(row);
    else pending_.push_back(std::move(row));
    return std::nullopt;
  }
  // A row shown now cancels any held row with its `local_id`. If a voice was held for A and is now
  // assigned to the numbered B, a later release of A must not bring the old assignment back.
  std::erase_if(pending_, [&](const dm::SpeakerAssignment& p) { return p.local_id == row.local_id; });
  return row;
}

std::optional<dm::SpeakerAssignment> LiveSpeakers::release(const dm::Attribution& attribution) {
  const dm::SpeakerId* id = attribution.named();
  if (!id || !order_.place(*id)) return std::nullopt;
  // Hands back at most one row per call, the first in the list; another row held for the same
  // speaker waits for the next call.
  auto waiting =
      std::find_if(pending_.begin(), pending_.end(), [&](const dm::SpeakerAssignment& p) { return p.speaker == *id; });
  if (waiting == pending_.end()) return std::nullopt;
  // Moved out before the erase, which invalidates the iterator.
  dm::SpeakerAssignment row = std::move(*waiting);
  pending_.erase(waiting);
  return row;
}

void LiveSpeakers::place(const dm::Attribution& attribution) {
  if (const dm::SpeakerId* id = attribution.named()) order_.insert(*id);
}

void LiveTurns::observe_row(std::string_view label, bool partial) {
  if (partial) return;
  // Only a change of label starts a turn: final rows A, A, B, A give A 2 turns and B 1. A partial
  // row returns earlier and leaves `last_label_` alone, so it cannot split a turn.
  if (last_label_ && *last_label_ == label) return;
  auto [it, fresh] = counts_.try_emplace(std::string(label), 0);
  // Stays at the maximum instead of wrapping to 0.
  if (it->second != std::numeric_limits<uint32_t>::max()) ++it->second;
  last_label_ = std::string(label);
}

uint32_t LiveTurns::count(std::string_view label) const {
  auto it = counts_.find(label);
  return it == counts_.end() ? 0 : it->second;
}

uint32_t LiveTurns::turns(const dm::SpeakerAssignment& row, const dm::SpeakerOrder& order) const {
  // Builds the label with the same `display_label` that `Live::row` counts under, so the lookup
  // key matches.
  return count(dm::display_label(dm::Attribution::attributed(row.speaker), order));
}

uint64_t elapsed_ms(uint64_t now_unix_ms, uint64_t started_at_unix_ms, uint64_t paused_ms,
                    std::optional<std::chrono::steady_clock::time_point> pause_started,
                    std::chrono::steady_clock::time_point now) {
  auto minus = [](uint64_t a, uint64_t b) { return a > b ? a - b : 0; };
  uint64_t current = 0;
  if (pause_started && now > *pause_started)
    current =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *pause_started).count());
  // With now 10000, start 1000, 2000 paused and a pause begun 3000 ms ago, this gives 9000, 7000,
  // then 4000. A wall clock set back before the start gives 0, not a huge unsigned number.
  return minus(minus(minus(now_unix_ms, started_at_unix_ms), paused_ms), current);
}

// A null pointer is replaced by a fresh `LiveSpeakers`, since `row` locks it without a check.
Live::Live(uint64_t started_at_unix_ms, std::shared_ptr<LiveSpeakers> speakers)
    : speakers_(speakers ? std::move(speakers) : std::make_shared<LiveSpeakers>()),
      started_at_unix_ms_(started_at_unix_ms) {}

std::vector<std::string> Live::take_stale_partials() {
  std::vector<std::string> out(partials_.begin(), partials_.end());
  partials_.clear();
  return out;
}

bool Live::outcome(const dm::MeetingOutcome& outcome) {
  if (std::holds_alternative<dm::MeetingOutcome::Completed>(outcome.value)) return false;
  banner_ = std::string(dm::outcome_copy(outcome));
  if (!std::holds_alternative<dm::MeetingOutcome::SystemAudioSilent>(outcome.value)) return false;
  warning_ = kCantHearTheCall;
  // A repeated silent outcome sets banner and warning again but returns false. `end` clears the
  // warning and not this flag.
  bool first = !silent_warning_shown_;
  silent_warning_shown_ = true;
  return first;
}

void Live::close_pause(Instant now) {
  if (!pause_started_) return;
  uint64_t ms =
      now > *pause_started_
          ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *pause_started_).count())
          : 0;
  paused_ms_ = saturating_add(paused_ms_, ms);
  // Without the reset, `elapsed` would subtract the same pause twice.
  pause_started_.reset();
}

void Live::phase(uint8_t code, Instant now) {
  constexpr uint8_t kPaused = 1;
  if (code == kPaused) {
    // A repeated paused code keeps the first start: paused at 10 s, repeated at 12 s and left at
    // 15 s adds 5 s, not 3.
    if (!pause_started_) pause_started_ = now;
  } else {
    close_pause(now);
  }
  phase_ = code;
}

void Live::end(Instant now) {
  ended_ = true;
  close_pause(now);
  phase_ = static_cast<uint8_t>(dm::MeetingPhase::Ended);
  remaining_ms_.reset();
  banner_.reset();
  warning_.reset();
}

uint64_t Live::elapsed(uint64_t now_unix_ms, Instant now) const {
  return elapsed_ms(now_unix_ms, started_at_unix_ms_, paused_ms_, pause_started_, now);
}

std::vector<std::pair<std::string, std::string>> speaker_relabels(const std::vector<std::string>& former,
                                                                  const dm::SpeakerOrder& order,
                                                                  const std::string& fallback,
                                                                  const std::vector<dm::SpeakerAssignment>& rows) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t n = 1; n <= former.size(); ++n) {
    // If the second former speaker is gone from `order`, "Speaker 2" is paired with the name
    // `fallback` now shows. A number whose name is unchanged yields no pair.
    const std::string& id = order.place(former[n - 1]) ? former[n - 1] : fallback;
    std::string shown = dm::speaker_name(dm::Attribution::corrected(id, false), rows, order);
    std::string label = "Speaker " + std::to_string(n);
    if (shown != label) out.emplace_back(std::move(label), std::move(shown));
  }
  return out;
}

}  // namespace dravo::app::meeting
