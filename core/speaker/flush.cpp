/*
 * Applies a batch of speaker spans to a meeting's utterances and speaker rows. `flush_spans` first
 * hands the system spans to `store_spans`, which plans revisions with `plan_spans` inside the
 * store's attempt loop and publishes the utterances that changed. It then writes one row per
 * speaker, reads the stored rows back and publishes the merged result. The functions share no
 * state beyond the context, the publisher and the utterance set being planned on.
 */
#include "core/speaker/flush.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/base/log.h"
#include "core/meeting_records/revision.h"
#include "core/speaker/revision_attempts.h"

namespace dravo::speaker {
namespace {

using meeting::Attribution;
using meeting::Range;
using meeting::SpoolTrack;
using meeting::Utterance;
using meeting::UtteranceId;

constexpr std::string_view kTarget = "dravo_core::meeting";

// Builds a system-track id whatever `s.system` says, so it suits only spans that `flush_spans` has
// filtered.
std::string speaker_of(const SpanUpdate& s) { return meeting::system_speaker_id(s.track); }
Range range_of(const SpanUpdate& s) { return Range{s.start, s.end}; }

// Ranges that merely touch overlap by 0, and the comparison keeps the unsigned subtraction from
// wrapping.
uint64_t overlap(Range a, Range b) {
  const uint64_t lo = std::max(a.start, b.start), hi = std::min(a.end, b.end);
  return hi > lo ? hi - lo : 0;
}

// Strictly more than half: of 100 samples 50 are too few and 51 enough. Two spans that do not
// overlap can therefore never both cover most of one utterance.
bool covers_most(Range span, const Utterance& u) { return 2 * overlap(span, u.samples) > u.samples.length(); }

// Total length of the union of `ranges`, each cut to `within`.
uint64_t union_within(std::vector<Range> ranges, Range within) {
  // `plan_spans` passes only ranges that overlap `within`, so the cut leaves none of them
  // inverted.
  for (auto& r : ranges) r = Range{std::max(r.start, within.start), std::min(r.end, within.end)};
  std::sort(ranges.begin(), ranges.end(), [](Range a, Range b) { return a.start < b.start; });
  // Sweeps by start and adds only what lies beyond `reach`, so overlapping spans are not counted
  // twice: 0–10, 5–15 and 20–30 give 10 + 5 + 10 = 25.
  uint64_t total = 0, reach = 0;
  bool any = false;
  for (const Range& r : ranges) {
    if (r.empty()) continue;
    if (!any || r.start > reach) {
      total += r.length();
      reach = r.end;
      any = true;
    } else if (r.end > reach) {
      total += r.end - reach;
      reach = r.end;
    }
  }
  return total;
}

meeting::Revision span_revision(const Utterance& first, Range samples, std::string speaker) {
  meeting::Revision r;
  r.track = SpoolTrack::System;
  r.seq = first.id.seq;
  r.kind = meeting::SpeakerSpan{samples, std::move(speaker), false, false};
  return r;
}

// Holds only for a machine attribution; a corrected or provisional utterance does not match, even
// with the same speaker.
bool attributed_to(const Utterance& u, const std::string& speaker) {
  return u.attribution.kind == Attribution::Kind::Attributed && u.attribution.speaker == speaker;
}

// Plans the batch's revisions on `set`; answers the plan.
meeting::RevisionPlan plan_spans(const FlushContext& c, meeting::UtteranceSet& set,
                                 const std::vector<const SpanUpdate*>& spans, bool complete, bool refine,
                                 std::vector<UtteranceId> freed) {
  // Three passes follow: direct spans, majority spans, and vanished speakers for a complete
  // refine. `freed` is this call's own copy, so additions made here do not leak into another
  // attempt.
  meeting::RevisionPlan plan;
  std::set<std::string> named;
  for (const SpanUpdate* s : spans) named.insert(speaker_of(*s));

  // Direct spans: utterances a span covers more than half of.
  for (const SpanUpdate* s : spans) {
    const std::string speaker = speaker_of(*s);
    std::vector<size_t> kept;
    for (size_t at : set.covering(SpoolTrack::System, range_of(*s)))
      if (covers_most(range_of(*s), set.utterances[at]) && !set.utterances[at].human_corrected()) kept.push_back(at);
    // Skips a span that would change nothing, so sending the same spans again adds no revisions.
    if (kept.empty() ||
        std::all_of(kept.begin(), kept.end(), [&](size_t at) { return attributed_to(set.utterances[at], speaker); }))
      continue;
    // One revision carries the span's whole range, keyed by the first utterance it covers.
    plan.apply(set, span_revision(set.utterances[kept.front()], range_of(*s), speaker), c.anchors);
  }

  // In a refine, an attribution to a speaker the batch does not name no longer counts, so the
  // utterance joins the freed ones.
  if (refine)
    for (const auto& u : set.utterances)
      if (u.track == SpoolTrack::System && u.attribution.kind == Attribution::Kind::Attributed &&
          !named.count(u.attribution.speaker))
        freed.push_back(u.id);

  // Majority spans: utterances no single span covers most of.
  std::set<uint64_t> visited;
  for (const SpanUpdate* s : spans) {
    for (size_t at0 : set.covering(SpoolTrack::System, range_of(*s))) {
      // A copy, so that what `apply` does to the set cannot change the values still being read
      // here.
      const Utterance u = set.utterances[at0];
      // Several spans can touch one utterance; it is judged once, against the whole batch.
      if (!visited.insert(u.id.seq).second) continue;
      if (u.attribution.kind == Attribution::Kind::Corrected) continue;
      const bool is_freed = std::find(freed.begin(), freed.end(), u.id) != freed.end();
      const bool speakerless = u.attribution.kind == Attribution::Kind::Provisional || is_freed;
      // An utterance mostly covered by a single span belongs to the direct pass above.
      if (std::any_of(spans.begin(), spans.end(), [&](const SpanUpdate* o) { return covers_most(range_of(*o), u); }))
        continue;
      // Keeps speakers in the order their spans come, which the map would lose. If overlapping
      // spans give two speakers more than half each, the earlier one wins.
      std::vector<std::string> order;
      std::map<std::string, std::vector<Range>> by_speaker;
      for (const SpanUpdate* o : spans) {
        if (overlap(range_of(*o), u.samples) == 0) continue;
        const std::string id = speaker_of(*o);
        if (!by_speaker.count(id)) order.push_back(id);
        by_speaker[id].push_back(range_of(*o));
      }
      const uint64_t length = u.samples.length();
      std::optional<std::string> winner;
      for (const auto& id : order)
        if (2 * union_within(by_speaker[id], u.samples) > length) {
          winner = id;
          break;
        }
      // A weaker rule for speech without a valid speaker: in a complete batch, the only speaker
      // touching it needs just 40 percent. For 16000 samples that is 6400, as 5 * 6400 = 2 *
      // 16000.
      if (!winner && speakerless && complete && order.size() == 1 &&
          5 * union_within(by_speaker[order[0]], u.samples) >= 2 * length)
        winner = order[0];
      if (!winner) continue;
      if (!speakerless && attributed_to(u, *winner)) continue;
      // Covers the utterance's own samples instead of a span's, because here the claim rests on
      // several spans together or on partial cover.
      plan.apply(set, span_revision(u, u.samples, *winner), c.anchors);
    }
  }

  // A complete refine: speech whose speaker vanished becomes unplaced.
  if (complete && refine) {
    const std::string unplaced = meeting::system_speaker_id(kUnplacedTrack);
    // Collected first and revised afterwards, because `apply` works on the set this loop walks.
    // Utterances already unplaced are left out, so they get no needless revision.
    std::vector<Utterance> vanished;
    for (const auto& u : set.utterances)
      if (u.track == SpoolTrack::System && u.attribution.kind == Attribution::Kind::Attributed &&
          !named.count(u.attribution.speaker) && u.attribution.speaker != unplaced)
        vanished.push_back(u);
    for (const auto& u : vanished) plan.apply(set, span_revision(u, u.samples, unplaced), c.anchors);
  }
  return plan;
}

void store_spans(const FlushContext& c, SpanPublisher& publisher, const std::vector<const SpanUpdate*>& spans,
                 bool complete, bool refine, const std::vector<UtteranceId>& freed) {
  // The plan is built inside the callback, from the set it is given, so that each attempt judges
  // the utterances as that load has them.
  auto outcome = store_with_attempts(
      *c.store, c.meeting_id,
      [&](meeting::UtteranceSet& set) {
        meeting::RevisionPlan plan = plan_spans(c, set, spans, complete, refine, freed);
        return PlannedRevisions{std::move(plan.revisions), std::move(plan.utterances)};
      },
      [&](const std::vector<Utterance>& changed) { publisher.publish_utterances(changed); });
  using K = AttemptsOutcome::Kind;
  if (outcome.kind == K::LoadFailed || outcome.kind == K::StoreFailed)
    log::error(kTarget, "a speaker span could not be stored", {{"meeting_id", c.meeting_id}, {"error", outcome.error}});
  // Only a refusal goes on to the messages below, whose level depends on whether a later batch can
  // still repair the rows.
  if (outcome.kind != K::Refused) return;
  const std::string rows = rows_text(outcome.rows);
  if (refine)
    log::error(
        kTarget,
        "the refine's batch was refused every time another writer moved a row; nothing re-emits these rows after it",
        {{"meeting_id", c.meeting_id}, {"attempts", outcome.attempts}, {"rows", rows}});
  else
    log::warn(
        kTarget,
        "a speaker span batch was refused every time another writer moved a row; the next flush and the refine re-emit these spans",
        {{"meeting_id", c.meeting_id}, {"attempts", outcome.attempts}, {"rows", rows}});
}

}  // namespace

void flush_spans(const FlushContext& context, SpanPublisher& publisher, std::span<const SpanUpdate> spans,
                 bool complete, bool refine, std::vector<UtteranceId> freed) {
  // Pointers into the caller's spans, used only during this call. Spans of the other track revise
  // no utterances but still produce speaker rows below.
  std::vector<const SpanUpdate*> system;
  for (const auto& s : spans)
    if (s.system) system.push_back(&s);
  if (!system.empty()) store_spans(context, publisher, system, complete, refine, freed);

  // One row per speaker, from its last span, in the place of its first.
  std::vector<meeting::SpeakerAssignment> rows;
  for (const auto& s : spans) {
    auto row = assignment_for(context.meeting_id, s, context.people, context.space, context.tuning);
    auto same = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.local_id == row.local_id; });
    // A later span replaces the row where it stands: speakers A, B, A give two rows, A from the
    // third span and then B.
    if (same != rows.end()) *same = std::move(row);
    else rows.push_back(std::move(row));
  }
  if (rows.empty()) return;
  // What a person set on a stored row is carried inside the write, so a rename
  // committed after any read of ours is kept.
  auto written = context.store->insert_speakers_carrying(rows, carry_human_fields);
  // A failed write is only logged; the rows are still published below.
  if (!written) log::error(kTarget, "a speaker row could not be written", {{"error", written.error().to_string()}});
  // Read after the write, so that the published rows also show what a person has set. If this read
  // fails, the rows go out as computed.
  auto stored = context.store->speakers(context.meeting_id);
  for (auto& row : rows) {
    if (stored)
      for (const auto& s : *stored)
        if (s.local_id == row.local_id) carry_human_fields(s, row);
    publisher.speaker_row(row);
  }
}

}  // namespace dravo::speaker
