/*
 * Connects a meeting session to the speaker code, live and after the stop. `Source::open` loads
 * the models and builds a `Lane`; its workers take audio through a `LaneSink` and send span
 * updates into one shared queue, which `LiveSpans` drains and flushes to the store and the bus.
 * Each worker ends by returning a report whose `detail` keeps the full evidence. `Passes::refine`
 * unpacks that evidence to settle the system track, and `Passes::voices` takes the voices that
 * `refine` returned, so it has to run after it.
 */
#include "core/meeting/speakers/session_lane.h"

#include <array>
#include <chrono>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/base/time.h"
#include "core/meeting/speakers/settle.h"
#include "core/meeting/speakers/voices_pass.h"
#include "core/speaker/flush.h"

namespace dravo::meeting {
namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";

// Turns the speaker code's publish calls into session events. Each row is copied into a shared
// const object, so an event stays valid after the caller's vector is gone. The bus is held by
// reference, which is why a publisher is made on the stack for one call and not kept.
class BusPublisher : public speaker::SpanPublisher {
 public:
  explicit BusPublisher(SessionBus& bus) : bus_(bus) {}
  void publish_utterances(const std::vector<Utterance>& changed) override {
    for (const auto& u : changed) bus_.publish({SessionEvent::Utterance{std::make_shared<const Utterance>(u)}});
  }
  void speaker_row(const SpeakerAssignment& row) override {
    bus_.publish({SessionEvent::Speaker{std::make_shared<const SpeakerAssignment>(row)}});
  }

 private:
  SessionBus& bus_;
};

// The fan-out's copies of a track's blocks into its worker's audio channel.
class LaneSink : public ConsumerSink {
 public:
  explicit LaneSink(rt::Sender<speaker::LaneChunk> tx) : tx_(std::move(tx)) {}
  Offer send(const StampedChunk& block) override {
    // The send does not wait: a worker that falls behind shows up as `Full`, while a closed
    // channel shows up as `Gone`, so the caller can tell a busy worker from one that has ended.
    auto sent = tx_.try_send(speaker::LaneChunk{block.samples, block.start_sample});
    if (sent) return Offer::Taken;
    return sent.error().kind == rt::TrySendError<speaker::LaneChunk>::Kind::Closed ? Offer::Gone : Offer::Full;
  }

 private:
  rt::Sender<speaker::LaneChunk> tx_;
};

// The context carries a raw store pointer, so whoever keeps it must also hold the shared store for
// as long.
speaker::FlushContext flush_context(const SessionSpeakerSettings& s, const SpeakerPassContext& c,
                                    std::vector<speaker::MatchingPerson> people) {
  return {c.meeting_id, c.store.get(), c.anchors, std::move(people), s.tuning, s.space};
}

std::vector<speaker::MatchingPerson> read_people(const SessionSpeakerSettings& s) {
  // Having no voice store and failing to read it both give an empty list, so the lane runs either
  // way and names nobody. Only the failed read is logged.
  if (!s.voices) return {};
  auto people = s.voices->people_for_matching(s.space);
  if (!people) {
    log::warn(kTarget, "the saved voices could not be read; the speaker lane will name nobody",
              {{"error", people.error().to_string()}});
    return {};
  }
  return std::move(*people);
}

// The store writer's live flush of the workers' spans.
class LiveSpans : public SpeakerSpanFlush {
 public:
  LiveSpans(rt::Receiver<speaker::SpanUpdate> rx, std::shared_ptr<MeetingStore> store, speaker::FlushContext context)
      : rx_(std::move(rx)), store_(std::move(store)), context_(std::move(context)) {}
  // Returns everything held, including updates left from an earlier call that were not flushed
  // yet, so the count can be above zero even when the queue was empty this time.
  size_t take_waiting() override {
    while (auto s = rx_.try_recv()) taken_.push_back(std::move(*s));
    return taken_.size();
  }
  // Works only on what `take_waiting` moved over. Updates that arrive meanwhile stay in the queue
  // for the next round.
  void flush_taken(SessionBus& bus) override {
    if (taken_.empty()) return;
    BusPublisher publisher(bus);
    speaker::flush_spans(context_, publisher, taken_, false, false, {});
    taken_.clear();
  }

 private:
  rt::Receiver<speaker::SpanUpdate> rx_;
  std::shared_ptr<MeetingStore> store_;  // keeps the context's store alive
  speaker::FlushContext context_;
  std::vector<speaker::SpanUpdate> taken_;
};

SpeakerWorkerReport worker_report(SpoolTrack track, speaker::SpeakerReport r) {
  SpeakerWorkerReport out;
  out.track = track;
  out.unavailable = r.failure;
  out.spans = r.spans;
  out.tracks = r.track_count;
  out.dropped = r.dropped;
  // Counts the evidence entries, which is a separate figure from `track_count` above.
  out.speaker_total = r.tracks.size();
  for (const auto& t : r.tracks) out.speakers.push_back({t.track, t.voiceprint, t.voiceprint_clean_ms});
  // This must stay last, because it moves out the report that the lines above read. `refine` casts
  // `detail` back to exactly this shared pointer to const; storing any other type would make the
  // cast give null and the report would be skipped.
  out.detail = std::make_shared<const speaker::SpeakerReport>(std::move(r));
  return out;
}

// Holds both tracks' models until the workers take them, plus what the workers share: the people
// list, the sender for span updates and the live flush that reads them.
class Lane : public SpeakerLane {
 public:
  Lane(const SessionSpeakerSettings& settings, std::array<speaker::SpeakerModels, 2> models,
       std::vector<speaker::MatchingPerson> people, rt::Sender<speaker::SpanUpdate> spans,
       std::shared_ptr<LiveSpans> live)
      : tuning_(settings.tuning),
        people_(std::make_shared<const std::vector<speaker::MatchingPerson>>(std::move(people))),
        spans_(std::move(spans)),
        live_(std::move(live)) {
    // Each set of models sits in a shared optional, so the loader built in `spawn_worker` can move
    // it out and leave the slot visibly empty.
    for (size_t i = 0; i < 2; ++i)
      models_[i] = std::make_shared<std::optional<speaker::SpeakerModels>>(std::move(models[i]));
  }

  size_t people() const override { return people_->size(); }

  Result<SpeakerWorker, Error> spawn_worker(SpoolTrack track, std::optional<TraceFile> trace) override {
    const bool system = track == SpoolTrack::System;
    // Slot 0 is the microphone and slot 1 the system track. Both sets come from the same loader,
    // so only this index ties a set to its track.
    auto held = models_[system ? 1 : 0];
    // The loader hands the models over once. The first call empties the slot, and a second worker
    // for the same track would get the `Unavailable` error instead of moved-from models.
    speaker::SpeakerLaneSpec spec{[held]() -> Result<speaker::SpeakerModels, speaker::SpeakerLaneError> {
                                    if (!*held)
                                      return Err(speaker::SpeakerLaneError{speaker::SpeakerLaneError::Kind::Unavailable,
                                                                           "the track's models were taken"});
                                    auto m = std::move(**held);
                                    held->reset();
                                    return m;
                                  },
                                  tuning_};
    // Audio gets a channel per worker, while `spans_` is copied into each thread, so both tracks
    // feed one update queue. The `system` flag passed to the lane tells their spans apart.
    auto [tx, rx] = rt::channel<speaker::LaneChunk>(speaker::kLaneChannelCapacity);
    std::optional<speaker::SpeakerTraceWriter> writer;
    if (trace) writer.emplace(*trace);
    auto thread = spawn_thread(
        system ? "dravo-speaker-sys" : "dravo-speaker-mic",
        [system, track, rx = std::move(rx), updates = spans_, spec = std::move(spec), people = people_,
         writer = std::move(writer)]() mutable {
          return worker_report(
              track, speaker::run_speaker_lane(system, std::move(rx), updates, std::move(spec), people, writer));
        });
    // On failure no sink is returned, so the session has nothing to send this track's audio to.
    if (!thread) return Err(thread.error());
    return SpeakerWorker{std::move(*thread), std::make_unique<LaneSink>(std::move(tx))};
  }

  std::shared_ptr<SpeakerSpanFlush> span_flush() override { return live_; }

 private:
  speaker::SpeakerTuning tuning_;
  std::shared_ptr<const std::vector<speaker::MatchingPerson>> people_;
  rt::Sender<speaker::SpanUpdate> spans_;
  std::shared_ptr<LiveSpans> live_;
  std::array<std::shared_ptr<std::optional<speaker::SpeakerModels>>, 2> models_;
};

class Source : public SpeakerLaneSource {
 public:
  explicit Source(SessionSpeakerSettings s) : s_(std::move(s)) {}
  Result<std::unique_ptr<SpeakerLane>, std::string> open(const SpeakerPassContext& context) override {
    if (!s_.loader) return Err(std::string("the speaker lane is unavailable: no speaker models"));
    std::array<speaker::SpeakerModels, 2> models;
    // Both loads must succeed before anything else is built. If the second fails, the first set is
    // dropped with the array and the caller gets the error text, so there is no lane for just one
    // track.
    for (auto& m : models) {
      auto loaded = s_.loader();
      if (!loaded) return Err(loaded.error().to_string());
      m = std::move(*loaded);
    }
    auto people = read_people(s_);
    auto [tx, rx] = rt::channel<speaker::SpanUpdate>(kSpeakerSpanQueue);
    // `people` is copied into the flush context here and moved into the lane just below, so this
    // line has to come before that move.
    auto live = std::make_shared<LiveSpans>(std::move(rx), context.store, flush_context(s_, context, people));
    return std::unique_ptr<SpeakerLane>(
        std::make_unique<Lane>(s_, std::move(models), std::move(people), std::move(tx), std::move(live)));
  }

 private:
  SessionSpeakerSettings s_;
};

class Passes : public SpeakerPasses {
 public:
  explicit Passes(SessionSpeakerSettings s) : s_(std::move(s)) {}

  RefineResult refine(const SpeakerPassContext& context, const std::vector<SpeakerWorkerReport>& reports) override {
    RefineResult out;
    const auto fc = flush_context(s_, context, read_people(s_));
    BusPublisher publisher(*context.bus);
    std::vector<Utterance> utterances;
    if (auto all = context.store->utterances(context.meeting_id)) utterances = std::move(*all);
    // The locks come from the rows as they stand before `settle` writes, so they reflect the
    // stored state and not the refine's own output. If the read failed, the list is empty and so
    // are the locks.
    const auto locks = SettleLocks::of(utterances);
    std::optional<speaker::SpeakerTraceWriter> writer;
    if (context.speaker_trace) writer.emplace(*context.speaker_trace);
    std::optional<ProvisionalPrints> prints;
    if (s_.voices) prints = ProvisionalPrints{s_.voices.get(), unix_ms_now()};
    std::vector<EstablishedVoice> voices;
    for (const auto& r : reports) {
      if (r.track != SpoolTrack::System) continue;
      // The pointer form of `any_cast` gives null instead of throwing, so a report with an empty
      // or different `detail` is skipped. If no system report qualifies, `ran` stays false.
      const auto* detail = std::any_cast<std::shared_ptr<const speaker::SpeakerReport>>(&r.detail);
      if (!detail || !*detail) continue;
      voices = settle(*context.store, fc, publisher, **detail, locks, writer, {}, prints);
      out.settled += voices.size();
      out.ran = true;
    }
    // The microphone is not refined: its rows are written straight from the worker's speakers with
    // the decision `nobody`. The `break` keeps it to the first microphone report.
    for (const auto& r : reports) {
      if (r.track != SpoolTrack::Microphone) continue;
      for (const auto& v : r.speakers)
        write_speaker_row(fc, publisher, false, v.local, speaker::SpeakerDecision::nobody(), v.embedding, s_.space,
                          v.clean_ms);
      out.settled += r.speaker_total;
      break;
    }
    out.voices = std::move(voices);
    return out;
  }

  uint64_t voices(const SpeakerPassContext& context, const RefineResult& refine, bool) override {
    std::vector<EstablishedVoice> voices;
    // Relies on `refine` having stored exactly this vector type. Otherwise the list is empty and
    // the naming step still runs, with no voices from the refine.
    if (const auto* v = std::any_cast<std::vector<EstablishedVoice>>(&refine.voices)) voices = *v;
    BusPublisher publisher(*context.bus);
    // A missing loader is reported as `nullopt`, so the receiver can tell that there are no models
    // without calling an empty function.
    SpeakerModelFactory models = [loader = s_.loader]() -> std::optional<speaker::SpeakerLoader> {
      if (!loader) return std::nullopt;
      return loader;
    };
    auto named = read_and_name(*context.store, flush_context(s_, context, read_people(s_)), publisher, voices, models,
                               VoiceWaits::process(s_.busy));
    return named.wall_ms;
  }

 private:
  SessionSpeakerSettings s_;
};

}  // namespace

std::shared_ptr<SpeakerLaneSource> speaker_lane_source(SessionSpeakerSettings settings) {
  return std::make_shared<Source>(std::move(settings));
}

std::shared_ptr<SpeakerPasses> speaker_passes(SessionSpeakerSettings settings) {
  return std::make_shared<Passes>(std::move(settings));
}

}  // namespace dravo::meeting
