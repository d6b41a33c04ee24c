// The live side of a recording meeting: the speaker turns counted over its final rows
// (`LiveTurns`), the far side's speakers numbered in the order they are first heard,
// with speaker rows held back until their number is known (`LiveSpeakers`), and the
// event forwarder's own state (`Live`: phase, banner, warning, pauses, partial rows).
//
// `LiveSpeakers` is shared between the forwarder and the meeting state behind its
// mutex; every operation on it runs with that mutex held by the caller, and nothing is
// emitted under it. `Live` and `LiveTurns` belong to the forwarder thread alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/meeting/report/outcomes.h"
#include "core/meeting/store/speaker_labels.h"
#include "core/meeting_records/records.h"
#include "core/meeting_records/transcript.h"

namespace dravo::app::meeting {

inline constexpr std::string_view kCantHearTheCall = "Can't hear the call";
inline constexpr uint8_t kNoPhase = 255;

class LiveSpeakers {
 public:
  std::mutex mu;  // held by the caller around every operation below

  // A speaker row to show now, or none (held until its speaker has a number, or dropped).
  std::optional<dravo::meeting::SpeakerAssignment> speaker(dravo::meeting::SpeakerAssignment row);
  // The held row of the attribution's speaker, once that speaker has a number.
  std::optional<dravo::meeting::SpeakerAssignment> release(const dravo::meeting::Attribution& attribution);
  // Numbers a system-track speaker on its first final row.
  void place(const dravo::meeting::Attribution& attribution);

  const dravo::meeting::SpeakerOrder& order() const { return order_; }
  const std::vector<dravo::meeting::SpeakerAssignment>& pending() const { return pending_; }

 private:
  dravo::meeting::SpeakerOrder order_;
  std::vector<dravo::meeting::SpeakerAssignment> pending_;
};

class LiveTurns {
 public:
  // Counts a row under its label; a partial row, or the same label again, counts nothing.
  void observe_row(std::string_view label, bool partial);
  // The turns of a speaker row's label ("Speaker N" by the live order, else the id's own label).
  uint32_t turns(const dravo::meeting::SpeakerAssignment& row, const dravo::meeting::SpeakerOrder& order) const;
  uint32_t count(std::string_view label) const;

 private:
  std::optional<std::string> last_label_;
  std::map<std::string, uint32_t, std::less<>> counts_;
};

// Recorded time: `now_unix_ms` − start − paused total − the pause in progress, each
// subtraction stopping at 0.
uint64_t elapsed_ms(uint64_t now_unix_ms, uint64_t started_at_unix_ms, uint64_t paused_ms,
                    std::optional<std::chrono::steady_clock::time_point> pause_started,
                    std::chrono::steady_clock::time_point now);

class Live {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  Live(uint64_t started_at_unix_ms, std::shared_ptr<LiveSpeakers> speakers);

  struct FinalRow {
    std::string label;
    std::optional<dravo::meeting::SpeakerAssignment> released;
  };
  // A final row: numbers its speaker, counts its turn, clears its partial id, and hands
  // back a speaker row that was waiting for this speaker. `under_lock` runs with the live
  // speakers locked and the order updated (the row view is built there).
  template <typename F>
  FinalRow row(const dravo::meeting::Utterance& utterance, F&& under_lock) {
    FinalRow out;
    {
      std::lock_guard lock(speakers_->mu);
      speakers_->place(utterance.attribution);
      out.label = dravo::meeting::display_label(utterance.attribution, speakers_->order());
      under_lock(speakers_->order());
      out.released = speakers_->release(utterance.attribution);
    }
    turns_.observe_row(out.label, false);
    partials_.erase(utterance.id.to_string());
    return out;
  }
  void row_partial(std::string id) { partials_.insert(std::move(id)); }
  // The partial ids never followed by their final row, in byte order; leaves none.
  std::vector<std::string> take_stale_partials();
  // Whether this outcome raised the warning for the first time in the meeting.
  bool outcome(const dravo::meeting::MeetingOutcome& outcome);

  // A phase code; opens or closes the pause clock.
  void phase(uint8_t code, Instant now);
  // The end: closes a pause, phase "ended", no remaining time, banner or warning.
  void end(Instant now);

  uint8_t phase_code() const { return phase_; }
  bool ended() const { return ended_; }
  const std::optional<std::string>& banner() const { return banner_; }
  bool warning() const { return warning_.has_value(); }
  std::optional<uint64_t> remaining_ms() const { return remaining_ms_; }
  void set_remaining_ms(uint64_t ms) { remaining_ms_ = ms; }
  uint64_t elapsed(uint64_t now_unix_ms, Instant now) const;
  LiveTurns& turns() { return turns_; }
  const std::shared_ptr<LiveSpeakers>& speakers() const { return speakers_; }

 private:
  void close_pause(Instant now);

  std::optional<uint64_t> remaining_ms_;
  std::optional<std::string> banner_;
  LiveTurns turns_;
  std::optional<Instant> pause_started_;
  bool silent_warning_shown_ = false;
  std::shared_ptr<LiveSpeakers> speakers_;
  std::optional<std::string_view> warning_;
  uint64_t started_at_unix_ms_ = 0;
  uint64_t paused_ms_ = 0;
  std::set<std::string> partials_;
  bool ended_ = false;
  uint8_t phase_ = kNoPhase;
};

// ("Speaker N", shown name) for each former number N whose shown name changed: the N-th
// of `former` when it is still in `order`, else `fallback`, named against `rows`.
std::vector<std::pair<std::string, std::string>> speaker_relabels(
    const std::vector<std::string>& former, const dravo::meeting::SpeakerOrder& order, const std::string& fallback,
    const std::vector<dravo::meeting::SpeakerAssignment>& rows);

}  // namespace dravo::app::meeting
