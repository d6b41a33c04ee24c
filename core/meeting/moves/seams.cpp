/*
 * Reassigns words at the borders between neighbouring system-track utterances when the text and
 * the diarizer's spans show that they belong to the speaker on the other side. Three finders only
 * read the set and propose moves; `apply_moves` turns a proposal into cut and speaker-span
 * revisions through the plan, which changes the set. `join_continuations` handles split words
 * first and unfinished sentences after, and `cut_turns` looks for a reply that starts inside the
 * wrong utterance. The repeating loops skip a proposal whose utterance has already changed in the
 * round and search again afterwards.
 */
#include "core/meeting/moves/seams.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "core/base/unicode.h"

namespace dravo::meeting {
namespace {

using Utts = std::vector<const Utterance*>;

// The pointers refer into `set.utterances`, so they hold only while the set is unchanged. That is
// why the finders return seqs and ranges, and the set is changed only after they are done.
Utts system_of(const UtteranceSet& set) {
  Utts out;
  for (const auto& u : set.utterances)
    if (u.track == SpoolTrack::System) out.push_back(&u);
  return out;
}

// The end must equal the next start exactly; a gap or overlap of a single sample breaks the pair.
bool adjacent(const Utterance& a, const Utterance& b) { return a.samples.end == b.samples.start && a.epoch == b.epoch; }

// A corrected utterance is not placed, even with a real speaker, so a person's correction is never
// taken as the anchor that other words are moved to.
bool placed(const Utterance& u) {
  return u.attribution.kind == Attribution::Kind::Attributed && !is_unplaced_speaker(u.attribution.speaker);
}

bool attributed_to(const Utterance& u, const SpeakerId& s) {
  return u.attribution.kind == Attribution::Kind::Attributed && u.attribution.speaker == s;
}

bool placed_as(const Utterance& u, const SpeakerId& s) { return placed(u) && u.attribution.speaker == s; }

std::string span_speaker(uint32_t n) { return "sys-" + std::to_string(n); }

// Multiplies before dividing, so only the final result is rounded down.
uint64_t lag_samples(uint64_t span_offset_ms) { return span_offset_ms * kSampleRate / 1000; }
// Stops at 0, because an unsigned difference below zero would wrap to a huge position.
uint64_t back(uint64_t s, uint64_t lag) { return s > lag ? s - lag : 0; }

// No span overlaps: agrees. Otherwise the named speaker must hold the largest overlap.
bool diarizer_agrees(Range r, const SpeakerId& speaker, const std::vector<DiarizedSpan>& spans, uint64_t lag) {
  // Shifts the range back onto the spans' timeline: with a lag of 1600, samples 16000 to 32000 are
  // compared with 14400 to 30400.
  const uint64_t s = back(r.start, lag), e = back(r.end, lag);
  std::map<std::string, uint64_t> totals;
  for (const auto& span : spans) {
    // Spans without a speaker are no evidence; a range that overlaps only these counts as not
    // covered and so agrees.
    if (span.speaker == kUnplacedSpeaker) continue;
    const uint64_t lo = std::max(s, span.start), hi = std::min(e, span.end);
    if (hi > lo) totals[span_speaker(span.speaker)] += hi - lo;
  }
  if (totals.empty()) return true;
  auto own = totals.find(speaker);
  if (own == totals.end()) return false;
  // Only a strictly larger total refuses, so on a tie of 800 to 800 either speaker is accepted.
  for (const auto& [id, total] : totals)
    if (total > own->second) return false;
  return true;
}

// Byte ranges of the words, end excluded: "so yeah" gives {0, 2} and {3, 7}. Punctuation stays
// with its word.
std::vector<Range> seam_words(std::string_view text) {
  std::vector<Range> out;
  bool in = false;
  for (auto c : unicode::scalars(text)) {
    const bool white = unicode::is_white_space(c.value);
    if (!white && !in) out.push_back({c.offset, c.offset});
    if (!white) out.back().end = c.offset + c.length;
    in = !white;
  }
  return out;
}

std::vector<unicode::Scalar> chars_of(std::string_view s) {
  std::vector<unicode::Scalar> out;
  for (auto c : unicode::scalars(s)) out.push_back(c);
  return out;
}

bool closer(char32_t c) { return c == U'\u2019' || c == U'\u201D' || c == U'"' || c == U'\'' || c == U')'; }
bool sentence_end(char32_t c) { return c == U'.' || c == U'?' || c == U'!' || c == U'\u2026'; }

// The last character after dropping trailing closers; none when nothing is left.
std::optional<char32_t> last_unclosed(std::string_view s) {
  // For `plan.")` the bracket and the quote are dropped and the full stop is returned, so a quoted
  // sentence still counts as ended.
  auto cs = chars_of(s);
  while (!cs.empty() && closer(cs.back().value)) cs.pop_back();
  if (cs.empty()) return std::nullopt;
  return cs.back().value;
}

bool ends_sentence(std::string_view word) {
  auto last = last_unclosed(word);
  return last && sentence_end(*last);
}

bool has_alnum(std::string_view s) {
  for (auto c : unicode::scalars(s))
    if (unicode::is_alphanumeric(c.value)) return true;
  return false;
}

// Each side needs a letter or digit, so a cut never leaves a piece of mere punctuation or white
// space.
bool cut_keeps_words(std::string_view text, size_t cut) {
  return has_alnum(text.substr(0, cut)) && has_alnum(text.substr(cut));
}

// Offset just after the first sentence end, if it falls within the first `max_words` words: "that
// we go. Next" gives 11. A text that is over at that point gives none, since nothing would remain
// after the cut.
std::optional<size_t> forward_cut(std::string_view text, size_t max_words) {
  const auto words = seam_words(text);
  for (size_t i = 0; i < words.size() && i < max_words; ++i) {
    const auto& w = words[i];
    if (!ends_sentence(text.substr(w.start, w.end - w.start))) continue;
    if (cut_keeps_words(text, w.end)) return w.end;
    // Only the first sentence end is tried; going on to a later one would take in a second
    // sentence.
    return std::nullopt;
  }
  return std::nullopt;
}

// Offset just after the last sentence end, if at most `max_words` words follow it: "It works. And
// then we" gives 9, with three words after it. When the last word itself ends a sentence there is
// nothing to cut off, and the result is none.
std::optional<size_t> backward_cut(std::string_view text, size_t max_words) {
  const auto words = seam_words(text);
  for (size_t i = words.size(); i-- > 0;) {
    const auto& w = words[i];
    if (!ends_sentence(text.substr(w.start, w.end - w.start))) continue;
    if (words.size() - 1 - i > max_words) return std::nullopt;
    if (cut_keeps_words(text, w.end)) return w.end;
    return std::nullopt;
  }
  return std::nullopt;
}

bool starts_white(std::string_view s) { return !s.empty() && unicode::is_white_space(unicode::decode_at(s, 0).value); }
bool ends_white(std::string_view s) {
  auto cs = chars_of(s);
  return !cs.empty() && unicode::is_white_space(cs.back().value);
}

// What earlier revisions say about the utterances, gathered once per search and held as seqs. It
// keeps the finders from reading a border that a cut made as if it came from the speech itself.
struct Groups {
  std::vector<std::set<uint64_t>> revision;  // multi-part revisions other than speaker spans
  std::vector<std::set<uint64_t>> turn;      // multi-part cuts by turn
  std::set<uint64_t> cut_heads;              // first part of every cut by continuity or turn

  explicit Groups(const UtteranceSet& set) {
    for (const auto& r : set.revisions) {
      std::set<uint64_t> seqs;
      for (const auto& p : r.parts) seqs.insert(p.id.seq);
      const auto* cut = std::get_if<Cut>(&r.kind);
      if (r.parts.size() > 1 && !std::holds_alternative<SpeakerSpan>(r.kind)) revision.push_back(seqs);
      if (cut && cut->by == CutBy::Turn && r.parts.size() > 1) turn.push_back(seqs);
      if (cut && (cut->by == CutBy::Continuity || cut->by == CutBy::Turn) && !r.parts.empty())
        cut_heads.insert(r.parts.front().id.seq);
    }
  }
  static bool together(const std::vector<std::set<uint64_t>>& groups, uint64_t a, uint64_t b) {
    for (const auto& g : groups)
      if (g.count(a) && g.count(b)) return true;
    return false;
  }
};

// True when no white space separates the two raw texts, as in "plan" and "ning": one word split
// over two utterances. Pieces of the same multi-part revision are left out, because there the
// missing space comes from the cut and proves nothing.
bool touching(const Utterance& a, const Utterance& b, const Groups& groups) {
  return !a.raw_text.empty() && !ends_white(a.raw_text) && !b.raw_text.empty() && !starts_white(b.raw_text) &&
         !Groups::together(groups.revision, a.id.seq, b.id.seq);
}

// Head and tail use the same `sample_for_byte(at)`, so the two ranges meet without gap or overlap.
Range head_samples(const Utterance& u, size_t at) { return {u.samples.start, u.sample_for_byte(at)}; }
Range tail_samples(const Utterance& u, size_t at) { return {u.sample_for_byte(at), u.samples.end}; }

// The samples in a move serve the diarizer check; `apply_moves` reads them again from the set.
Move whole(const Utterance& u, SpeakerId speaker) { return {false, 0, std::move(speaker), u.id.seq, false, u.samples}; }
Move head(const Utterance& u, size_t at, SpeakerId speaker) {
  return {true, at, std::move(speaker), u.id.seq, false, head_samples(u, at)};
}
Move tail(const Utterance& u, size_t at, SpeakerId speaker) {
  return {true, at, std::move(speaker), u.id.seq, true, tail_samples(u, at)};
}

// Reduces a word to lower-case ASCII letters, digits and inner apostrophes, so "Yeah," becomes
// "yeah" and "'Okay.'" becomes "okay". Other characters are dropped.
std::string ack_form(std::string_view word) {
  std::string lower = unicode::to_lower(word);
  std::string kept;
  for (auto c : unicode::scalars(lower)) {
    char32_t v = c.value == U'\u2019' ? U'\'' : c.value;
    if ((v >= U'a' && v <= U'z') || (v >= U'0' && v <= U'9') || v == U'\'') kept.push_back(static_cast<char>(v));
  }
  const size_t b = kept.find_first_not_of('\'');
  // Nothing but apostrophes, or nothing at all, was left; the empty form matches no
  // acknowledgement.
  if (b == std::string::npos) return {};
  return kept.substr(b, kept.find_last_not_of('\'') - b + 1);
}

bool acknowledgement(std::string_view word) {
  static const std::set<std::string> kWords = {"no",   "ok",   "yes",  "yep",   "yup",     "yeah",
                                               "nope", "okay", "sure", "right", "exactly", "absolutely"};
  return kWords.count(ack_form(word)) > 0;
}

// Looks the seq up afresh each time, since a pointer kept from before an `apply` may no longer be
// valid. Null when no system utterance has this seq.
const Utterance* find_system(const UtteranceSet& set, uint64_t seq) {
  for (const auto& u : set.utterances)
    if (u.track == SpoolTrack::System && u.id.seq == seq) return &u;
  return nullptr;
}

Revision speaker_span(uint64_t seq, Range samples, const SpeakerId& speaker) {
  return Revision{"", SpoolTrack::System, seq, 0, SpeakerSpan{samples, speaker, false, true}, {}};
}

}  // namespace

// Repairs a word split between two utterances. If no space separates them and the spans show the
// first speaker still talking where the second utterance starts, the rest of the word goes to that
// speaker: from "plan" and "ning it now", "ning" is moved.
std::vector<Move> fragment_cuts(const UtteranceSet& set, const std::vector<DiarizedSpan>& spans,
                                uint64_t span_offset_ms) {
  std::vector<Move> out;
  // Here a span has to support the move, so without spans there is nothing to find;
  // `diarizer_agrees` by contrast accepts a range that no span covers.
  if (spans.empty()) return out;
  const Groups groups(set);
  const uint64_t lag = lag_samples(span_offset_ms);
  const Utts sys = system_of(set);
  for (size_t i = 0; i + 1 < sys.size(); ++i) {
    const Utterance &s = *sys[i], &r = *sys[i + 1];
    if (!adjacent(s, r) || !placed(s) || !touching(s, r, groups)) continue;
    if (r.human_corrected() || attributed_to(r, s.attribution.speaker)) continue;
    // The start of `r` on the spans' timeline. A span that ends exactly there does not carry the
    // word over.
    const uint64_t at = back(r.samples.start, lag);
    const bool carried = std::any_of(spans.begin(), spans.end(), [&](const DiarizedSpan& span) {
      return span.speaker != kUnplacedSpeaker && span.start <= at && at < span.end &&
             span_speaker(span.speaker) == s.attribution.speaker;
    });
    if (!carried) continue;
    const auto words = seam_words(r.text);
    bool has_white = false;
    for (auto c : unicode::scalars(r.text)) has_white |= unicode::is_white_space(c.value);
    // Without inner white space the utterance is a single fragment and moves whole; otherwise only
    // its first word is cut off. Text that starts with white space is left alone, as its first
    // word is complete.
    if (r.text.empty() || !has_white) {
      out.push_back(whole(r, s.attribution.speaker));
    } else if (!starts_white(r.text)) {
      out.push_back(head(r, words.front().end, s.attribution.speaker));
    }
  }
  return out;
}

// Tries two repairs at each border. Forward: `w` stops in mid-sentence, so the start of `v` up to
// its first sentence end goes to the speaker of `w`. Backward: `v` starts like a continuation, so
// the words after the last sentence end of `w` go to the speaker of `v`.
std::vector<Move> sentence_moves(const UtteranceSet& set, const std::vector<DiarizedSpan>& spans,
                                 uint64_t span_offset_ms, size_t max_words) {
  std::vector<Move> out;
  const Groups groups(set);
  const uint64_t lag = lag_samples(span_offset_ms);
  const Utts sys = system_of(set);
  for (size_t i = 0; i + 1 < sys.size(); ++i) {
    const Utterance &w = *sys[i], &v = *sys[i + 1];
    // Two pieces of one cut by turn stay apart; joining them would undo what `cut_turns` decided.
    if (!adjacent(w, v) || Groups::together(groups.turn, w.id.seq, v.id.seq)) continue;
    const bool touch = touching(w, v, groups);
    std::optional<Move> a, b;
    if (placed(w) && !attributed_to(v, w.attribution.speaker) && !v.human_corrected() && !touch) {
      const auto last = last_unclosed(unicode::trim_white_space(w.text));
      // With "so the plan is" before "to wait. Next item", the last character is no sentence end,
      // and the first 8 bytes, "to wait.", move forward.
      if (last && !sentence_end(*last)) {
        if (auto cut = forward_cut(v.text, max_words)) {
          a = head(v, *cut, w.attribution.speaker);
        } else if (groups.cut_heads.count(v.id.seq)) {
          const auto words = seam_words(v.text);
          for (size_t k = 0; k < words.size() && k < max_words; ++k) {
            if (!ends_sentence(std::string_view(v.text).substr(words[k].start, words[k].end - words[k].start)))
              continue;
            if (k + 1 == words.size()) a = whole(v, w.attribution.speaker);
            break;
          }
        }
      }
    }
    if (placed(w) && placed(v) && w.attribution.speaker != v.attribution.speaker) {
      const auto start = unicode::trim_white_space(v.text);
      bool lead = false;
      if (!start.empty()) {
        const char32_t c = unicode::decode_at(start, 0).value;
        // A lower-case letter, comma, colon or semicolon at the start suggests the middle of a
        // sentence; a digit or capital does not.
        lead = (c >= U'a' && c <= U'z') || unicode::is_lowercase(c) || c == U',' || c == U':' || c == U';';
      }
      if (lead || touch)
        if (auto cut = backward_cut(w.text, 4)) b = tail(w, *cut, v.attribution.speaker);
    }
    // Skips the border when neither repair applies, and also when both do, since they would move
    // words in opposite directions.
    if (a.has_value() == b.has_value()) continue;
    const Move& m = a ? *a : *b;
    if (diarizer_agrees(m.samples, m.speaker, spans, lag)) out.push_back(m);
  }
  return out;
}

// Looks for a placed utterance `h`, up to two unplaced ones, and then a placed `o` of another
// speaker. If exactly one acknowledgement such as "yeah" stands near the change, the turn is taken
// to begin there: words before it go to the speaker of `h`, and it and the rest to the speaker of
// `o`.
std::vector<Turn> turn_moves(const UtteranceSet& set, const std::vector<DiarizedSpan>& spans, uint64_t span_offset_ms) {
  std::vector<Turn> out;
  const uint64_t lag = lag_samples(span_offset_ms);
  const Utts sys = system_of(set);
  for (size_t i = 0; i < sys.size(); ++i) {
    const Utterance& h = *sys[i];
    if (!placed(h)) continue;
    const SpeakerId& hs = h.attribution.speaker;
    std::vector<const Utterance*> mids;
    const Utterance* o = nullptr;
    for (size_t pos = 1; pos <= 3 && i + pos < sys.size(); ++pos) {
      const Utterance &prev = *sys[i + pos - 1], &cur = *sys[i + pos];
      if (!adjacent(prev, cur)) break;
      const auto& a = cur.attribution;
      // A person's correction ends the search, so no turn is built across it.
      if (a.kind == Attribution::Kind::Corrected) break;
      if (a.kind == Attribution::Kind::Provisional && a.track == SpoolTrack::Microphone) break;
      if (placed(cur)) {
        // If the next placed speaker is the same as that of `h`, `o` stays null and there is no
        // change of turn to place.
        if (a.speaker != hs) o = &cur;
        break;
      }
      if (pos == 3) break;  // a third intermediate
      mids.push_back(&cur);
    }
    if (!o) continue;
    const SpeakerId& os = o->attribution.speaker;

    // The window: h's last 10 words, the intermediates' words, o's first 10.
    std::vector<const Utterance*> run = {&h};
    run.insert(run.end(), mids.begin(), mids.end());
    run.push_back(o);
    const Utterance* g = nullptr;
    size_t t = 0;
    int found = 0;
    for (size_t k = 0; k < run.size(); ++k) {
      const auto words = seam_words(run[k]->text);
      size_t from = 0, to = words.size();
      // `from` and `to` index the full word list, so `t` stays valid for `gwords`. With 30 words
      // in `h`, the search starts at index 20.
      if (k == 0) from = words.size() > 10 ? words.size() - 10 : 0;
      if (k + 1 == run.size()) to = std::min<size_t>(words.size(), 10);
      for (size_t w = from; w < to; ++w) {
        if (!acknowledgement(std::string_view(run[k]->text).substr(words[w].start, words[w].end - words[w].start)))
          continue;
        ++found;
        g = run[k];
        t = w;
      }
    }
    // With none there is no mark for the change, and with two or more it is unclear which one
    // starts the reply.
    if (found != 1) continue;
    const auto gwords = seam_words(g->text);
    // Cuts at the end of the word before, so the space goes with the tail: "that works yeah" has
    // `t` = 2 and is cut at 10. At `t` = 0 there is nothing before the acknowledgement and the
    // utterance is treated whole.
    const size_t cut = t == 0 ? 0 : gwords[t - 1].end;

    Turn turn;
    for (const auto* u : run) turn.seqs.push_back(u->id.seq);
    bool before = true;
    for (const auto* u : run) {
      if (u == g) {
        before = false;
        if (cut == 0) {
          if (!placed_as(*g, os)) turn.moves.push_back(whole(*g, os));
        } else {
          // The checks leave out a half that already has its speaker: for `g` = `h` only the tail
          // moves, for `g` = `o` only the head, and for one in between both do.
          if (!placed_as(*g, hs)) turn.moves.push_back(head(*g, cut, hs));
          if (!placed_as(*g, os)) turn.moves.push_back(tail(*g, cut, os));
        }
        continue;
      }
      // Outside `g`, the two ends keep their speakers; only the utterances between them are
      // assigned.
      if (u == &h || u == o) continue;
      turn.moves.push_back(whole(*u, before ? hs : os));
    }
    // One refusal drops the whole turn, so it is never applied in part on the diarizer's word. A
    // turn with no moves passes too, as when `o` directly follows `h` and starts with "Yeah,";
    // `cut_turns` does not count it.
    const bool agreed = std::all_of(turn.moves.begin(), turn.moves.end(),
                                    [&](const Move& m) { return diarizer_agrees(m.samples, m.speaker, spans, lag); });
    if (agreed) out.push_back(std::move(turn));
  }
  return out;
}

// If the first move is partial, all moves must concern its utterance and share its cut point,
// because only one cut is made, at `first.at`. Returns whether the plan accepted at least one
// revision.
bool apply_moves(RevisionPlan& plan, UtteranceSet& set, const std::vector<Move>& moves, CutBy by,
                 const AnchorPair& anchors) {
  if (moves.empty()) return false;
  bool applied = false;
  const Move& first = moves.front();
  if (first.partial) {
    if (!find_system(set, first.seq)) return false;
    const Revision cut{"", SpoolTrack::System, first.seq, 0, Cut{{first.at}, 0, by}, {}};
    if (!plan.apply(set, cut, anchors)) return false;
    applied = true;
    // The last revision is the cut just applied. The head keeps the old seq, while the tail is
    // found by the seq of the second part.
    const auto& parts = plan.revisions.back().parts;
    if (parts.size() > 1) {
      const uint64_t tail_seq = parts[1].id.seq;
      for (const auto& m : moves) {
        const uint64_t seq = m.partial && m.tail ? tail_seq : first.seq;
        // Read after the cut, so the speaker span covers the piece as the set now holds it.
        const Utterance* piece = find_system(set, seq);
        if (!piece) continue;
        // `|=` does not short-circuit, so each move is applied even after one has succeeded.
        applied |= plan.apply(set, speaker_span(seq, piece->samples, m.speaker), anchors);
      }
      return applied;
    }
  }
  for (const auto& m : moves) {
    // Reached with whole moves, or when the cut left a single part; then there is no tail to
    // assign.
    if (m.partial && m.tail) continue;
    const Utterance* u = find_system(set, m.seq);
    if (!u) continue;
    applied |= plan.apply(set, speaker_span(m.seq, u->samples, m.speaker), anchors);
  }
  return applied;
}

// Split words are joined first, so that the sentence search reads complete words. Each `step`
// comes right after its own kind of change; a single one at the end would log word joins as
// sentence joins.
SeamsOutcome join_continuations(UtteranceSet& set, const std::vector<DiarizedSpan>& spans, uint64_t span_offset_ms,
                                const AnchorPair& anchors, Moves& moves) {
  SeamsOutcome out;
  for (const auto& m : fragment_cuts(set, spans, span_offset_ms))
    if (apply_moves(out.plan, set, {m}, CutBy::Continuity, anchors)) ++out.words_joined;
  moves.step(set, MoveBy::Word);
  for (;;) {
    std::set<uint64_t> changed;
    uint64_t applied = 0;
    for (const auto& m : sentence_moves(set, spans, span_offset_ms, 4)) {
      // All moves of a round were worked out on the same state. A second one for this seq would
      // rest on text and offsets that have since changed, so it waits for the next search.
      if (changed.count(m.seq)) continue;
      if (!apply_moves(out.plan, set, {m}, CutBy::Continuity, anchors)) continue;
      ++applied;
      changed.insert(m.seq);
    }
    // A round in which nothing could be applied would only repeat itself, so the loop ends here.
    if (applied == 0) break;
    out.sentences_joined += applied;
  }
  moves.step(set, MoveBy::Sentence);
  return out;
}

// Repeats the search because an applied turn can make another one visible, for at most five
// rounds. Returns the number of turns that changed something. Unlike `join_continuations` it takes
// no steps in a `Moves`.
uint64_t cut_turns(RevisionPlan& plan, UtteranceSet& set, const std::vector<DiarizedSpan>& spans,
                   uint64_t span_offset_ms, const AnchorPair& anchors) {
  uint64_t total = 0;
  for (int round = 0; round < 5; ++round) {
    std::set<uint64_t> changed;
    uint64_t cut = 0;
    for (const auto& turn : turn_moves(set, spans, span_offset_ms)) {
      // Turns can overlap, since the `o` of one may be the `h` of the next. The later one is put
      // off until the next round sees the changed utterances.
      if (std::any_of(turn.seqs.begin(), turn.seqs.end(), [&](uint64_t s) { return changed.count(s) > 0; })) continue;
      changed.insert(turn.seqs.begin(), turn.seqs.end());
      bool any = false;
      // Hands over the moves of one utterance together, so that head and tail share a single cut:
      // a whole move for one seq followed by head and tail of another makes two calls. This relies
      // on `turn_moves` listing head and tail next to each other.
      for (size_t k = 0; k < turn.moves.size();) {
        size_t e = k;
        while (e < turn.moves.size() && turn.moves[e].seq == turn.moves[k].seq) ++e;
        any |= apply_moves(plan, set, {turn.moves.begin() + k, turn.moves.begin() + e}, CutBy::Turn, anchors);
        k = e;
      }
      if (any) ++cut;
    }
    if (cut == 0) break;
    total += cut;
  }
  return total;
}

}  // namespace dravo::meeting
