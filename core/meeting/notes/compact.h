// Compaction of a meeting's stored utterances into numbered speaker turns for the
// notes model: filler words and stuttered repeats go, utterances that only acknowledge
// are dropped, consecutive utterances of one speaker join into one turn, and turns are
// numbered from 1 (the number is the id the model cites, shown as "§N").
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/meeting_records/records.h"
#include "core/meeting_records/transcript.h"

namespace dravo::meeting::notes {

struct Turn {
  std::string label;          // the speaker's shown name
  std::string text;           // cleaned texts joined by single spaces
  std::vector<uint32_t> ids;  // sequence numbers of its utterances; never empty
  uint32_t number = 0;        // 1-based place in the compacted list
  bool operator==(const Turn&) const = default;
};

// The 27 phrases that mark a commitment, in search order.
extern const std::vector<std::string_view> kCommitmentPhrases;

// The rows in timeline order; a row whose seq does not fit 32 bits is skipped.
std::vector<Turn> compact_rows(const std::vector<Utterance>& rows, const std::vector<SpeakerAssignment>& speakers);
// Every distinct speaker label of the rows, first occurrence first.
std::vector<std::string> presentation_labels(const std::vector<Utterance>& rows,
                                             const std::vector<SpeakerAssignment>& speakers);
// One line per turn: "§N label: text" with ids, "label: text" without.
std::vector<std::string> render_turns(const std::vector<Turn>& turns, bool with_ids);
// Copies of the turns that carry a commitment phrase and of their neighbours.
std::vector<Turn> commitment_turns(const std::vector<Turn>& turns);

// The cleaned text of one utterance (fillers and stutters gone), and whether such a
// text only acknowledges.
std::string clean_text(std::string_view text);
bool is_acknowledgement(std::string_view cleaned);

}  // namespace dravo::meeting::notes
