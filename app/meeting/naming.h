// Naming the speakers of a meeting: giving a speaker a name (optionally remembering the
// voice for later meetings), confirming the person a remembered voice suggested, and
// merging one speaker of a meeting into another. Also the clean-up steps a merge and a
// give of words share: moving action items to another speaker and renumbering the
// "Speaker N" labels of the notes.
//
// Every operation answers one sentence on failure. The stores are called synchronously;
// each speaker row and action item edit is one write on the stored row, so whatever
// the live meeting or the notes writer stored meanwhile is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/meeting/store/meeting_store.h"
#include "core/speaker/store.h"

namespace dravo::commands {
class ManagedStates;
}

namespace dravo::app::meeting {

class MeetingState;

inline constexpr uint64_t kRememberedVoiceMs = 15'000;
inline constexpr uint64_t kLiveVoiceMs = 4'000;
inline constexpr std::string_view kShortVoice = "Dravo will remember this voice once it has heard 15 seconds of it.";
inline constexpr std::string_view kLineChanged = "That line changed while it was being saved. Try again.";

std::string speaker_store_error(const dravo::speaker::SpeakerStoreError& error);

// The meeting's speaker row with that local id, none, or the store error's sentence.
Result<std::optional<dravo::meeting::SpeakerAssignment>, std::string> speaker_assignment(
    dravo::meeting::MeetingStore& store, std::string_view meeting_id, uint64_t local_id);
// The meeting is the live one and its stored row still records.
bool recording_now(const MeetingState& state, dravo::meeting::MeetingStore& store, std::string_view meeting_id);
Result<dravo::speaker::Person, std::string> person_or_refusal(dravo::speaker::SpeakerStore& voices,
                                                              std::string_view person_id);

// Answers kShortVoice when the remembered voice is still short, else nothing.
using MaybeSentence = Result<std::optional<std::string>, std::string>;
MaybeSentence name_meeting_speaker(const commands::ManagedStates& states, std::string_view meeting_id,
                                   uint64_t local_id, std::string_view name, bool remember);
MaybeSentence name_speaker(dravo::meeting::MeetingStore& store, dravo::speaker::SpeakerStore& voices,
                           const dravo::meeting::SpeakerAssignment& row, const std::string& name, bool remember,
                           bool recording_now);
MaybeSentence confirm_speaker(dravo::meeting::MeetingStore& store, dravo::speaker::SpeakerStore& voices,
                              const dravo::meeting::SpeakerAssignment& row, bool recording_now);

// Sends revised lines of the live meeting to the interface again; empty: none sent.
using RepublishLines =
    std::function<void(const std::string& meeting_id, const std::vector<dravo::meeting::Utterance>& lines)>;
Status<std::string> merge_meeting_speakers(const commands::ManagedStates& states, std::string_view meeting_id,
                                           uint64_t from_local, uint64_t into_local, const RepublishLines& republish);
// The merge itself; answers the revised lines.
Result<std::vector<dravo::meeting::Utterance>, std::string> merge_speaker_rows(
    dravo::meeting::MeetingStore& store, std::string_view meeting_id, const dravo::meeting::SpeakerAssignment& from,
    const dravo::meeting::SpeakerAssignment& into);

// Whether an attribution names this speaker row (provisional microphone speech names
// the row with local id 0).
bool names_speaker(const dravo::meeting::Attribution& attribution, const dravo::meeting::SpeakerAssignment& row);
// Gives the action items of `from` (by their assignee) to `into`, each one store write.
Status<std::string> move_action_items(dravo::meeting::MeetingStore& store, std::string_view meeting_id,
                                      const dravo::meeting::SpeakerAssignment& from,
                                      const dravo::meeting::SpeakerAssignment& into);
// Rewrites the notes' "Speaker N" labels from the numbering `before` (speaker ids, the
// N-th was "Speaker N") to the names shown now; an id no longer numbered takes the
// name of `fallback`. Nothing is written when no text changes.
Status<std::string> renumber_notes(dravo::meeting::MeetingStore& store, std::string_view meeting_id,
                                   const std::vector<std::string>& before, const std::string& fallback);

}  // namespace dravo::app::meeting
