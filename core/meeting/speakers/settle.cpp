/*
 * Decides again, after the stop, which track each speech run belongs to, and writes the result.
 * `settle` reads the speaker rows for the links people made, has `refine_book` rebuild and refine
 * a track book under pins, and flushes one span per run. The continuity pass then works on the
 * rows that flush left, and each track with a voiceprint gets a speaker row. Provisional prints
 * come last, from the same book. The pins carry a person's decisions through the refine, so they
 * must be complete before it runs.
 */
#include "core/meeting/speakers/settle.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/base/log.h"
#include "core/meeting/moves/move_log.h"
#include "core/meeting/moves/seams.h"
#include "core/meeting/speakers/post_stop.h"

namespace dravo::meeting {
using namespace speaker;

namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";

using PersonTrack = std::pair<PersonId, TrackId>;

const TrackEvidence* evidence_of(const SpeakerReport& report, TrackId track) {
  for (const auto& t : report.tracks)
    if (t.track == track) return &t;
  return nullptr;
}

bool contains(const std::vector<PersonTrack>& pairs, const PersonTrack& p) {
  return std::find(pairs.begin(), pairs.end(), p) != pairs.end();
}

// The report's links a person did not hold: their pair is not held and their track
// carries no name.
std::vector<PersonTrack> unheld_links(const SpeakerReport& report, const HeldTracks& held) {
  // These links are weaker than held ones: `person_pins` checks their short runs before pinning. A
  // track that carries a person's name is left out even if its link is absent from
  // `held.by_person`, because the name decides there.
  std::vector<PersonTrack> out;
  for (const auto& link : report.links) {
    if (contains(held.by_person, link)) continue;
    const bool named =
        std::any_of(held.by_name.begin(), held.by_name.end(), [&](const auto& n) { return n.second == link.second; });
    if (!named) out.push_back(link);
  }
  return out;
}

// Pins every run of `from` to the track `to`, each by its start sample; the two may be the same,
// which keeps the runs in place. A track without evidence adds no pins, and an empty `keep`
// accepts every run.
void pin_runs(std::vector<RefinePin>& pins, const SpeakerReport& report, TrackId from, TrackId to,
              const std::function<bool(const EmbeddedRun&)>& keep = {}) {
  const TrackEvidence* t = evidence_of(report, from);
  if (!t) return;
  for (const auto& run : t->runs)
    if (!keep || keep(run)) pins.push_back(RefinePin{RefinePin::kPersonPin, to, run.first.start, 0});
}

bool overlaps_any(const SpeechRun& run, const std::vector<std::pair<uint64_t, uint64_t>>& spans) {
  // Both ranges are half open, so touching does not count: a run from 1000 to 2000 overlaps a span
  // from 1999 to 3000 but not one from 2000 to 3000.
  return std::any_of(spans.begin(), spans.end(),
                     [&](const auto& s) { return s.first < run.end && run.start < s.second; });
}

// Runs by the track the refine put them in, ascending; book positions in book order.
std::map<TrackId, std::vector<size_t>> runs_by_track(const TrackBook& book) {
  // The ordered map matters to callers: tracks come out ascending, and the tie rule for
  // provisional prints depends on that.
  std::map<TrackId, std::vector<size_t>> out;
  for (size_t i = 0; i < book.runs.size(); ++i) out[book.run_tracks[i]].push_back(i);
  return out;
}

// The voiceprint rule of a track over a chosen set of runs: a one-track book of them.
std::optional<TrackVoice> voice_over(const TrackBook& book, const std::vector<size_t>& positions,
                                     const SpeakerTuning& tuning) {
  if (positions.empty()) return std::nullopt;
  std::vector<std::tuple<Embedding, SpeechRun, TrackId>> items;
  // Every chosen run gets track 0, whatever its track in the source book, so the `voiceprint(0)`
  // call below covers exactly these runs. The source book's threshold is reused.
  for (size_t p : positions) items.emplace_back(book.embeddings[p], book.runs[p], 0);
  return TrackBook::from_assignment(std::move(items), book.threshold).voiceprint(0, tuning);
}

// Figures for the log line only. They describe the last attempt that ran and are cleared if
// nothing was stored.
struct ContinuityCounts {
  uint64_t words = 0, sentences = 0, turns = 0;
};

// Joins words and sentences split across speakers, then cuts turns, under the store's revision
// check. The caller must have flushed its spans first, since the working set is loaded from the
// store. The pass can run several times, so its results are overwritten on each attempt and not
// added up.
void continuity_pass(meeting::MeetingStore& store, const FlushContext& c, SpanPublisher& publisher,
                     const std::vector<SpanUpdate>& spans) {
  std::vector<meeting::DiarizedSpan> turns;
  for (const auto& s : spans)
    if (s.system) turns.push_back({s.start, s.end, s.track});
  std::optional<meeting::Moves> moves;
  ContinuityCounts counts;
  const bool stored = store_post_stop_pass(
      {c.meeting_id, c.store}, "continuity",
      [&](const std::vector<meeting::Utterance>& changed) { publisher.publish_utterances(changed); },
      [&](const meeting::UtteranceSet& set) { moves = meeting::Moves::create(set); },
      [&](meeting::UtteranceSet& set) {
        auto joined = meeting::join_continuations(set, turns, 0, c.anchors, *moves);
        // The cut gets the set as the join left it and adds to the same plan, so one list of
        // revisions carries both steps.
        const uint64_t cut = meeting::cut_turns(joined.plan, set, turns, 0, c.anchors);
        moves->step(set, meeting::MoveBy::Turn);
        // Assigned, not added: if a refused attempt joined 4 words and the next one 3, the log
        // says 3.
        counts = {joined.words_joined, joined.sentences_joined, cut};
        return std::move(joined.plan.revisions);
      });
  // The log is written only once the revisions are in, so it does not describe moves that the rows
  // never made.
  if (stored && moves) moves->write(store, c.meeting_id);
  if (!stored) counts = {};
  log::info(kTarget, "the refine joined words and sentences split across speakers and cut turns",
            {{"meeting_id", c.meeting_id},
             {"words_joined", counts.words},
             {"sentences_joined", counts.sentences},
             {"turns_cut", counts.turns}});
}

struct Voiced {
  TrackVoice voice;
  TrackId track;
};

// Works out, for each person linked to a track, which refined track now holds their speech, and
// rebuilds the voiceprint from runs that nothing a person did contradicts. Candidates without an
// embedding are passed on too, so the store step hears of every linked person.
void finish_provisional_prints(const FlushContext& c, const ProvisionalPrints& prints, const SpeakerReport& report,
                               const HeldTracks& held, const SettleLocks& locks, const TrackBook& book,
                               const std::map<TrackId, std::vector<size_t>>& by_track,
                               const std::map<TrackId, TrackVoice>& voices) {
  // Runs on a track that carries a typed name are left out for everybody. They are keyed by start
  // sample, which identifies a run in both the report and the book.
  std::set<uint64_t> excluded;
  for (const auto& [name, track] : held.by_name)
    if (const TrackEvidence* t = evidence_of(report, track))
      for (const auto& run : t->runs) excluded.insert(run.first.start);
  auto usable = [&](const PersonId& p, const SpeechRun& run) {
    if (excluded.count(run.start) || overlaps_any(run, locks.given_to_mic)) return false;
    // An utterance pin inside the run must agree with the person's own link. With a run from 4000
    // to 8000 and a pin at 5000 on track 2, the run counts for this person only if they are held
    // on track 2.
    for (const auto& pin : locks.pins) {
      if (pin.kind != RefinePin::kUtterancePin || pin.sample < run.start || pin.sample >= run.end) continue;
      if (!contains(held.by_person, {p, pin.track})) return false;
    }
    return true;
  };
  const auto unheld = unheld_links(report, held);
  // True when somebody else is linked to the same track, by a held or an unheld link. Such a track
  // gives this person no voiceprint.
  auto given_elsewhere = [&](const PersonId& p, TrackId t) {
    auto other = [&](const PersonTrack& x) { return x.second == t && x.first != p; };
    return std::any_of(held.by_person.begin(), held.by_person.end(), other) ||
           std::any_of(unheld.begin(), unheld.end(), other);
  };

  std::vector<SettleCandidate> candidates;
  std::set<PersonId> voiceless;
  std::set<PersonTrack> voiced;
  for (const auto& [person, track] : held.by_person) {
    // The link refers to a track of the report, while the book has its own arrangement after the
    // refine. The start samples carry the person's usable runs from one to the other.
    std::set<uint64_t> starts;
    if (const TrackEvidence* t = evidence_of(report, track))
      for (const auto& run : t->runs)
        if (usable(person, run.first)) starts.insert(run.first.start);
    std::optional<TrackId> best;
    uint64_t best_ms = 0;
    // The refined track with most of those milliseconds wins: two runs of 2000 ms in track 4 beat
    // one of 3000 ms in track 1. A track with none of them cannot win, so `best` may stay empty.
    for (const auto& [refined, _] : voices) {
      uint64_t ms = 0;
      for (size_t p : by_track.at(refined))
        if (starts.count(book.runs[p].start)) ms += run_ms(book.runs[p]);
      if (ms > 0 && ms >= best_ms) best = refined, best_ms = ms;  // ascending: a tie goes to the higher
    }
    if (best && !given_elsewhere(person, *best)) {
      // Two linked tracks of one person can end up in the same refined track. The second is
      // skipped, so the same speech is not offered twice.
      if (!voiced.insert({person, *best}).second) continue;
      // Takes every usable run of the refined track, including runs the refine moved in from
      // elsewhere, and not just those counted above.
      std::vector<size_t> own;
      for (size_t p : by_track.at(*best))
        if (usable(person, book.runs[p])) own.push_back(p);
      SettleCandidate cand{person, std::nullopt, 0};
      if (auto v = voice_over(book, own, c.tuning)) cand.embedding = v->embedding, cand.clean_ms = v->clean_ms;
      candidates.push_back(std::move(cand));
    } else if (voiceless.insert(person).second) {
      candidates.push_back(SettleCandidate{person, std::nullopt, 0});
    }
  }
  auto settled =
      settle_provisional_prints(*prints.store, c.meeting_id, candidates, *c.space, c.tuning, prints.at_unix_ms);
  if (!settled)
    log::warn(kTarget, "a provisional voiceprint could not be finished", {{"error", settled.error().to_string()}});
}

}  // namespace

SettleLocks SettleLocks::of(std::span<const meeting::Utterance> utterances) {
  return {refine_locks(utterances), speaker::given_to_mic(utterances)};
}

std::vector<std::tuple<SpeechRun, Embedding, TrackId>> arrival_order(const SpeakerReport& report) {
  std::vector<std::tuple<SpeechRun, Embedding, TrackId>> out;
  for (const auto& t : report.tracks)
    for (const auto& [run, embedding] : t.runs) out.emplace_back(run, embedding, t.track);
  // The sort is stable, so runs with equal starts keep the report's order and the same report
  // gives the same book.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a).start < std::get<0>(b).start; });
  return out;
}

// Turns people's links into pins that gather all runs of one person or one name on a single track.
// Named tracks come first, then held links, then the unheld ones with a check on short runs.
std::vector<RefinePin> person_pins(const SpeakerReport& report, const HeldTracks& held,
                                   std::span<const MatchingPerson> people, const SpeakerTuning& tuning) {
  const auto unheld = unheld_links(report, held);
  std::map<PersonId, TrackId> person_track;
  // `emplace` keeps the first entry, so held links win over unheld ones. A person held on tracks 3
  // and 5 maps to 3, and the runs of track 5 are then pinned to 3 as well.
  for (const auto& [p, t] : held.by_person) person_track.emplace(p, t);
  for (const auto& [p, t] : unheld) person_track.emplace(p, t);

  std::vector<RefinePin> pins;
  for (const auto& [name, track] : held.by_name) {
    // A name shown for a person who has a track sends its runs there. Otherwise they go to the
    // first track with that name; the entry matches itself at the latest, so `target` is set
    // before it is used.
    std::optional<TrackId> target;
    for (const auto& [shown, person] : held.person_names)
      if (shown == name && person_track.count(person)) {
        target = person_track.at(person);
        break;
      }
    if (!target)
      for (const auto& [other, t] : held.by_name)
        if (other == name) {
          target = t;
          break;
        }
    pin_runs(pins, report, track, *target);
  }
  for (const auto& [person, track] : held.by_person) pin_runs(pins, report, track, person_track.at(person));
  for (const auto& [person, track] : unheld)
    pin_runs(pins, report, track, person_track.at(person), [&](const EmbeddedRun& run) {
      // A long run follows its track's link. A shorter one is pinned only if its own embedding
      // identifies the same person, so a stray short run is left for the refine to place.
      if (run_ms(run.first) >= tuning.short_run_ms) return true;
      // `min_decision_ms` stands in for the run's real length, so the decision is made as if there
      // were just that much speech.
      auto d = decide_scored(tuning, people, run.second, tuning.min_decision_ms);
      return d.kind == SpeakerDecision::Kind::Identified && d.person == person;
    });
  return pins;
}

TrackBook refine_book(const SpeakerReport& report, std::span<const RefinePin> locks, const HeldTracks& held,
                      std::span<const MatchingPerson> people, const SpeakerTuning& tuning) {
  std::vector<std::tuple<Embedding, SpeechRun, TrackId>> assignment;
  // `arrival_order` returns copies, so moving the embeddings out of them leaves the report intact.
  // `settle` still needs it for the trace and the provisional prints.
  for (auto& [run, embedding, track] : arrival_order(report)) assignment.emplace_back(std::move(embedding), run, track);
  TrackBook book = TrackBook::from_assignment(std::move(assignment), tuning.join_score);
  // The pins must all be in the list before `refine`, which is the one call that gets them.
  std::vector<RefinePin> pins(locks.begin(), locks.end());
  for (auto& p : person_pins(report, held, people, tuning)) pins.push_back(p);
  book.refine(tuning, pins);
  return book;
}

std::vector<EstablishedVoice> established_voices(const TrackBook& book) {
  std::vector<EstablishedVoice> out;
  for (const auto& [track, _] : runs_by_track(book)) {
    // Runs that found no track share one id but not one voice, so they are not an established
    // speaker. Only tracks that still hold runs are visited.
    if (track == kUnplacedTrack) continue;
    if (const Track* t = book.track(track)) out.push_back({meeting::system_speaker_id(track), t->centroid});
  }
  return out;
}

void write_speaker_row(const FlushContext& context, SpanPublisher& publisher, bool system, TrackId track,
                       const SpeakerDecision& decision, const Embedding& voice, const std::string& space,
                       uint64_t clean_ms) {
  auto row = assignment_of(context.meeting_id, system, track, decision, context.people);
  row.voiceprint = meeting::VoiceCandidate{voice, space, clean_ms};
  // On failure nothing is published, so the bus does not announce a row that the store did not
  // take.
  if (auto written = context.store->insert_speakers_carrying({row}, carry_human_fields); !written) {
    log::error(kTarget, "a speaker row could not be written", {{"error", written.error().to_string()}});
    return;
  }
  // The row built here lacks the fields a person set, so they are carried over from the stored row
  // before publishing. If the read fails, the row is published as built.
  if (auto stored = context.store->speakers(context.meeting_id))
    for (const auto& s : *stored)
      if (s.local_id == row.local_id) carry_human_fields(s, row);
  publisher.speaker_row(row);
}

std::vector<EstablishedVoice> settle(meeting::MeetingStore& store, const FlushContext& context,
                                     SpanPublisher& publisher, const SpeakerReport& report, const SettleLocks& locks,
                                     const std::optional<SpeakerTraceWriter>& trace,
                                     std::vector<meeting::UtteranceId> freed, std::optional<ProvisionalPrints> prints) {
  const SpeakerTuning& tuning = context.tuning;
  // Keeps pointers into `report`, so they are valid only while the report is. With equal starts
  // the first run is kept.
  std::map<uint64_t, const Embedding*> run_map;
  for (const auto& t : report.tracks)
    for (const auto& [run, embedding] : t.runs) run_map.emplace(run.start, &embedding);

  std::vector<meeting::SpeakerAssignment> rows;
  // An empty list could mean no speakers or a failed read, and this flag keeps them apart. After a
  // failed read the refine goes on without links, but the provisional prints are skipped.
  bool rows_read = true;
  if (auto stored = context.store->speakers(context.meeting_id)) {
    rows = std::move(*stored);
  } else {
    rows_read = false;
    log::warn(
        kTarget,
        "the speaker rows could not be read; no person's link holds the refine and provisional voiceprints stay as they are",
        {{"error", stored.error().to_string()}});
  }
  const HeldTracks held = HeldTracks::of(rows);
  const TrackBook book = refine_book(report, locks.pins, held, context.people, tuning);
  const auto by_track = runs_by_track(book);

  // Not every track gets an entry, as the voiceprint rule can give nothing. Such a track still has
  // its spans flushed below, but without a voiceprint, and no speaker row is written for it here.
  std::map<TrackId, TrackVoice> voices;
  for (const auto& [track, _] : by_track)
    if (track != kUnplacedTrack)
      if (auto v = book.voiceprint(track, tuning)) voices.emplace(track, std::move(*v));

  std::vector<SpanUpdate> spans;
  for (const auto& [track, positions] : by_track) {
    const Track* t = book.track(track);
    SpeakerDecision decision = SpeakerDecision::nobody();
    // One decision per track, from its centroid, is shared by all of its runs. Unplaced runs keep
    // `nobody`.
    if (track != kUnplacedTrack && t) decision = decide_scored(tuning, context.people, t->centroid, t->clean_ms);
    auto voice = voices.find(track);
    for (size_t p : positions) {
      const SpeechRun& run = book.runs[p];
      if (trace) {
        TraceRun line;
        line.system = report.system;
        line.run = run;
        line.clean_ms = t ? t->clean_ms : 0;
        line.chosen = line.shown = track;
        line.threshold = tuning.merge_score;
        line.decision = decision;
        line.phase = "refine";
        // Scores this run's own embedding against every track, so the trace shows how close the
        // alternatives were and not just the final choice.
        if (auto own = run_map.find(run.start); own != run_map.end())
          for (const auto& other : book.tracks)
            line.per_track.emplace_back(other.id, cosine(*own->second, other.centroid));
        trace->record_run(line, context.people);
      }
      SpanUpdate s;
      if (voice != voices.end()) s.voiceprint = voice->second.embedding, s.voiceprint_clean_ms = voice->second.clean_ms;
      s.decision = decision;
      s.start = run.start;
      s.end = run.end;
      s.track = track;
      s.system = report.system;
      spans.push_back(std::move(s));
    }
  }

  // The flush has to come before the continuity pass, which joins and cuts the rows as this step
  // leaves them. A report with a failure passes false as the fourth argument.
  flush_spans(context, publisher, spans, !report.failure.has_value(), true, std::move(freed));
  continuity_pass(store, context, publisher, spans);

  // Without a space there is nothing to label a voiceprint with, so both the speaker rows and the
  // provisional prints are skipped.
  if (context.space)
    for (const auto& [track, voice] : voices) {
      const Track* t = book.track(track);
      auto decision = decide_scored(tuning, context.people, t->centroid, t->clean_ms);
      write_speaker_row(context, publisher, true, track, decision, voice.embedding, *context.space, voice.clean_ms);
    }

  if (prints && prints->store && context.space && rows_read)
    finish_provisional_prints(context, *prints, report, held, locks, book, by_track, voices);
  return established_voices(book);
}

}  // namespace dravo::meeting
