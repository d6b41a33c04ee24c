/*
 * Applies one revision to an utterance set: it finds the target utterances, turns the whole set
 * into pieces, finishes those pieces by the revision's kind, then writes back the new utterances
 * and the revision rows. Targets are chosen before anything is moved or any id is drawn, so a
 * revision that does not apply leaves the set as it was. A piece made from a target remembers its
 * source, from which revision numbers, rows and reattribution are worked out. The plan calls this
 * and then copies the results back out of the set by id.
 */
#include "core/meeting_records/revision.h"

#include <algorithm>
#include <optional>

#include "core/base/unicode.h"
#include "core/meeting_records/text_offsets.h"

namespace dravo::meeting {
namespace {

using u128 = unsigned __int128;

// One piece of the set while a revision is applied.
struct Piece {
  Utterance utterance;
  UtteranceId id;                // named in the revision part
  std::optional<size_t> source;  // index into the targets it came from
  // Bytes of the source's text this piece stands for, while `after` counts in the resulting
  // utterance's own text. For " world" cut from "hello world" at 5 they are {5, 11} and {0, 6}.
  Range before;
  Range after;
  bool in_span = false;
  bool dropped = false;  // merged into another piece
};

// A cut position: byte of the text, byte of the raw text, sample.
struct CutPoint {
  size_t byte = 0;
  size_t raw = 0;
  uint64_t sample = 0;
};

bool set_less(const Utterance& a, const Utterance& b) {
  if (a.track != b.track) return a.track < b.track;
  return a.samples.start < b.samples.start;
}

// Ranges are half-open, so neighbours that only touch do not overlap: a piece ending at 500 lies
// outside a span starting at 500.
bool overlaps(Range a, Range b) { return a.start < b.end && a.end > b.start; }

// The host span of `samples` inside `u`: from the track's anchors, else interpolated
// inside u's own host span.
Range host_span(const Utterance& u, Range samples, const TrackAnchors& anchors) {
  if (!anchors.empty()) {
    const uint64_t a = *anchors.anchor(samples.start);
    // Both ends are looked up separately, so the end is held at or after the start.
    return {a, std::max(*anchors.anchor(samples.end), a)};
  }
  const uint64_t s0 = u.samples.start;
  const uint64_t span = u.samples.length();
  // Without this an utterance of no samples would divide by zero below.
  if (span == 0) return u.host_ms;
  const uint64_t h0 = u.host_ms.start;
  const uint64_t d = u.host_ms.length();
  auto at = [&](uint64_t s) {
    const uint64_t off = s > s0 ? s - s0 : 0;
    // The product is taken in 128 bits so it cannot overflow, and the offset is held to the span
    // so the result stays within u's host range. With 1100 samples over 68 ms, sample 500 gives 68
    // * 500 / 1100 = 30.
    return h0 + static_cast<uint64_t>(u128{d} * std::min(span, off) / span);
  };
  const uint64_t start = at(samples.start);
  return {start, std::max(start, at(samples.end))};
}

void place(Utterance& u, Range samples, Range host_ms) {
  u.samples = samples;
  u.host_ms = host_ms;
  // Slots are derived from the samples, so the two must change together.
  u.slots = slots_of(samples);
}

Piece whole(Utterance u, std::optional<size_t> source) {
  // The size and the id are read here because `u` is moved away in the return.
  const Range all{0, u.text.size()};
  UtteranceId id = u.id;
  return Piece{std::move(u), std::move(id), source, all, all, false, false};
}

// Splits `u` at increasing cut points; piece `keep` keeps u's id, the others get fresh
// ids in piece order.
std::vector<Piece> split(const Utterance& u, const std::vector<CutPoint>& cuts, size_t keep, const UtteranceIds& ids,
                         const TrackAnchors& anchors, size_t source) {
  std::vector<Piece> out;
  CutPoint prev{0, 0, u.samples.start};
  for (size_t i = 0; i <= cuts.size(); ++i) {
    // The end of the utterance acts as a last cut, so n cuts give n + 1 pieces that cover the text
    // with no gap.
    const CutPoint to = i < cuts.size() ? cuts[i] : CutPoint{u.text.size(), u.raw_text.size(), u.samples.end};
    // Starting from a full copy carries attribution, epoch and normalize facts into each piece.
    Utterance p = u;
    p.text = u.text.substr(prev.byte, to.byte - prev.byte);
    p.raw_text = u.raw_text.substr(prev.raw, to.raw - prev.raw);
    const Range samples{prev.sample, to.sample};
    // Interpolation uses the uncut `u`, so the end of one piece and the start of the next come out
    // at the same host time.
    place(p, samples, host_span(u, samples, anchors));
    p.id = i == keep ? u.id : ids.next();
    UtteranceId id = p.id;
    const Range after{0, p.text.size()};
    out.push_back(Piece{std::move(p), std::move(id), source, {prev.byte, to.byte}, after, false, false});
    prev = to;
  }
  return out;
}

// Text positions of a repair's cut samples: proportional to the characters left,
// moved back to just after a space within 12 bytes so a word is not split.
std::vector<CutPoint> repair_cuts(const Utterance& u, const std::vector<uint64_t>& samples) {
  std::vector<CutPoint> out;
  uint64_t p = u.samples.start;
  size_t text_at = 0;
  size_t raw_at = 0;
  for (uint64_t x : samples) {
    const std::string_view rest = std::string_view(u.text).substr(text_at);
    const std::string_view raw_rest = std::string_view(u.raw_text).substr(raw_at);
    const uint64_t denom = u.samples.end - p;  // x lies strictly inside, so > 0
    // Each cut is measured on what the previous one left. For "aaaa bbbb cccc dddd" over samples 0
    // to 1900 cut at 500 and 1400, the first k is 19 * 500 / 1900 = 5; then 14 characters remain
    // over 1400 samples and k is 14 * 900 / 1400 = 9.
    const size_t k = static_cast<size_t>(u128{unicode::char_count(rest)} * (x - p) / denom);
    const size_t q = utf8::byte_of_char(rest, k);
    size_t cut = q;
    // Scans forward from a character boundary and lets the last white space before q win; with
    // none, the cut stays at q. In the rest "bbbb cccc dddd" with q = 9, the space at 4 moves the
    // cut to 5.
    for (size_t i = utf8::ceil_boundary(rest, q >= 12 ? q - 12 : 0); i < q;) {
      const unicode::Scalar c = unicode::decode_at(rest, i);
      if (unicode::is_white_space(c.value)) cut = i + c.length;
      i += c.length;
    }
    const size_t raw_cut = raw_byte_for_byte(rest, raw_rest, q);
    out.push_back({text_at + cut, raw_at + raw_cut, x});
    p = x;
    text_at += cut;
    raw_at += raw_cut;
  }
  return out;
}

bool more_than_half(const Utterance& u, Range r) {
  const uint64_t lo = std::max(u.samples.start, r.start);
  const uint64_t hi = std::min(u.samples.end, r.end);
  const uint64_t overlap = hi > lo ? hi - lo : 0;
  // Doubling the overlap avoids the rounding of a halved length. Of 1000 samples, 500 covered is
  // not enough and 501 is; an utterance of no samples never passes.
  return u128{overlap} * 2 > u128{u.samples.length()};
}

bool cut_is_valid(const Utterance& u, const Cut& c) {
  // `keep` is a piece index, and n cuts make n + 1 pieces, so it may equal the number of cuts.
  if (c.cuts.empty() || c.cuts.size() > 2 || c.keep > c.cuts.size()) return false;
  for (size_t i = 0; i < c.cuts.size(); ++i) {
    const uint64_t at = c.cuts[i];
    // A cut at 0 or at the length would leave an empty piece, and one inside a multi-byte
    // character would break the UTF-8.
    if (at == 0 || at >= u.text.size() || !utf8::is_boundary(u.text, at)) return false;
    if (i > 0 && at <= c.cuts[i - 1]) return false;
  }
  // Machine cuts leave an utterance corrected by a person alone; a person may still cut it.
  return c.by == CutBy::Person || !u.human_corrected();
}

// Positions of the utterances the revision changes, ascending; empty for none.
std::vector<size_t> targets_of(const UtteranceSet& set, const Revision& rev) {
  if (const auto* span = std::get_if<SpeakerSpan>(&rev.kind)) {
    if (span->samples.empty()) return {};
    std::vector<size_t> out;
    for (size_t i : set.covering(rev.track, span->samples)) {
      const Utterance& u = set.utterances[i];
      if (!more_than_half(u, span->samples)) continue;
      if (!span->by_human && u.human_corrected()) continue;
      // A person's span and a row-only span change just the utterance they name, however many
      // others they cover.
      if ((span->by_human || span->row_only) && u.id.seq != rev.seq) continue;
      out.push_back(i);
    }
    return out;
  }
  if (const auto* repair = std::get_if<Repair>(&rev.kind)) {
    if (repair->samples.empty()) return {};
    std::vector<size_t> out = set.covering(rev.track, repair->samples);
    // One corrected utterance cancels the whole repair, since merging it would lose the person's
    // correction.
    for (size_t i : out)
      if (set.utterances[i].human_corrected()) return {};
    return out;
  }
  const Cut& cut = std::get<Cut>(rev.kind);
  for (size_t i = 0; i < set.utterances.size(); ++i) {
    const Utterance& u = set.utterances[i];
    if (u.track != rev.track || u.id.seq != rev.seq) continue;
    // An invalid cut ends the search with no target, so no id is drawn for it.
    if (!cut_is_valid(u, cut)) return {};
    return {i};
  }
  return {};
}

// The pieces one target becomes.
void pieces_of(const Utterance& u, const Revision& rev, const UtteranceSet& set, const TrackAnchors& anchors,
               size_t source, std::vector<Piece>& out) {
  if (std::holds_alternative<SpeakerSpan>(rev.kind)) {
    Piece p = whole(u, source);
    p.in_span = true;
    out.push_back(std::move(p));
    return;
  }
  if (const auto* cut = std::get_if<Cut>(&rev.kind)) {
    std::vector<CutPoint> points;
    // The cut is given in text bytes; the raw byte and the sample are derived from it so that all
    // three split together.
    for (uint64_t c : cut->cuts) points.push_back({c, u.raw_byte_for_byte(c), u.sample_for_byte(c)});
    for (Piece& p : split(u, points, cut->keep, set.ids, anchors, source)) out.push_back(std::move(p));
    return;
  }
  const Range span = std::get<Repair>(rev.kind).samples;
  std::vector<uint64_t> xs;
  // Only span edges strictly inside the utterance cut it. Samples 0 to 1900 repaired over 500 to
  // 1400 get two cuts; samples 0 to 1000 repaired over 0 to 2000 get none and stay whole.
  for (uint64_t x : {span.start, span.end})
    if (u.samples.start < x && x < u.samples.end) xs.push_back(x);
  if (xs.empty()) {
    Piece p = whole(u, source);
    p.in_span = overlaps(u.samples, span);
    out.push_back(std::move(p));
    return;
  }
  for (Piece& p : split(u, repair_cuts(u, xs), 0, set.ids, anchors, source)) {
    p.in_span = overlaps(p.utterance.samples, span);
    // A side piece without text is left out, while an empty piece inside the span stays because it
    // may have to take the repaired text.
    if (!p.in_span && p.utterance.text.empty()) continue;
    out.push_back(std::move(p));
  }
}

void finish_span(const SpeakerSpan& span, std::vector<Piece>& pieces) {
  for (Piece& p : pieces) {
    if (!p.in_span) continue;
    p.utterance.attribution =
        span.by_human ? Attribution::corrected(span.speaker, true) : Attribution::attributed(span.speaker);
  }
}

// Merges the in-span pieces into the first of them, which takes the repaired text.
void finish_repair(const Repair& repair, const TrackAnchors& anchors, std::vector<Piece>& pieces) {
  Piece* merged = nullptr;
  const Piece* last = nullptr;
  for (Piece& p : pieces) {
    if (!p.in_span) continue;
    if (!merged) merged = &p;
    last = &p;
  }
  if (!merged) return;
  Utterance& m = merged->utterance;
  m.text = repair.text;
  m.raw_text = repair.raw_text;
  m.normalize = repair.normalize;
  // Pieces follow the set's order, so the first in-span piece gives the start and the last one
  // gives the end.
  const Range samples{m.samples.start, last->utterance.samples.end};
  Range host{m.host_ms.start, last->utterance.host_ms.end};
  if (!anchors.empty()) {
    const uint64_t a = *anchors.anchor(samples.start);
    host = {a, std::max(*anchors.anchor(samples.end), a)};
  }
  place(m, samples, host);
  merged->after = {0, m.text.size()};
  for (Piece& p : pieces) {
    if (!p.in_span || &p == merged) continue;
    // Merged pieces stay in the list until the rows are built, so the row of an utterance that
    // disappears can point to the survivor and its new text range.
    p.dropped = true;
    p.id = m.id;
    p.after = merged->after;
  }
}

}  // namespace

AppliedRevision apply_revision_reporting(UtteranceSet& set, const Revision& revision, const AnchorPair& anchors) {
  // Positions come back ascending, which lets the loop below match them with a single moving
  // index.
  const std::vector<size_t> targets = targets_of(set, revision);
  if (targets.empty()) return {};
  const TrackAnchors& track_anchors = anchors.of(revision.track);

  // Take the set's utterances out; each target becomes its pieces, the rest pass.
  std::vector<Utterance> taken = std::move(set.utterances);
  set.utterances.clear();
  std::vector<Utterance> sources;
  std::vector<Piece> pieces;
  // A target becomes three pieces at most, hence room for two extra per target.
  pieces.reserve(taken.size() + 2 * targets.size());
  size_t next_target = 0;
  for (size_t i = 0; i < taken.size(); ++i) {
    if (next_target < targets.size() && targets[next_target] == i) {
      ++next_target;
      // The untouched source is kept because its revision, seq and samples are still needed after
      // the pieces have been rewritten.
      sources.push_back(taken[i]);
      pieces_of(taken[i], revision, set, track_anchors, sources.size() - 1, pieces);
    } else {
      pieces.push_back(whole(std::move(taken[i]), std::nullopt));
    }
  }
  if (const auto* span = std::get_if<SpeakerSpan>(&revision.kind)) finish_span(*span, pieces);
  if (const auto* repair = std::get_if<Repair>(&revision.kind)) finish_repair(*repair, track_anchors, pieces);

  // Record: revision numbers, one row per source, the set's new utterances.
  Revision rev = revision;
  if (rev.meeting_id.empty()) rev.meeting_id = set.meeting_id();
  for (Piece& p : pieces)
    if (p.source) p.utterance.revision = sources[*p.source].revision + 1;
  std::vector<Revision> rows;
  // Dropped pieces count here too, so an utterance merged away still gets its row.
  for (size_t s = 0; s < sources.size(); ++s) {
    Revision row{rev.meeting_id, rev.track, sources[s].id.seq, sources[s].revision + 1, rev.kind, {}};
    for (const Piece& p : pieces)
      if (p.source == s) row.parts.push_back({p.id, p.before, p.after});
    if (!row.parts.empty()) rows.push_back(std::move(row));
  }

  AppliedRevision out;
  set.utterances.reserve(pieces.size());
  const bool is_repair = std::holds_alternative<Repair>(revision.kind);
  for (Piece& p : pieces) {
    if (p.dropped) continue;
    if (p.source) {
      out.changed.push_back(p.utterance.id);
      // A piece needs a new speaker decision only if its samples differ from its source's. Cutting
      // 0 to 1900 into three lists all three; repairing exactly the whole utterance lists none.
      if (is_repair && p.utterance.samples != sources[*p.source].samples &&
          p.utterance.attribution.kind == Attribution::Kind::Attributed)
        out.reattribute.push_back(p.utterance.id);
    }
    set.utterances.push_back(std::move(p.utterance));
  }
  // The stable sort keeps pieces with equal track and start in piece order.
  if (!std::is_sorted(set.utterances.begin(), set.utterances.end(), set_less))
    std::stable_sort(set.utterances.begin(), set.utterances.end(), set_less);

  // The revision takes the number and parts of its own seq's row; a revision whose
  // seq names none of its targets keeps what it was given.
  auto own = std::find_if(rows.begin(), rows.end(), [&](const Revision& r) { return r.seq == rev.seq; });
  if (own != rows.end()) {
    rev.revision = own->revision;
    rev.parts = own->parts;
  }
  // The revision itself goes in before the rows of the other sources; `RevisionPlan::apply` picks
  // it out by its seq among the rows added after its own starting count.
  set.revisions.push_back(std::move(rev));
  for (Revision& r : rows)
    if (r.seq != revision.seq) set.revisions.push_back(std::move(r));
  return out;
}

bool RevisionPlan::apply(UtteranceSet& set, const Revision& revision, const AnchorPair& anchors) {
  const size_t before = set.revisions.size();
  AppliedRevision applied = apply_revision_reporting(set, revision, anchors);
  if (applied.changed.empty()) return false;
  // Looking only at rows added by this call avoids picking up an older revision of the same seq.
  for (size_t i = before; i < set.revisions.size(); ++i) {
    if (set.revisions[i].seq != revision.seq) continue;
    revisions.push_back(set.revisions[i]);
    break;
  }
  for (const UtteranceId& id : applied.changed) {
    auto in_set =
        std::find_if(set.utterances.begin(), set.utterances.end(), [&](const Utterance& u) { return u.id == id; });
    if (in_set == set.utterances.end()) continue;
    auto held = std::find_if(utterances.begin(), utterances.end(), [&](const Utterance& u) { return u.id == id; });
    // A later revision of the same utterance replaces the held copy, so the plan does not hold two
    // versions of one id.
    if (held != utterances.end()) *held = *in_set;
    else utterances.push_back(*in_set);
  }
  for (const UtteranceId& id : applied.reattribute)
    if (std::find(reattribute.begin(), reattribute.end(), id) == reattribute.end()) reattribute.push_back(id);
  return true;
}

}  // namespace dravo::meeting
