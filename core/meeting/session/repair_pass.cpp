/*
 * Decodes audio spans again and stores the results as revisions, and measures how much of a gap
 * such repairs fill. The pass drops spans whose track is still being fed, then takes the rest one
 * at a time: load the stored rows, cut the window into pieces, decode each piece, gather the
 * revisions in one plan and store it in one call. If rows moved meanwhile, the span starts over
 * from a fresh load but keeps its decoded pieces. Failures are logged, and work goes on with the
 * next piece or span.
 */
#include "core/meeting/session/repair_pass.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/meeting_records/revision.h"
#include "core/meeting_records/track_words.h"

namespace dravo::meeting {
namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";
constexpr int kAttempts = 3;

// Names the span by its first utterance, as in Some(1); a span without utterances gives None,
// which keeps front() off an empty vector.
log::FieldValue seq_field(const RepairSpan& span) {
  if (span.utterances.empty()) return log::FieldValue::raw("None");
  return log::FieldValue::raw(fmt::format("Some({})", span.utterances.front().seq));
}

log::FieldValue rows_field(const std::vector<uint64_t>& rows) {
  return log::FieldValue::raw(fmt::format("[{}]", fmt::join(rows, ", ")));
}

// Ranges are half open, so {0, 16000} and {16000, 32000} only touch. An empty or reversed range
// can still pass, which is why callers compare start and end separately.
bool overlaps(Range a, Range b) { return a.start < b.end && b.start < a.end; }

// One cache entry, keyed by the exact piece. A nullopt outcome records a failed decode, so a retry
// neither decodes that piece again nor repeats its warning.
struct Decoded {
  Range sub;
  std::optional<RepairOutcome> outcome;
};

}  // namespace

// Moves a cursor over the window and jumps it past each corrected utterance, which needs
// covering() to yield them by ascending start. With window {0, 48000}, gap {10000, 40000} and a
// correction at {16000, 32000}, the pieces are {0, 16000} and {32000, 48000}. A piece that reaches
// the gap is kept whole, not trimmed to it.
std::vector<Range> repair_subspans(const RepairSpan& span, const UtteranceSet& set) {
  std::vector<Range> out;
  uint64_t cursor = span.window.start;
  for (size_t i : set.covering(span.track, span.window)) {
    const Utterance& u = set.utterances[i];
    if (!u.human_corrected()) continue;
    const uint64_t e = std::min(u.samples.start, span.window.end);
    if (cursor < e && overlaps({cursor, e}, span.gap)) out.push_back({cursor, e});
    // The max keeps the cursor from moving back when a corrected utterance ends inside an earlier
    // one.
    cursor = std::max(cursor, u.samples.end);
  }
  if (cursor < span.window.end && overlaps({cursor, span.window.end}, span.gap))
    out.push_back({cursor, span.window.end});
  return out;
}

RepairPassResult run_repair_pass(const RepairContext& context, const std::vector<RepairSpan>& spans,
                                 TrackPair<bool> feeds_finished, bool writer_drained, const SpanDecoder& decode) {
  RepairPassResult result;
  // Tested before the drain state, so a meeting with nothing to repair logs no warning.
  if (spans.empty()) return result;
  if (!writer_drained) {
    log::warn(kTarget, "the repair pass was skipped because the store writer did not drain",
              {{"spans_skipped", spans.size()}});
    return result;
  }
  // Pointers into the caller's vector, which must stay unchanged during the pass.
  std::vector<const RepairSpan*> kept;
  for (const auto& s : spans) kept.push_back(&s);
  for (SpoolTrack track : {SpoolTrack::Microphone, SpoolTrack::System}) {
    if (feeds_finished[static_cast<size_t>(track)]) continue;
    const auto before = kept.size();
    std::erase_if(kept, [track](const RepairSpan* s) { return s->track == track; });
    if (kept.size() != before)
      log::warn(kTarget, "the track's repairs were skipped because its ASR feed is still running",
                {{"track", track_stem(track)}, {"spans_skipped", before - kept.size()}});
  }

  for (const RepairSpan* span : kept) {
    std::vector<Decoded> cache;
    int attempts = 0;
    std::vector<uint64_t> last_rows;
    for (;;) {
      // Only refusals for moved rows count here. After the third, this stops the span before a
      // fourth load, and last_rows names the rows of the latest refusal.
      if (attempts >= kAttempts) {
        log::warn(kTarget,
                  "a repair span was refused every time another writer moved a row; the pass goes on to the next span",
                  {{"meeting_id", context.meeting_id},
                   {"seq", seq_field(*span)},
                   {"attempts", attempts},
                   {"rows", rows_field(last_rows)}});
        break;
      }
      // Loaded again on each attempt, because a plan built on the refused rows would be refused
      // again.
      auto loaded = context.rows.load_set(context.meeting_id);
      if (!loaded) {
        log::warn(
            kTarget, "a repair span could not be stored",
            {{"meeting_id", context.meeting_id}, {"seq", seq_field(*span)}, {"error", loaded.error().to_string()}});
        break;
      }
      UtteranceSet set = UtteranceSet::from_parts(context.ids, loaded->utterances, loaded->revisions);
      RevisionPlan plan;
      for (const Range sub : repair_subspans(*span, set)) {
        // A correction made between attempts changes the cuts, so only pieces with new bounds miss
        // the cache.
        auto hit = std::find_if(cache.begin(), cache.end(), [&](const Decoded& d) { return d.sub == sub; });
        if (hit == cache.end()) {
          RepairSpan request = *span;
          request.window = sub;
          auto decoded = decode(request);
          if (!decoded)
            log::warn(kTarget, context.decode_warning,
                      {{"track", track_stem(span->track)}, {"error", decoded.error().to_string()}});
          cache.push_back({sub, decoded ? std::optional<RepairOutcome>(std::move(*decoded)) : std::nullopt});
          // push_back invalidated the old iterator, so it is taken again.
          hit = std::prev(cache.end());
        }
        if (!hit->outcome || span->utterances.empty()) continue;
        const RepairOutcome& o = *hit->outcome;
        // Looks up the range the decoder reports, which need not equal the requested piece. The
        // revision carries the seq of the first utterance found there.
        const auto covered = set.covering(span->track, o.samples);
        if (covered.empty()) continue;
        Revision r{set.meeting_id(),
                   span->track,
                   set.utterances[covered.front()].id.seq,
                   0,
                   Repair{o.samples, o.text, o.raw_text, o.normalize, o.unrecoverable},
                   {}};
        plan.apply(set, r, context.anchors);
      }
      // Nothing decoded or nothing covered: the span ends without a store call and is not counted.
      if (plan.empty()) break;
      auto stored = context.rows.apply_revisions(set, plan.revisions);
      if (stored) {
        // Counts spans, not revisions: a window cut into two pieces still adds one.
        ++result.stored;
        for (const auto& u : plan.utterances)
          if (std::find(result.changed.begin(), result.changed.end(), u.id) == result.changed.end())
            result.changed.push_back(u.id);
        for (const auto& id : plan.reattribute)
          if (std::find(result.reattribute.begin(), result.reattribute.end(), id) == result.reattribute.end())
            result.reattribute.push_back(id);
        break;
      }
      if (stored.error().kind() == MeetingStoreError::Kind::Moved) {
        ++attempts;
        last_rows = stored.error().rows();
        continue;
      }
      log::warn(kTarget, "a repair span could not be stored",
                {{"meeting_id", context.meeting_id}, {"seq", seq_field(*span)}, {"error", stored.error().to_string()}});
      break;
    }
  }
  return result;
}

// The returned decoder holds references, so the spool, model and normalize stage must outlive it.
SpanDecoder spool_decoder(const SpoolReader& spool, asr::SharedStreamingModel& model,
                          const normalize::NormalizeStage& normalize) {
  return
      [&spool, &model, &normalize](const RepairSpan& request) { return repair_span(request, spool, model, normalize); };
}

std::optional<RepairOutcome> redecode_span(const RepairSpan& request, const SpoolReader& spool,
                                           asr::SharedStreamingModel& model,
                                           const normalize::NormalizeStage& normalize) {
  auto r = repair_span(request, spool, model, normalize);
  if (r) return std::move(*r);
  log::warn(kTarget, "an unfinished meeting's span could not be re-decoded",
            {{"track", track_stem(request.track)}, {"error", r.error().to_string()}});
  return std::nullopt;
}

// Clips each repair on this track to the gap, takes out its unrecoverable ranges, then measures
// the union of what is left. Audio lost in one repair still counts if another repair covers it.
GapRepair gap_repair(SpoolTrack track, Range gap, const std::vector<Revision>& revisions) {
  std::vector<Range> pieces;
  for (const auto& r : revisions) {
    const auto* rep = std::get_if<Repair>(&r.kind);
    if (r.track != track || !rep || !overlaps(rep->samples, gap)) continue;
    const uint64_t h = std::max(gap.start, rep->samples.start), m = std::min(rep->samples.end, gap.end);
    std::vector<Range> lost;
    for (const auto& u : rep->unrecoverable)
      if (!u.empty()) lost.push_back(u);
    std::sort(lost.begin(), lost.end(), [](Range a, Range b) { return a.start < b.start; });
    uint64_t cursor = h;
    for (const auto& u : lost) {
      if (cursor >= m) break;
      const uint64_t e = std::min(u.start, m);
      if (cursor < e) pieces.push_back({cursor, e});
      cursor = std::max(cursor, u.end);
    }
    if (cursor < m) pieces.push_back({cursor, m});
  }
  std::sort(pieces.begin(), pieces.end(), [](Range a, Range b) { return a.start < b.start; });
  // Pieces from different repairs may overlap, and the cursor counts shared samples once: {1000,
  // 1500} and {1200, 1800} give 500 + 300 = 800.
  uint64_t covered = 0, cursor = gap.start;
  for (const auto& p : pieces) {
    const uint64_t s = std::max(cursor, p.start), e = std::min(p.end, gap.end);
    // The comparison also keeps the unsigned subtraction from wrapping when a piece lies wholly
    // behind the cursor.
    if (e > s) covered += e - s;
    cursor = std::max(cursor, e);
  }
  // Comes before the full-length test so that an empty gap, where both sides are 0, gives
  // NotRecovered.
  if (covered == 0) return GapRepair::NotRecovered;
  if (covered == gap.length()) return GapRepair::Repaired;
  return GapRepair::PartlyRepaired;
}

}  // namespace dravo::meeting
