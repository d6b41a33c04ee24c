/*
 * Prepares and applies speaker work for unfinished meetings in three stages. First,
 * prepare_speakers drops stale cache entries, embeds the system spools that have none and reads
 * the saved voices into a SpeakerContext. Then speaker_input chooses for one meeting between no
 * work, the display floor, a refine or waiting, and apply_speakers carries that choice out. Last,
 * voices_step takes the voices the refine returned. The embedding cache is shared by the whole
 * process, so its mutex is held for lookups and stores but never while a model runs.
 */
#include "core/meeting/recovery/recovery_speakers.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/capture/capture.h"
#include "core/capture/thread_priority.h"
#include "core/meeting/spool/spool.h"
#include "core/speaker/attribution.h"
#include "core/speaker/flush.h"

namespace dravo::meeting::recover {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "dravo_core::meeting";

// Recovery has no listener: what the passes publish goes nowhere, counted.
struct QuietBus : speaker::SpanPublisher {
  uint64_t utterances = 0;
  void publish_utterances(const std::vector<Utterance>& changed) override { utterances += changed.size(); }
  void speaker_row(const SpeakerAssignment&) override {}
};

// The system spool file can be examined and is there.
bool has_system_spool(const fs::path& meetings_dir, const std::string& id) {
  // The error_code overload keeps a failed lookup from throwing; such a failure counts as no
  // spool, so the meeting gets no speaker work.
  std::error_code ec;
  return fs::exists(meetings_dir / id / "system.pcm16", ec) && !ec;
}

// The context stays not available, which sends a meeting with a system spool to the display floor.
// The tuning still matters then, because display_floor takes its threshold from it.
SpeakerContext unavailable(speaker::SpeakerTuning config = {}) {
  SpeakerContext c;
  c.config = config;
  return c;
}

}  // namespace

EmbeddingCache& recovery_embeddings() {
  static EmbeddingCache cache;
  return cache;
}

bool capture_active() {
  return capture::MEETING_ACTIVE.load(std::memory_order_acquire) != 0 ||
         capture::DICTATION_ACTIVE.load(std::memory_order_acquire) != 0;
}

// Loads the models once for all ids, so a load failure ends the call before a meeting is looked
// at. After that, a meeting that cannot be read is listed and the loop goes on to the next.
Result<EmbedAllResult, std::string> embed_all(const std::vector<std::string>& ids, const speaker::SpeakerLoader& load,
                                              const fs::path& meetings_dir, const speaker::SpeakerTuning& config,
                                              const CaptureActive& stop) {
  auto models = load();
  if (!models) return Err(models.error().to_string());
  EmbedAllResult out;
  for (const auto& id : ids) {
    auto folder = meeting_dir(meetings_dir, id);
    if (!folder) {
      out.unreadable.emplace_back(id, folder.error().to_string());
      continue;
    }
    const SpoolReader spool = SpoolReader::open(*folder);
    auto total = spool.samples(SpoolTrack::System);
    if (!total) {
      out.unreadable.emplace_back(id, total.error().to_string());
      continue;
    }
    // At least one sample per window: a window of 0 would ask for an empty range and end the
    // reading at once.
    const uint64_t window = std::max<uint64_t>(1, models->segmenter->window_samples());
    PendingEmbeddings pending;
    bool unreadable = false;
    // With 100,000 samples and a window of 48,000 the reads start at 0, 48,000 and 96,000, the
    // last one holding 4,000 samples.
    for (uint64_t start = 0; start < *total;) {
      // A capture that starts mid-meeting wins the processor; this meeting is embedded
      // again from the start by a later pass.
      if (stop && stop()) {
        // Returning here skips the store into the cache, so this meeting's runs are dropped while
        // meetings completed earlier in the loop stay cached.
        out.stopped = true;
        return out;
      }
      auto samples = spool.read_range(SpoolTrack::System, start, std::min(start + window, *total));
      if (!samples) {
        // A spool error discards the runs gathered so far, unlike a model error below, which keeps
        // them.
        out.unreadable.emplace_back(id, samples.error().to_string());
        unreadable = true;
        break;
      }
      // An empty read before the expected end would leave start where it is and loop forever; what
      // was gathered up to here is cached.
      if (samples->empty()) break;
      auto runs = speaker::cut_and_embed_window(*models->segmenter, *models->encoder, *samples, start, config);
      if (!runs) {
        // The runs of earlier windows are cached together with this note, so a later pass refines
        // from them instead of embedding the meeting again.
        pending.note = runs.error();
        break;
      }
      for (auto& r : *runs) pending.runs.push_back(std::move(r));
      // Advances by what was read, not by the window, so a short read leaves no gap.
      start += samples->size();
    }
    if (unreadable) continue;
    auto& cache = recovery_embeddings();
    std::lock_guard lock(cache.mu);
    cache.entries[id] = std::move(pending);
  }
  return out;
}

// Failures here never reach the caller as errors: without usable models the context comes back not
// available, and without saved voices it comes back with an empty list.
SpeakerContext prepare_speakers(const std::vector<MeetingRecord>& listed, MeetingStore& store,
                                const std::function<Result<SpeakerLane, std::string>()>& speaker_lane,
                                const CaptureActive& stop) {
  auto& cache = recovery_embeddings();
  {
    std::lock_guard lock(cache.mu);
    std::erase_if(cache.entries, [&](const auto& e) {
      return std::none_of(listed.begin(), listed.end(), [&](const MeetingRecord& r) { return r.id == e.first; });
    });
  }
  if (!speaker_lane) return unavailable();
  auto lane = speaker_lane();
  if (!lane) {
    log::warn(kTarget, "the speaker lane is unavailable; unfinished meetings get the display floor alone",
              {{"error", lane.error()}});
    return unavailable();
  }
  std::vector<std::string> ids;
  {
    // The lock must end with this block: embed_all takes the same mutex on another thread while
    // this one waits for its result, so holding it would deadlock.
    std::lock_guard lock(cache.mu);
    for (const auto& r : listed)
      if (!cache.entries.count(r.id) && has_system_spool(store.meetings_dir(), r.id)) ids.push_back(r.id);
  }
  SpeakerContext context;
  // When every listed meeting is cached or has no system spool, the models are not loaded at all.
  if (!ids.empty()) {
    auto ran = capture::run_lowered("dravo-recover-speakers", [&] {
      return embed_all(ids, lane->load_models, store.meetings_dir(), lane->config, stop);
    });
    // Two layers can fail: running the lowered thread, and loading the models inside it.
    std::optional<std::string> reason;
    if (!ran) reason = ran.error();
    else if (!*ran) reason = ran->error();
    if (reason) {
      log::warn(kTarget, "the speaker models would not run; unfinished meetings get the display floor alone",
                {{"reason", *reason}});
      return unavailable(lane->config);
    }
    for (const auto& [id, error] : (*ran)->unreadable) {
      log::warn(kTarget,
                "an unfinished meeting's audio could not be read for its speakers; if it is still unfinished it gets "
                "the display floor alone",
                {{"meeting_id", id}, {"error", error}});
      // Marks the meeting for the display floor; with no cache entry it would otherwise be told to
      // wait.
      context.unreadable.insert(id);
    }
  }
  if (lane->speaker_store) {
    auto voices = lane->speaker_store->people_for_matching(lane->space);
    if (voices) context.voices = std::move(*voices);
    else
      log::warn(kTarget, "the saved voices could not be read; recovered meetings name nobody",
                {{"error", voices.error().to_string()}});
  }
  context.available = true;
  context.config = lane->config;
  // The lane is moved last because its store, space and config are read above.
  context.lane = std::move(*lane);
  return context;
}

// The order of the checks decides: no system spool means no work, missing models or an unreadable
// spool mean the floor, a cache entry means a refine. What remains, such as a meeting that
// embed_all stopped before finishing, waits.
SpeakerInput speaker_input(const MeetingRecord& row, MeetingStore& store, const SpeakerContext& context) {
  if (!has_system_spool(store.meetings_dir(), row.id)) return {};
  if (!context.available || context.unreadable.count(row.id)) return {SpeakerInput::Kind::DisplayFloor, {}};
  auto& cache = recovery_embeddings();
  {
    std::lock_guard lock(cache.mu);
    // The embeddings are copied out, so the entry stays cached and the caller needs no lock.
    if (auto at = cache.entries.find(row.id); at != cache.entries.end())
      return {SpeakerInput::Kind::Refine, at->second};
  }
  log::debug(kTarget, "an unfinished meeting waits for its speaker embeddings", {{"meeting_id", row.id}});
  return {SpeakerInput::Kind::Wait, {}};
}

// Works in two steps: collect the unnamed speakers below the threshold, then move their system
// lines to the unplaced track. A failed read changes nothing and returns 0.
uint64_t display_floor(const std::string& meeting_id, MeetingStore& store, const speaker::SpeakerTuning& config) {
  auto set = store.load_set(meeting_id);
  auto rows = set ? store.speakers(meeting_id) : MeetingResult<std::vector<SpeakerAssignment>>(Err(set.error()));
  if (!set || !rows) {
    log::warn(kTarget, "an unfinished meeting's display floor could not be applied",
              {{"meeting_id", meeting_id}, {"error", (set ? rows.error() : set.error()).to_string()}});
    return 0;
  }
  const auto pins = speaker::refine_locks(set->utterances);
  std::set<std::string> floor;
  speaker::UnnamedRows walk(*rows);
  while (const auto* row = walk.next_unnamed_on_track(config.show_after_ms, pins)) floor.insert(row->speaker);

  std::vector<speaker::SpanUpdate> spans;
  // Lines whose attribution is of another kind, such as a corrected one, keep their speaker even
  // when that speaker is floored.
  for (const auto& u : set->utterances)
    if (u.track == SpoolTrack::System && u.attribution.kind == Attribution::Kind::Attributed &&
        floor.count(u.attribution.speaker)) {
      speaker::SpanUpdate s;
      s.start = u.samples.start;
      s.end = u.samples.end;
      s.track = speaker::kUnplacedTrack;
      s.system = true;
      spans.push_back(std::move(s));
    }
  QuietBus bus;
  if (!spans.empty())
    speaker::flush_spans({meeting_id, &store, {}, {}, config, std::nullopt}, bus, spans, false, false, {});
  log::info(kTarget, "an unfinished meeting's speakers got the display floor alone",
            {{"meeting_id", meeting_id}, {"rows", bus.utterances}});
  return bus.utterances;
}

// Only a refine fills the results; for the other kinds, or without a lane, they come back empty.
SpeakerResults apply_speakers(const std::string& meeting_id, const SpeakerInput& input, MeetingStore& store,
                              const SpeakerContext& context, std::vector<UtteranceId> repaired, uint64_t now_unix_ms) {
  SpeakerResults out;
  if (input.kind == SpeakerInput::Kind::DisplayFloor) display_floor(meeting_id, store, context.config);
  if (input.kind != SpeakerInput::Kind::Refine || !context.lane) return out;
  const SpeakerLane& lane = *context.lane;
  auto set = store.load_set(meeting_id);
  if (!set) {
    log::warn(kTarget, "an unfinished meeting's speakers could not be refined; its rows keep their live labels",
              {{"meeting_id", meeting_id}, {"error", set.error().to_string()}});
    return out;
  }
  auto people = std::make_shared<const std::vector<speaker::MatchingPerson>>(context.voices);
  const auto report = speaker::join_runs(true, input.embeddings.runs, people, lane.config, input.embeddings.note);
  QuietBus bus;
  std::optional<ProvisionalPrints> prints;
  // The store is lent as a raw pointer; the lane in the context keeps it alive during the call.
  if (lane.speaker_store) prints = ProvisionalPrints{lane.speaker_store.get(), now_unix_ms};
  out.voices = settle(store, {meeting_id, &store, {}, context.voices, lane.config, lane.space}, bus, report,
                      SettleLocks::of(set->utterances), std::nullopt, std::move(repaired), prints);
  out.runs = input.embeddings.runs.size();
  out.failure = input.embeddings.note;
  log::info(kTarget, "an unfinished meeting's speakers were refined",
            {{"meeting_id", meeting_id}, {"runs", out.runs}, {"speakers", out.voices.size()}});
  // Stays false when the lines cannot be read, so the count then covers the settled voices alone.
  bool microphone = false;
  if (auto all = store.utterances(meeting_id))
    microphone =
        std::any_of(all->begin(), all->end(), [](const Utterance& u) { return u.track == SpoolTrack::Microphone; });
  // Three voices and a microphone line give 4. Without the cap, 255 voices and a microphone would
  // make 256, which wraps to 0 in a uint8_t.
  out.speakers = static_cast<uint8_t>(std::min<size_t>(255, out.voices.size() + (microphone ? 1 : 0)));
  return out;
}

void voices_step(MeetingReport& report, const std::vector<EstablishedVoice>& voices, MeetingStore& store,
                 const SpeakerContext& context, const std::function<bool()>& dictation_busy) {
  if (!context.lane) return;
  const SpeakerLane& lane = *context.lane;
  QuietBus bus;
  // The factory holds its own copy of the loader and does not refer back to the lane.
  SpeakerModelFactory models = [loader = lane.load_models] { return std::optional(loader); };
  const auto named = read_and_name(store, {report.meeting_id, &store, {}, context.voices, lane.config, lane.space}, bus,
                                   voices, models, VoiceWaits::process(dictation_busy));
  // A failed step adds no timing; any other outcome is recorded in the report.
  if (named.outcome == VoiceOutcome::Failed) {
    log::warn(kTarget, "a recovered meeting's voice step could not read it; its rows keep their names",
              {{"meeting_id", report.meeting_id}, {"error", voice_outcome_word(named.outcome)}});
    return;
  }
  report.post_stop_passes.push_back({"voices", named.wall_ms});
}

}  // namespace dravo::meeting::recover
