/*
 * Finishes meetings still stored as Recording or Sealed and reports on them. recover_unfinished
 * lists them, asks the gate, claims the engine and restores missing text; finish_meeting then
 * applies speakers, compresses the spool and writes the final row, one meeting at a time. A
 * meeting that cannot be finished is left out of the reports and does not stop the others.
 * RECOVERY_RUNNING admits one pass at a time. The engine lease goes back before the finishing, the
 * meeting mark after it, and voices are handled last.
 */
#include "core/meeting/recovery/recovery.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "core/base/log.h"
#include "core/base/time.h"
#include "core/meeting/session/session_seal.h"
#include "core/meeting/session/session_start.h"
#include "core/meeting/spool/compress.h"
#include "core/pipeline_runner/reports/machine_facts.h"

namespace dravo::meeting::recover {
namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";
constexpr std::string_view kNotFinished = "an unfinished meeting could not be finished; the next idle tick tries again";

// Sealed counts too: such a row still lacks the complete or interrupted state that final_row gives
// it.
bool unfinished(const MeetingRecord& r) {
  return r.state.kind == MeetingState::Kind::Recording || r.state.kind == MeetingState::Kind::Sealed;
}

// A store error is logged and reads as an empty list, so the caller goes on as if nothing were
// unfinished.
std::vector<MeetingRecord> listed_or_none(MeetingStore& store) {
  auto listed = list_unfinished(store);
  if (listed) return std::move(*listed);
  log::warn(kTarget, "the unfinished meetings could not be listed", {{"error", listed.error().to_string()}});
  return {};
}

// Clears the single-flight flag however the pass ends.
struct RunningFlag {
  // Create the object only after winning the exchange in recover_unfinished: a pass that lost
  // would clear the winner's flag.
  ~RunningFlag() { RECOVERY_RUNNING.store(false, std::memory_order_release); }
};

Refusal refusal_of(StartRefusal r) {
  switch (r) {
    case StartRefusal::RemovingData: return Refusal::Wiping;
    case StartRefusal::MeetingActive: return Refusal::AnotherMeeting;
    case StartRefusal::DictationActive: return Refusal::DictationInFlight;
    case StartRefusal::TranscriptionBusy: return Refusal::AsrBusy;
  }
  return Refusal::AsrBusy;
}

// Calling an empty std::function throws, so a missing gate counts as no refusal.
std::optional<Refusal> gated(const RecoveryInputs& in) { return in.gate ? in.gate() : std::nullopt; }

// The repair of every planned meeting, with the dictation engine unloaded first.
std::map<std::string, std::vector<UtteranceId>> repair_texts(const RecoveryInputs& in,
                                                             const std::vector<TextRepairPlan>& plans) {
  std::map<std::string, std::vector<UtteranceId>> repaired;
  in.asr->generation().fetch_add(1, std::memory_order_acq_rel);
  {
    // The inner block ends the hold on the engine state before the meeting model loads.
    auto state = in.asr->lock_state();
    (void)asr::unload_locked(*state, asr::UnloadReason::Released);
  }
  auto model = (*in.meeting_model)();
  if (!model) {
    log::warn(kTarget, "the meeting model would not load; unfinished meetings are finished without their missing text",
              {{"detail", model.error()}});
    return repaired;
  }
  // A failed plan is logged and the rest go on; the map then has no entry for that meeting.
  for (const auto& plan : plans) {
    auto changed = restore_missing_text(*in.store, plan, **model, *in.normalize);
    if (changed) {
      repaired[plan.row.id] = std::move(*changed);
    } else {
      log::warn(kTarget, "an unfinished meeting's missing text could not be stored",
                {{"meeting_id", plan.row.id}, {"error", changed.error().to_string()}});
    }
  }
  return repaired;
}

// The final state decides between interrupted and completed. The completion reason comes from the
// row as read, with Stopped when it holds none.
MeetingOutcome outcome_of(const MeetingRecord& read, const FinalRow& final) {
  if (final.state.kind == MeetingState::Kind::Interrupted) return {MeetingOutcome::Interrupted{final.state.reason}};
  CompletionReason reason = CompletionReason::Stopped;
  if (const auto* r = std::get_if<CompletionReason>(&read.state.ends)) reason = *r;
  return {MeetingOutcome::Completed{reason}};
}

// The voices travel beside the report because they are used only after the meeting mark is
// released.
struct Finished {
  MeetingReport report;
  std::vector<EstablishedVoice> voices;
};

// Returns none when the meeting has to wait, is gone or already finished, or when a step failed.
// The seal is the last store write, so a return ahead of it leaves an unfinished row for a later
// pass.
std::optional<Finished> finish_meeting(const MeetingRecord& listed,
                                       std::map<std::string, std::vector<UtteranceId>>& repaired,
                                       const SpeakerContext& speakers, MeetingStore& store, uint64_t now) {
  const std::string& id = listed.id;
  std::vector<UtteranceId> texts;
  if (auto at = repaired.find(id); at != repaired.end()) {
    texts = std::move(at->second);
    repaired.erase(at);
  }
  const SpeakerInput input = speaker_input(listed, store, speakers);
  if (input.kind == SpeakerInput::Kind::Wait) return std::nullopt;

  // For meetings that need no further pass. The failure returns skip it, so the cached entry
  // outlives them.
  auto forget_embeddings = [&] {
    auto& cache = recovery_embeddings();
    std::lock_guard lock(cache.mu);
    cache.entries.erase(id);
  };
  // listed may be old by now: the row is read again, and one deleted or finished meanwhile is
  // dropped without a warning.
  auto read = store.meeting(id);
  if (!read) {
    log::warn(kTarget, kNotFinished, {{"meeting_id", id}, {"error", read.error().to_string()}});
    return std::nullopt;
  }
  if (!*read || !unfinished(**read)) {
    forget_embeddings();
    return std::nullopt;
  }
  const MeetingRecord row = **read;
  auto folder = meeting_dir(store.meetings_dir(), id);
  if (!folder) {
    log::warn(kTarget, kNotFinished, {{"meeting_id", id}, {"error", folder.error().to_string()}});
    return std::nullopt;
  }
  const SpoolReader spool = SpoolReader::open(*folder);

  const SpeakerResults speaker_results = apply_speakers(id, input, store, speakers, std::move(texts), now);
  const std::vector<AudioTrackRef> at_rest = compress_spool(*folder, spool.manifest(), {});

  // Gaps and utterances are read ahead of the seal, so a failed read leaves the row unfinished
  // rather than finished without a report.
  auto gaps = store.gaps(id);
  if (!gaps) {
    log::warn(kTarget, kNotFinished, {{"meeting_id", id}, {"error", gaps.error().to_string()}});
    return std::nullopt;
  }
  auto utterances = store.utterances(id);
  if (!utterances) {
    log::warn(kTarget, kNotFinished, {{"meeting_id", id}, {"error", utterances.error().to_string()}});
    return std::nullopt;
  }
  const FinalRow final = final_row(row, at_rest, *gaps);
  if (auto sealed = seal_row(store, id, at_rest, final.duration_ms, final.ended_at_unix_ms, final.state); !sealed) {
    log::warn(kTarget, kNotFinished, {{"meeting_id", id}, {"error", sealed.error().to_string()}});
    return std::nullopt;
  }

  Finished out;
  MeetingReport& r = out.report;
  r.meeting_id = id;
  r.started_at_unix_ms = row.started_at_unix_ms;
  r.ended_at_unix_ms = final.ended_at_unix_ms;
  r.duration_ms = final.duration_ms;
  // Unsigned subtraction would wrap if the end lay before the start, so both differences stop at
  // 0. Start 1,000, end 61,000 and duration 45,000 give a span of 60,000 and 15,000 ms paused.
  const uint64_t span =
      final.ended_at_unix_ms > row.started_at_unix_ms ? final.ended_at_unix_ms - row.started_at_unix_ms : 0;
  r.paused_ms = span > final.duration_ms ? span - final.duration_ms : 0;
  r.outcomes.push_back(outcome_of(row, final));
  r.tracks = at_rest;
  // Capped, as 256 cast to 8 bits would read 0.
  r.track_count = static_cast<uint8_t>(std::min<size_t>(at_rest.size(), 255));
  r.utterance_count = utterances->size();
  r.gap_count = gaps->size();
  r.speaker_count = speaker_results.speakers;
  // Without a run or a failure the field stays unset.
  if (speaker_results.runs > 0 || speaker_results.failure)
    r.speaker_lane = SpeakerLaneRecord{speaker_results.failure, speaker_results.runs, 0, !speaker_results.failure};
  r.machine = pipeline_runner::detect_machine_info("linux");
  out.voices = speaker_results.voices;
  forget_embeddings();
  return out;
}

}  // namespace

std::atomic<bool> RECOVERY_RUNNING{false};

std::string_view refusal_name(Refusal refusal) {
  switch (refusal) {
    case Refusal::Wiping: return "Wiping";
    case Refusal::AnotherMeeting: return "AnotherMeeting";
    case Refusal::DictationInFlight: return "DictationInFlight";
    case Refusal::AsrBusy: return "AsrBusy";
  }
  return "AsrBusy";
}

// Sixteen samples make a millisecond, hence the shifts by 4. For a Recording row, one track of
// 160,000 samples with a pause from 32,000 to 64,000 ends 10,000 ms after the start and lasts
// 8,000 ms. The end comes from the longest track with pauses counted in, the duration from the
// track with the most unpaused samples.
FinalRow final_row(const MeetingRecord& row, const std::vector<AudioTrackRef>& at_rest,
                   const std::vector<GapEvent>& gaps) {
  uint64_t longest = 0, active = 0;
  for (const auto& t : at_rest) {
    longest = std::max(longest, t.samples);
    uint64_t paused = 0;
    for (const auto& g : gaps)
      if (g.kind == GapKind::Paused && g.track == t.track) {
        // A pause reaching past the track's end is cut there, and one starting beyond it adds
        // nothing; the comparison keeps the subtraction from wrapping.
        const uint64_t end = std::min(g.range.end, t.samples);
        if (end > g.range.start) paused += end - g.range.start;
      }
    active = std::max(active, t.samples > paused ? t.samples - paused : 0);
  }
  FinalRow computed{MeetingState::interrupted(InterruptReason{}), row.started_at_unix_ms + (longest >> 4), active >> 4};
  // A Recording row is done here: interrupted with the default reason, its times taken from the
  // audio.
  if (row.state.kind != MeetingState::Kind::Sealed) return computed;
  if (const auto* reason = std::get_if<InterruptReason>(&row.state.ends))
    computed.state = MeetingState::interrupted(*reason);
  else computed.state = MeetingState::complete();
  // End and duration are taken from the row as a pair; a sealed row without an end time keeps the
  // values computed from the audio.
  if (row.ended_at_unix_ms) {
    computed.ended_at_unix_ms = *row.ended_at_unix_ms;
    computed.duration_ms = row.duration_ms;
  }
  return computed;
}

MeetingResult<std::vector<MeetingRecord>> list_unfinished(MeetingStore& store) {
  auto all = store.list_decodable_meetings();
  if (!all) return Err(std::move(all.error()));
  std::vector<MeetingRecord> out;
  for (auto& r : *all)
    if (unfinished(r)) out.push_back(std::move(r));
  return out;
}

// An empty list covers nothing to finish, a failed listing and another pass already running; a
// Refusal means that the gate or the start check said no.
Result<std::vector<MeetingReport>, Refusal> recover_unfinished(RecoveryInputs in) {
  MeetingStore& store = *in.store;
  auto listed = listed_or_none(store);
  if (listed.empty()) return std::vector<MeetingReport>{};
  bool idle = false;
  if (!RECOVERY_RUNNING.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
    log::debug(kTarget, "a recovery pass is already running");
    return std::vector<MeetingReport>{};
  }
  RunningFlag running;
  if (auto r = gated(in)) return Err(*r);

  SpeakerContext speakers = prepare_speakers(listed, store, in.speaker_lane, capture_active);

  // Asked a second time, as the answer may have changed while the speakers were prepared.
  if (auto r = gated(in)) return Err(*r);
  // The meeting mark, then no dictation, then the engine claim: held until released
  // below or until the pass ends, however it ends.
  auto claim = check_start(std::nullopt, in.dictation_busy, *in.asr);
  if (!claim) return Err(refusal_of(claim.error()));

  // Listed again under the claim, since rows may have changed after the first listing.
  listed = listed_or_none(store);
  std::map<std::string, std::vector<UtteranceId>> repaired;
  if (in.meeting_model) {
    // Plans are collected first, so the dictation engine is unloaded and the model loaded only
    // when some meeting has text to restore.
    std::vector<TextRepairPlan> plans;
    for (const auto& row : listed)
      if (auto plan = plan_missing_text(store, row)) plans.push_back(std::move(*plan));
    if (!plans.empty()) repaired = repair_texts(in, plans);
  }
  // The text repair is over, so the engine goes back early; the meeting mark stays held until the
  // rows are finished.
  claim->release_lease();

  // One reading of the clock serves the whole pass.
  const uint64_t now = in.now_unix_ms ? in.now_unix_ms() : unix_ms_now();
  std::vector<Finished> finished;
  for (const auto& row : listed)
    if (auto done = finish_meeting(row, repaired, speakers, store, now)) finished.push_back(std::move(*done));
  log::info(kTarget, "unfinished meetings were finished", {{"meetings", finished.size()}});
  claim->release_meeting_mark();

  std::vector<MeetingReport> reports;
  for (auto& f : finished) {
    // Works on meetings whose rows are already sealed, with the mark released; it gets the
    // dictation check passed in.
    if (!f.voices.empty()) voices_step(f.report, f.voices, store, speakers, in.dictation_busy);
    reports.push_back(std::move(f.report));
  }
  return reports;
}

}  // namespace dravo::meeting::recover
