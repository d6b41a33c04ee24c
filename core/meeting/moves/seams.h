// Seams between system-track utterances: where the recogniser's utterance boundaries
// and the diarizer's speaker changes disagree, the misplaced piece (a word fragment, a
// sentence head or tail, the reply after a one-word acknowledgement) is moved to the
// speaker it belongs to, as revisions added to a plan. Run once after a meeting stops
// by the speaker pass: `join_continuations`, then `cut_turns`. Microphone utterances
// never move. Pure functions over a set owned by the calling thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/meeting/moves/move_log.h"
#include "core/meeting_records/revision.h"

namespace dravo::meeting {

// One diarizer span of the system track; `speaker` kUnplacedSpeaker: no speaker.
struct DiarizedSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t speaker = 0;
};

struct Move {
  bool partial = false;
  size_t at = 0;  // byte offset into the utterance's text
  SpeakerId speaker;
  uint64_t seq = 0;
  bool tail = false;  // partial: the piece [at, end) instead of [0, at)
  Range samples;      // the piece's samples, for the diarizer check
  bool operator==(const Move&) const = default;
};

struct Turn {
  std::vector<uint64_t> seqs;
  std::vector<Move> moves;
};

struct SeamsOutcome {
  RevisionPlan plan;
  uint64_t words_joined = 0;
  uint64_t sentences_joined = 0;
  uint64_t turns_cut = 0;
};

// Word fragments, then sentence heads and tails; steps `moves` with `word` and `sentence`.
SeamsOutcome join_continuations(UtteranceSet& set, const std::vector<DiarizedSpan>& spans, uint64_t span_offset_ms,
                                const AnchorPair& anchors, Moves& moves);
// Turns cut at a single acknowledgement word, at most 5 rounds; the number cut.
uint64_t cut_turns(RevisionPlan& plan, UtteranceSet& set, const std::vector<DiarizedSpan>& spans,
                   uint64_t span_offset_ms, const AnchorPair& anchors);

std::vector<Move> fragment_cuts(const UtteranceSet& set, const std::vector<DiarizedSpan>& spans,
                                uint64_t span_offset_ms);
std::vector<Move> sentence_moves(const UtteranceSet& set, const std::vector<DiarizedSpan>& spans,
                                 uint64_t span_offset_ms, size_t max_words);
std::vector<Turn> turn_moves(const UtteranceSet& set, const std::vector<DiarizedSpan>& spans, uint64_t span_offset_ms);
// Applies the moves of one utterance; whether any revision applied.
bool apply_moves(RevisionPlan& plan, UtteranceSet& set, const std::vector<Move>& moves, CutBy by,
                 const AnchorPair& anchors);

}  // namespace dravo::meeting
