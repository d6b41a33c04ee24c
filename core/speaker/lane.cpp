/*
 * Turns one track's audio into speaker notices and a final report. `run_speaker_lane` loads the
 * models and feeds chunks to a `Lane`, which buffers them into windows, cuts and embeds the speech
 * runs, joins each to a track and sends notices without waiting. A track's early runs may be sent
 * again once the track is established. `spawn_speaker_worker` runs this on its own thread, while
 * `join_runs` does only the joining and the report, for runs embedded beforehand.
 */
#include "core/speaker/lane.h"

#include <algorithm>
#include <map>

#include "core/base/thread.h"

namespace dravo::speaker {

SpeakerLaneError SpeakerLaneError::from(const SpeakerModelError& e) {
  if (auto* enc = std::get_if<EncoderError>(&e)) return {Kind::EncoderFailed, enc->to_string()};
  // Whatever is not an EncoderError must be a SegmenterError, as std::get throws on any other
  // content.
  return {Kind::SegmenterFailed, std::get<SegmenterError>(e).to_string()};
}

std::string SpeakerLaneError::to_string() const {
  switch (kind) {
    case Kind::EncoderFailed: return "the speaker encoder is unavailable: " + text;
    case Kind::SegmenterFailed: return "the speech segmenter is unavailable: " + text;
    case Kind::Unavailable: return "the speaker lane is unavailable: " + text;
  }
  return text;
}

SpeakerLoader speaker_lane_loader() {
  // Loading happens when the returned function is called, so its cost falls on the calling thread,
  // which is the lane's own in `run_speaker_lane`.
  return []() -> Result<SpeakerModels, SpeakerLaneError> {
    auto models = load_speaker_models();
    if (!models) return Err(SpeakerLaneError::from(models.error()));
    return std::move(*models);
  };
}

Result<std::vector<EmbeddedRun>, std::string> cut_and_embed_window(SpeechSegmenter& segmenter, SpeakerEncoder& encoder,
                                                                   std::span<const float> window, uint64_t window_start,
                                                                   const SpeakerTuning& tuning) {
  auto runs = segmenter.runs(window, window_start);
  if (!runs) return Err(runs.error().to_string());
  // Milliseconds become samples at 16 per millisecond, so a minimum of 500 ms would be 8000
  // samples.
  auto cleaned = clean_runs(std::move(*runs), tuning.min_run_ms * 16, 4800);
  const uint64_t window_end = window_start + window.size();
  std::vector<EmbeddedRun> out;
  for (const auto& r : cleaned) {
    // Overlapped speech gets no embedding. The bounds must be checked before the unsigned
    // subtractions below, which would wrap for a run starting before the window.
    if (r.overlap || r.start < window_start || r.end < window_start || r.start >= r.end || r.end > window_end) continue;
    // Run positions count from the start of the track and the span from the window: with the
    // window at 160000, a run from 168000 to 184000 is subspan(8000, 16000).
    auto e = encoder.embed(window.subspan(r.start - window_start, r.end - r.start));
    // One failed embedding fails the whole window, and the runs already embedded are discarded.
    if (!e) return Err(e.error().to_string());
    out.emplace_back(r, std::move(*e));
  }
  return out;
}

namespace {

SpeakerReport report_of(const LaneBook& lane, bool system, std::optional<std::string> failure) {
  SpeakerReport rep;
  rep.system = system;
  std::map<TrackId, TrackEvidence> by_track;
  // Evidence and run_tracks run in parallel, one entry per joined run; the shorter one sets the
  // limit. The map then orders the report by track id.
  for (size_t i = 0; i < lane.evidence.size() && i < lane.book.run_tracks.size(); ++i) {
    TrackId t = lane.book.run_tracks[i];
    auto& ev = by_track[t];
    ev.track = t;
    ev.runs.push_back(lane.evidence[i]);
  }
  for (auto& [t, ev] : by_track) {
    // A track without a voiceprint is still reported, with its runs and the default voiceprint
    // fields.
    if (auto vp = lane.book.voiceprint(t, lane.tuning)) {
      ev.voiceprint = std::move(vp->embedding);
      ev.voiceprint_clean_ms = vp->clean_ms;
    }
    rep.tracks.push_back(std::move(ev));
  }
  rep.track_count = rep.tracks.size();
  rep.links = lane.links;
  rep.failure = std::move(failure);
  return rep;
}

// How a notified run was linked to a person.
struct Link {
  SpeakerDecision::Kind kind = SpeakerDecision::Kind::Unknown;
  PersonId person;
  static Link of(const SpeakerDecision& d) {
    // An unknown speaker and a decision without a person both become the default link, so they
    // compare equal and cause no repeated notice.
    if (d.kind == SpeakerDecision::Kind::Unknown || !d.person) return {};
    return {d.kind, *d.person};
  }
  bool operator==(const Link&) const = default;
};

// What was last announced for a run, with the scores and range needed to send it again under
// another track or person.
struct PublishedRun {
  Link link;
  TrackBook::Scores scores;
  SpeechRun run;
  TrackId shown = kUnplacedTrack;
};

class Lane {
 public:
  // `window_` is at least 1, because a size of 0 would keep the loop in `take` from ever ending.
  // It reads `models_`, which must therefore stay declared before it.
  Lane(bool system, rt::Sender<SpanUpdate> updates, SpeakerModels models, const SpeakerTuning& tuning, People people,
       std::optional<SpeakerTraceWriter> trace)
      : system_(system),
        updates_(std::move(updates)),
        models_(std::move(models)),
        book_(std::move(people), tuning, system),
        trace_(std::move(trace)),
        window_(std::max<size_t>(models_.segmenter->window_samples(), 1)) {}

  // Takes one chunk; false once the lane has ended.
  bool take(LaneChunk chunk) {
    // A chunk can start after the buffered end (a gap), before it (a restart) or exactly at it, in
    // which case it is simply appended.
    const uint64_t s = chunk.start_sample;
    const uint64_t e = buffer_start_ + buffer_.size();
    if (s > e) {
      const uint64_t gap = s - e;
      if (gap > window_) {
        // A long pause: close what is buffered as a shorter window and start over at
        // the chunk instead of segmenting silence.
        if (!buffer_.empty() && !process(buffer_.size())) return false;
        buffer_.clear();
        buffer_start_ = s;
      } else {
        // A short gap is filled with silence to keep buffer positions in step with sample numbers:
        // a buffer ending at 16000 and a chunk at 16800 get 800 zeros.
        buffer_.insert(buffer_.end(), gap, 0.0f);
      }
    } else if (s < e) {
      // The chunk goes back over samples already taken, so the buffer starts over at the chunk and
      // its unprocessed content is dropped.
      buffer_.clear();
      buffer_start_ = s;
    }
    buffer_.insert(buffer_.end(), chunk.samples.begin(), chunk.samples.end());
    // One chunk may complete several windows; what remains waits for the next chunk or for
    // `finish_stream`.
    while (buffer_.size() >= window_)
      if (!process(window_)) return false;
    return true;
  }

  void finish_stream() {
    // The last window may be shorter than the others. The result is not needed, since the stream
    // is over and a model failure is kept in `failure_`.
    if (!buffer_.empty()) process(buffer_.size());
  }

  SpeakerReport report() {
    auto rep = report_of(book_, system_, failure_);
    rep.spans = spans_;
    rep.dropped = dropped_;
    rep.shown_count = shown_count_;
    return rep;
  }

 private:
  bool process(size_t length) {
    // A view into `buffer_`, so the erase below must wait until cutting and embedding are done.
    std::span<const float> window(buffer_.data(), length);
    auto embedded = cut_and_embed_window(*models_.segmenter, *models_.encoder, window, buffer_start_, book_.tuning);
    if (!embedded) {
      failure_ = embedded.error();
      return false;
    }
    // The erase and the new start belong together, or later runs would get wrong sample numbers.
    // Runs already cut carry track positions and are not affected.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
    buffer_start_ += length;
    for (auto& [run, embedding] : *embedded)
      if (!publish(run, std::move(embedding))) return false;
    return true;
  }

  struct Shown {
    Embedding voiceprint;
    uint64_t clean_ms = 0;
  };
  // Gives an empty voiceprint and 0 ms while the track has none.
  Shown voice_of(TrackId t) const {
    auto vp = book_.book.voiceprint(t, book_.tuning);
    if (!vp) return {};
    return {std::move(vp->embedding), vp->clean_ms};
  }

  std::optional<float> score_for(const TrackBook::Scores& scores, TrackId t) const {
    for (const auto& [id, s] : scores)
      if (id == t) return s;
    return std::nullopt;
  }

  void trace(const SpeechRun& run, TrackId chosen, const TrackBook::Scores& scores, TrackId shown,
             const SpeakerDecision& decision, uint64_t clean_ms) {
    if (!trace_) return;
    TraceRun line;
    line.system = system_;
    line.run = run;
    line.clean_ms = clean_ms;
    line.chosen = chosen;
    line.score = score_for(scores, chosen);
    line.threshold = book_.book.threshold;
    line.per_track = scores;
    line.shown = shown;
    line.decision = decision;
    trace_->record_run(line, *book_.people);
  }

  // Hands a notice over without waiting; false when the store writer is gone.
  bool send(SpanUpdate update) {
    auto sent = updates_.try_send(std::move(update));
    if (sent) {
      ++spans_;
      return true;
    }
    // A notice that cannot be queued is counted and the lane goes on; only a closed channel ends
    // it.
    ++dropped_;
    return sent.error().kind != rt::TrySendError<SpanUpdate>::Kind::Closed;
  }

  SpanUpdate update(const SpeechRun& run, TrackId track, Shown voice, SpeakerDecision decision) const {
    SpanUpdate u;
    u.voiceprint = std::move(voice.voiceprint);
    u.voiceprint_clean_ms = voice.clean_ms;
    u.decision = std::move(decision);
    u.start = run.start;
    u.end = run.end;
    u.track = track;
    u.system = system_;
    return u;
  }

  // Joins the run to a track, decides which track to show for it, corrects earlier notices if
  // needed and then sends its own. False means that the channel is closed.
  bool publish(const SpeechRun& run, Embedding embedding) {
    auto joined = join_run(book_, run, std::move(embedding));
    const TrackId t = joined.track;
    const Track* track = book_.book.track(t);
    const uint64_t clean_ms = track ? track->clean_ms : 0;
    const auto& tuning = book_.tuning;
    TrackId shown = kUnplacedTrack;
    bool established = false;
    // A track is shown under its own id on the microphone lane, once it has been shown before,
    // when a person is identified, or after enough clean speech. Until then the run may borrow the
    // previous track.
    if (!system_ || shown_.count(t) || joined.decision.kind == SpeakerDecision::Kind::Identified ||
        clean_ms >= tuning.show_after_ms) {
      shown = t;
      established = true;
    } else if (previous_) {
      auto s = score_for(joined.scores, *previous_);
      // Borrowing requires that this run itself scores well enough against the previous track;
      // otherwise it stays unplaced.
      if (s && static_cast<double>(*s) >= static_cast<double>(tuning.keep_previous_score)) shown = *previous_;
    }
    const Link link = Link::of(joined.decision);
    if (established) {
      if (shown_.insert(t).second) ++shown_count_;
      // Sends earlier runs of this track again if their label or link is out of date. If two runs
      // went out as unplaced and the third establishes the track, both are sent again before the
      // third.
      for (auto& old : published_[t]) {
        if (old.shown == t && old.link == link) continue;
        old.shown = t;
        old.link = link;
        trace(old.run, t, old.scores, t, joined.decision, clean_ms);
        if (!send(update(old.run, t, voice_of(t), joined.decision))) return false;
      }
      // Only an established track becomes the one to borrow, so unplaced or borrowed runs leave it
      // as it was.
      previous_ = t;
    }
    // Traced before sending, so the trace also has runs whose notice is then dropped.
    trace(run, t, joined.scores, shown, joined.decision, clean_ms);
    SpanUpdate notice;
    if (shown == t) {
      notice = update(run, t, voice_of(t), joined.decision);
    } else if (shown == kUnplacedTrack) {
      notice = update(run, kUnplacedTrack, {}, SpeakerDecision::nobody());
    } else {
      const Track* p = book_.book.track(shown);
      // The joined decision is about track `t`, so a borrowed track needs a decision from its own
      // centroid and clean time.
      SpeakerDecision d =
          p ? decide_scored(tuning, *book_.people, p->centroid, p->clean_ms) : SpeakerDecision::nobody();
      notice = update(run, shown, voice_of(shown), std::move(d));
    }
    bool open = send(std::move(notice));
    // Filed under the joined track, not the shown one, so the loop above finds it when `t` is
    // established. Adding it after that loop keeps this run from being sent twice.
    published_[t].push_back({link, std::move(joined.scores), run, shown});
    return open;
  }

  bool system_;
  rt::Sender<SpanUpdate> updates_;
  SpeakerModels models_;
  LaneBook book_;
  std::optional<SpeakerTraceWriter> trace_;
  size_t window_;
  std::vector<float> buffer_;
  // Track position of buffer_[0]; it must move whenever samples leave the front.
  uint64_t buffer_start_ = 0;
  // Established tracks; none is removed, so a track once shown keeps its own id for later runs.
  std::set<TrackId> shown_;
  // Keeps each published run until the lane ends, because any of them may need a corrected notice.
  std::map<TrackId, std::vector<PublishedRun>> published_;
  std::optional<TrackId> previous_;
  uint64_t spans_ = 0, dropped_ = 0, shown_count_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace

// Joins with the same rules as the live lane but sends no notices. With no runs it yields a report
// without tracks that still carries the failure.
SpeakerReport join_runs(bool system, std::vector<EmbeddedRun> runs, People people, const SpeakerTuning& tuning,
                        std::optional<std::string> failure) {
  LaneBook lane(std::move(people), tuning, system);
  for (auto& [run, embedding] : runs) join_run(lane, run, std::move(embedding));
  return report_of(lane, system, std::move(failure));
}

SpeakerReport run_speaker_lane(bool system, rt::Receiver<LaneChunk> audio, rt::Sender<SpanUpdate> updates,
                               SpeakerLaneSpec spec, People people, std::optional<SpeakerTraceWriter> trace) {
  auto models = spec.loader ? spec.loader()
                            : Result<SpeakerModels, SpeakerLaneError>(
                                  Err(SpeakerLaneError{SpeakerLaneError::Kind::Unavailable, "no loader"}));
  if (!models) {
    // The receiver is destroyed in the block below, before the report is built, so the lane does
    // not hold on to audio it will never read.
    auto failed = models.error().to_string();
    { auto dropped = std::move(audio); }
    return join_runs(system, {}, std::move(people), spec.tuning, std::move(failed));
  }
  Lane lane(system, std::move(updates), std::move(*models), spec.tuning, std::move(people), std::move(trace));
  bool open = true;
  while (open) {
    auto chunk = audio.recv_blocking();
    // No chunk means the audio has ended, so the buffered rest is processed. When `take` returns
    // false instead, the rest is left alone, because the models failed or nobody receives the
    // notices.
    if (!chunk) {
      lane.finish_stream();
      break;
    }
    open = lane.take(std::move(*chunk));
  }
  return lane.report();
}

Result<rt::JoinHandle<SpeakerReport>, Error> spawn_speaker_worker(bool system, rt::Receiver<LaneChunk> audio,
                                                                  rt::Sender<SpanUpdate> updates, SpeakerLaneSpec spec,
                                                                  People people,
                                                                  std::optional<SpeakerTraceWriter> trace) {
  std::string name = std::string("dravo-speaker-") + (system ? "system" : "mic");
  // The arguments sit behind a shared pointer so that the lambda can be copied even if they
  // cannot.
  auto shared = std::make_shared<std::tuple<rt::Receiver<LaneChunk>, rt::Sender<SpanUpdate>, SpeakerLaneSpec, People,
                                            std::optional<SpeakerTraceWriter>>>(
      std::move(audio), std::move(updates), std::move(spec), std::move(people), std::move(trace));
  return spawn_thread(std::move(name), [system, shared]() {
    // These names refer to the shared tuple and are moved out of it, so the body can run only
    // once.
    auto& [a, u, s, p, t] = *shared;
    return run_speaker_lane(system, std::move(a), std::move(u), std::move(s), std::move(p), std::move(t));
  });
}

}  // namespace dravo::speaker
