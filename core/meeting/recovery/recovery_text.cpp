/*
 * Finds the speech a meeting's stored lines do not cover and decodes it again from the spooled
 * audio. Planning reads the stored lines, revisions and gaps and yields two kinds of work: windows
 * around gaps, and tails after the last text of a track. Restoring runs the windows first, as
 * repairs of existing lines, then reloads the lines and turns each tail into a new line. The tails
 * must come second, because a stored repair can move the point where a track's text ends.
 */
#include "core/meeting/recovery/recovery_text.h"

#include <algorithm>
#include <limits>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/meeting/session/repair_pass.h"

namespace dravo::meeting::recover {
namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";
constexpr uint64_t kSlotSamples = 8960;
constexpr SpoolTrack kTracks[] = {SpoolTrack::Microphone, SpoolTrack::System};

// The greatest end of the track's stored lines and stored repairs.
uint64_t end_of_text(const UtteranceSet& set, SpoolTrack track) {
  // Stays 0 for a track without text. Repairs count as well as lines, so audio that a repair
  // already covers is not decoded a second time as a tail.
  uint64_t end = 0;
  for (const auto& u : set.utterances)
    if (u.track == track) end = std::max(end, u.samples.end);
  for (const auto& r : set.revisions)
    if (const auto* rep = std::get_if<Repair>(&r.kind); rep && r.track == track) end = std::max(end, rep->samples.end);
  return end;
}

// The track's line with the greatest end (the later one on equal ends), if any.
const Utterance* last_line(const UtteranceSet& set, SpoolTrack track) {
  // The result points into the set and is valid only while that set lives unchanged.
  const Utterance* last = nullptr;
  for (const auto& u : set.utterances)
    if (u.track == track && (!last || u.samples.end >= last->samples.end)) last = &u;
  return last;
}

uint64_t tail_start(uint64_t text_end, uint64_t track_end) {
  // Keeps at most the last 60 s: with no text and a track of 2000000 samples the tail starts at
  // 1040000. Text reaching past the track's end gives a start beyond that end, so callers compare
  // before subtracting.
  return std::max(text_end, track_end > kTailMaxSamples ? track_end - kTailMaxSamples : 0);
}

std::optional<RepairWindow> window_for(const UtteranceSet& set, const GapEvent& gap) {
  const Utterance* before = nullptr;
  const Utterance* after = nullptr;
  for (const auto& u : set.utterances) {
    if (u.track != gap.track) continue;
    // Only lines wholly outside the gap count as neighbours; one that overlaps it is neither
    // before nor after.
    if (u.samples.end <= gap.range.start && (!before || u.samples.end >= before->samples.end)) before = &u;
    if (u.samples.start >= gap.range.end && (!after || u.samples.start < after->samples.start)) after = &u;
  }
  const uint64_t m = before ? before->samples.start : gap.range.start;
  // Stops at 0, since the unsigned subtraction would wrap for a gap in the first 15 s.
  const uint64_t reach_back = gap.range.start > kWindowReachSamples ? gap.range.start - kWindowReachSamples : 0;
  const uint64_t k = after ? after->samples.end : gap.range.end;
  const uint64_t reach_on = gap.range.end > std::numeric_limits<uint64_t>::max() - kWindowReachSamples
                                ? std::numeric_limits<uint64_t>::max()
                                : gap.range.end + kWindowReachSamples;
  RepairWindow w;
  w.gap = gap.range;
  // Takes in the neighbouring lines, but at most 15 s to each side. For a gap of 500000 to 510000
  // with neighbours starting at 100000 and ending at 560000, the window is 260000 to 560000.
  w.window = {std::min(gap.range.start, std::max(m, reach_back)), std::max(gap.range.end, std::min(k, reach_on))};
  w.at_ms = gap.at_ms;
  w.track = gap.track;
  for (size_t i : set.covering(gap.track, w.window)) w.utterances.push_back(set.utterances[i].id);
  // A repair is stored as a revision of existing lines, so a window that covers none has nothing
  // to attach to.
  if (w.utterances.empty()) return std::nullopt;
  return w;
}

}  // namespace

std::optional<TextRepairPlan> plan_missing_text(MeetingStore& store, const MeetingRecord& row) {
  auto folder = meeting_dir(store.meetings_dir(), row.id);
  // Each step carries the previous step's error forward, so the single check below reports the
  // first failure, and past it both the folder and the set hold values.
  auto set = folder ? store.load_set(row.id) : MeetingResult<UtteranceSet>(Err(folder.error()));
  auto gaps = set ? store.gaps(row.id) : MeetingResult<std::vector<GapEvent>>(Err(set.error()));
  if (!gaps) {
    log::warn(kTarget, "an unfinished meeting's missing text could not be read; it is finished without it",
              {{"meeting_id", row.id}, {"error", gaps.error().to_string()}});
    return std::nullopt;
  }
  TextRepairPlan plan{SpoolReader::open(*folder), row, {}, {}};
  for (SpoolTrack track : kTracks) {
    auto n = plan.spool.samples(track);
    if (!n) continue;
    const uint64_t u = tail_start(end_of_text(*set, track), *n);
    // The comparison comes first because the unsigned difference would wrap if the text reached
    // past the audio.
    if (*n > u && *n - u >= kTailMinSamples) plan.tails.push_back({track, u, *n});
    for (const auto& g : *gaps) {
      if (g.track != track || !g.repairable || gap_repair(track, g.range, set->revisions) == GapRepair::Repaired)
        continue;
      if (auto w = window_for(*set, g)) plan.windows.push_back(std::move(*w));
    }
  }
  if (plan.tails.empty() && plan.windows.empty()) return std::nullopt;
  return plan;
}

MeetingResult<std::vector<UtteranceId>> restore_missing_text(MeetingStore& store, const TextRepairPlan& plan,
                                                             asr::SharedStreamingModel& model,
                                                             const normalize::NormalizeStage& normalize) {
  const std::string& id = plan.row.id;
  std::vector<UtteranceId> changed;
  if (!plan.windows.empty()) {
    auto first = store.load_set(id);
    UtteranceIds ids = first ? first->ids : UtteranceIds(id);
    StoreRows rows(store);
    const RepairContext context{rows, id, ids, {}, "an unfinished meeting's span could not be re-decoded"};
    changed = run_repair_pass(context, plan.windows, {true, true}, true, [&](const RepairSpan& request) {
                return repair_span(request, plan.spool, model, normalize);
              }).changed;
  }
  if (plan.tails.empty()) return changed;

  // Read again after the repairs, so that the tails below start after any text those have just
  // stored.
  auto set = store.load_set(id);
  if (!set) return Err(std::move(set.error()));
  std::vector<Utterance> fresh;
  std::vector<SpoolTrack> first_on_track;
  for (const auto& tail : plan.tails) {
    const uint64_t start = tail_start(end_of_text(*set, tail.track), tail.end);
    // The planned tail may have shrunk: one now running from 90000 to 96000 has 6000 samples,
    // under the 8000 minimum, and is dropped.
    if (tail.end <= start || tail.end - start < kTailMinSamples) continue;
    RepairSpan request{{}, {start, tail.end}, {start, tail.end}, 0, 0, tail.track};
    auto decoded = redecode_span(request, plan.spool, model, normalize);
    // A failed or blank decode skips this tail only; the other track's can still be stored.
    if (!decoded || unicode::trim_white_space(decoded->text).empty()) continue;
    const Utterance* last = last_line(*set, tail.track);
    Utterance u;
    u.id = set->ids.next();
    u.track = tail.track;
    u.attribution = Attribution::provisional(tail.track);
    u.epoch = last ? last->epoch + 1 : 0;
    u.raw_text = decoded->raw_text;
    u.text = decoded->text;
    u.normalize = decoded->normalize;
    u.samples = {start, tail.end};
    uint64_t host = start / 16;
    if (last)
      host = start >= last->samples.end ? last->host_ms.end + (start - last->samples.end) / 16 : last->host_ms.end;
    // Sixteen samples make a millisecond. If the last line ended at sample 80000 and host time
    // 7000, a tail from 96000 starts at 8000.
    u.host_ms = {host, host + (tail.end - start) / 16};
    // The start rounds down and the end up, so partly covered slots are included: 16000 to 96000
    // gives 1 to 11.
    u.slots = {start / kSlotSamples, (tail.end + kSlotSamples - 1) / kSlotSamples};
    if (!last) first_on_track.push_back(tail.track);
    fresh.push_back(std::move(u));
  }
  if (fresh.empty()) return changed;

  std::vector<SpeakerAssignment> stored;
  // A failed read leaves the list empty, so a row is then offered for each new track.
  if (auto r = store.speakers(id)) stored = std::move(*r);
  std::vector<SpeakerAssignment> taken;
  for (SpoolTrack track : first_on_track) {
    auto row = SpeakerAssignment::for_track(id, track);
    auto same = [&](const SpeakerAssignment& r) { return r.local_id == row.local_id; };
    if (std::none_of(stored.begin(), stored.end(), same) && std::none_of(taken.begin(), taken.end(), same))
      taken.push_back(std::move(row));
  }
  // Losing a speaker row only warns; the recovered lines are still written below.
  if (!taken.empty())
    if (auto w = store.insert_speakers(taken); !w)
      log::warn(kTarget, "a recovered track's own speaker row could not be written",
                {{"meeting_id", id}, {"error", w.error().to_string()}});
  if (auto w = store.write_utterance_batch(fresh); !w) return Err(std::move(w.error()));
  // New lines are not in this list, which holds only the utterances changed by repairs.
  return changed;
}

}  // namespace dravo::meeting::recover
