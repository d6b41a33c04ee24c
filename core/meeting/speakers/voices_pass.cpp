#include "core/meeting/speakers/voices_pass.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <variant>

#include "core/base/log.h"
#include "core/capture/capture.h"
#include "core/capture/thread_priority.h"
#include "core/meeting/speakers/post_stop.h"
#include "core/meeting_records/revision.h"

namespace dravo::meeting {
using namespace speaker;

namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";
constexpr uint64_t kSamplesPerMs = 16;

bool provisional_system(const Utterance& u) {
  return u.track == SpoolTrack::System && u.attribution.kind == Attribution::Kind::Provisional &&
         u.attribution.track == SpoolTrack::System;
}

uint64_t length_of(uint64_t start, uint64_t end) { return end > start ? end - start : 0; }

// Floats in total order (negative NaN lowest, positive NaN highest).
int32_t total_key(float f) {
  const auto bits = std::bit_cast<int32_t>(f);
  return bits < 0 ? static_cast<int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

struct Scored {
  std::vector<std::pair<std::string, float>> scores;  // best first
  uint64_t seq = 0;
  uint64_t samples = 0;
};

// Why the reading thread stopped waiting.
enum class WaitEnd : uint8_t { Free, MeetingStarted, TooLong };

// The thread's waits for the processor, all counted against one bound.
class ProcessorWait {
 public:
  explicit ProcessorWait(const VoiceWaits& w) : w_(w) {}

  WaitEnd await() {
    while (true) {
      if (w_.meeting_active()) return last_ = WaitEnd::MeetingStarted;
      if (!w_.dictation_active() && !(w_.busy && w_.busy())) return last_ = WaitEnd::Free;
      if (waited_ms_ >= kVoiceWaitBoundMs) return last_ = WaitEnd::TooLong;
      const uint64_t before = w_.now_ms();
      w_.sleep(kVoiceWaitStepMs);
      const uint64_t after = w_.now_ms();
      waited_ms_ += after > before ? after - before : 0;
    }
  }
  WaitEnd last() const { return last_; }

 private:
  const VoiceWaits& w_;
  uint64_t waited_ms_ = 0;
  WaitEnd last_ = WaitEnd::Free;
};

using ThreadEnd = std::variant<voices::Readings, VoiceOutcome>;

ThreadEnd read_on_thread(const VoiceWaits& waits, const SpeakerLoader& loader, const std::filesystem::path& folder,
                         const meeting::AudioTrackRef& ref, const std::vector<voices::Piece>& pieces,
                         uint64_t& encoder_load_ms) {
  ProcessorWait wait(waits);
  auto stopped = [&] {
    if (wait.last() == WaitEnd::TooLong) {
      log::warn(kTarget, "the voice step waited 10 minutes for the processor; the rows keep their names");
      return VoiceOutcome::Failed;
    }
    return VoiceOutcome::MeetingStarted;
  };
  if (waits.meeting_active()) return VoiceOutcome::MeetingStarted;
  if (wait.await() != WaitEnd::Free) return stopped();

  const uint64_t load_start = waits.now_ms();
  auto models = loader();
  const uint64_t load_end = waits.now_ms();
  encoder_load_ms = load_end > load_start ? load_end - load_start : 0;
  if (!models) {
    log::warn(kTarget, "the voice step's encoder would not load", {{"error", models.error().to_string()}});
    return VoiceOutcome::NoModels;
  }
  auto audio = meeting::AtRest::open(folder, ref);
  if (!audio) {
    log::warn(kTarget, "the voice step could not open the audio at rest", {{"error", audio.error()}});
    return VoiceOutcome::NoAudio;
  }
  auto read = voices::read_pieces(pieces, *audio, *models->encoder,
                                  [&] { return !waits.meeting_active() && wait.await() == WaitEnd::Free; });
  if (!read) return stopped();
  return std::move(*read);
}

meeting::Revision name_revision(const Utterance& u, const std::string& speaker) {
  return meeting::Revision{"", SpoolTrack::System, u.id.seq, 0, meeting::SpeakerSpan{u.samples, speaker, false, true},
                           {}};
}

meeting::MoveBy move_by(Fix::Kind kind) {
  switch (kind) {
    case Fix::Kind::Strong: return meeting::MoveBy::VoiceStrong;
    case Fix::Kind::Lead: return meeting::MoveBy::VoiceLead;
    case Fix::Kind::Previous: return meeting::MoveBy::VoicePrevious;
  }
  return meeting::MoveBy::VoiceStrong;
}

}  // namespace

const char* voice_outcome_word(VoiceOutcome outcome) {
  switch (outcome) {
    case VoiceOutcome::Named: return "named";
    case VoiceOutcome::NothingToName: return "nothing_to_name";
    case VoiceOutcome::Unfinished: return "unfinished";
    case VoiceOutcome::NoModels: return "no_models";
    case VoiceOutcome::NoAudio: return "no_audio";
    case VoiceOutcome::MeetingStarted: return "meeting_started";
    case VoiceOutcome::StoreRefused: return "store_refused";
    case VoiceOutcome::Failed: return "failed";
  }
  return "failed";
}

VoiceWaits VoiceWaits::process(std::function<bool()> busy) {
  VoiceWaits w;
  w.meeting_active = [] { return capture::MEETING_ACTIVE.load() != 0; };
  w.dictation_active = [] { return capture::DICTATION_ACTIVE.load() != 0; };
  w.busy = std::move(busy);
  w.sleep = [](uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  w.now_ms = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  return w;
}

namespace voices {

std::vector<Piece> pieces(const meeting::UtteranceSet& set, const SpeakerTuning& tuning) {
  std::vector<Piece> out;
  const uint64_t min = tuning.voice_min_piece_ms * kSamplesPerMs, shift = tuning.voice_piece_shift_ms * kSamplesPerMs;
  for (const auto& u : set.utterances) {
    if (!provisional_system(u) || length_of(u.samples.start, u.samples.end) < min) continue;
    const uint64_t a = u.samples.start > shift ? u.samples.start - shift : 0;
    const uint64_t b = u.samples.end > shift ? u.samples.end - shift : 0;
    if (a < b) out.push_back({u.samples.start, u.samples.end, u.id.seq, a, b});
  }
  return out;
}

std::optional<Readings> read_pieces(const std::vector<Piece>& pieces, meeting::AtRest& audio, SpeakerEncoder& encoder,
                                    const std::function<bool()>& keep_going) {
  Readings out;
  for (const auto& p : pieces) {
    if (!keep_going()) return std::nullopt;
    auto samples = audio.read(p.audio_start, p.audio_end);
    if (!samples) continue;
    const auto began = std::chrono::steady_clock::now();
    auto embedding = encoder.embed(*samples);
    out.embed_ms += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
    if (!embedding) continue;
    out.readings.push_back({std::move(*embedding), p.seq, p.start, p.end});
  }
  return out;
}

Named name_unknown(meeting::UtteranceSet& set, const std::vector<Reading>& readings,
                   const std::vector<EstablishedVoice>& voices, const SpeakerTuning& tuning,
                   const meeting::AnchorPair& anchors, meeting::Moves* moves) {
  std::set<std::string> named;
  for (const auto& u : set.utterances)
    if (u.attribution.kind != Attribution::Kind::Provisional) named.insert(u.attribution.speaker);
  std::vector<const EstablishedVoice*> candidates;
  for (const auto& v : voices)
    if (!meeting::is_unplaced_speaker(v.speaker) && named.count(v.speaker)) candidates.push_back(&v);

  const uint64_t min = tuning.voice_min_piece_ms * kSamplesPerMs;
  std::vector<Scored> scored;
  for (const auto& r : readings) {
    const uint64_t samples = length_of(r.start, r.end);
    if (samples < min) continue;
    const bool still = std::any_of(set.utterances.begin(), set.utterances.end(), [&](const Utterance& u) {
      return u.id.seq == r.seq && u.samples.start == r.start && u.samples.end == r.end && provisional_system(u);
    });
    if (!still) continue;
    Scored s{{}, r.seq, samples};
    for (const auto* c : candidates) s.scores.emplace_back(c->speaker, cosine(r.embedding, c->voiceprint));
    std::stable_sort(s.scores.begin(), s.scores.end(),
                     [](const auto& a, const auto& b) { return total_key(a.second) > total_key(b.second); });
    scored.push_back(std::move(s));
  }

  std::map<uint64_t, Fix> fixed;  // strong and lead, by seq
  std::vector<Fix> strong, lead, previous;
  for (const auto& s : scored)
    if (!s.scores.empty() && s.scores[0].second >= tuning.voice_strong_score) {
      strong.push_back({s.seq, Fix::Kind::Strong, s.scores[0].first});
      fixed.emplace(s.seq, strong.back());
    }
  for (const auto& s : scored) {
    if (fixed.count(s.seq) || s.scores.empty() || s.samples < tuning.voice_lead_min_ms * kSamplesPerMs) continue;
    const float best = s.scores[0].second;
    if (best < tuning.voice_lead_score) continue;
    if (s.scores.size() != 1 && best - s.scores[1].second < tuning.voice_lead_margin) continue;
    lead.push_back({s.seq, Fix::Kind::Lead, s.scores[0].first});
    fixed.emplace(s.seq, lead.back());
  }
  if (!scored.empty()) {
    std::optional<std::string> prev;
    for (const auto& u : set.utterances) {
      if (u.track != SpoolTrack::System) continue;
      if (auto f = fixed.find(u.id.seq); f != fixed.end()) {
        prev = f->second.speaker;
      } else if (u.attribution.kind == Attribution::Kind::Provisional) {
        if (!prev) continue;
        const bool continues = std::any_of(scored.begin(), scored.end(), [&](const Scored& s) {
          return s.seq == u.id.seq && std::any_of(s.scores.begin(), s.scores.end(), [&](const auto& p) {
                   return p.first == *prev && p.second >= tuning.voice_previous_score;
                 });
        });
        if (continues) previous.push_back({u.id.seq, Fix::Kind::Previous, *prev});
      } else if (u.attribution.kind == Attribution::Kind::Attributed &&
                 !meeting::is_unplaced_speaker(u.attribution.speaker)) {
        prev = u.attribution.speaker;
      } else {
        prev.reset();
      }
    }
  }

  Named out;
  meeting::RevisionPlan plan;
  for (const auto* kind : {&strong, &lead, &previous}) {
    for (const auto& fix : *kind) {
      auto u = std::find_if(set.utterances.begin(), set.utterances.end(),
                            [&](const Utterance& x) { return x.track == SpoolTrack::System && x.id.seq == fix.seq; });
      if (u == set.utterances.end()) continue;
      if (plan.apply(set, name_revision(*u, fix.speaker), anchors)) out.fixes.push_back(fix);
    }
    if (moves && !kind->empty()) moves->step(set, move_by(kind->front().kind));
  }
  out.revisions = std::move(plan.revisions);
  return out;
}

}  // namespace voices

VoicePassReport read_and_name(MeetingStore& store, const FlushContext& context, SpanPublisher& publisher,
                              const std::vector<EstablishedVoice>& voices, const SpeakerModelFactory& models,
                              const VoiceWaits& waits) {
  const uint64_t entry = waits.now_ms();
  VoicePassReport report;
  auto finish = [&](VoiceOutcome outcome) {
    report.outcome = outcome;
    const uint64_t now = waits.now_ms();
    report.wall_ms = now > entry ? now - entry : 0;
    uint64_t strong = 0, lead = 0, previous = 0;
    for (const auto& f : report.fixes)
      (f.kind == Fix::Kind::Strong ? strong : f.kind == Fix::Kind::Lead ? lead : previous) += 1;
    log::info(kTarget, "the voice step read the Unknown speaker rows",
              {{"meeting_id", context.meeting_id},
               {"pieces", report.pieces},
               {"read", report.read},
               {"named_strong", strong},
               {"named_lead", lead},
               {"named_previous", previous},
               {"encoder_load_ms", report.encoder_load_ms},
               {"embed_ms", report.embed_ms},
               {"wall_ms", report.wall_ms},
               {"outcome", voice_outcome_word(outcome)}});
    return report;
  };

  if (voices.empty()) return finish(VoiceOutcome::NothingToName);
  auto row = store.meeting(context.meeting_id);
  if (!row) {
    log::warn(kTarget, "the voice step could not read the meeting", {{"error", row.error().to_string()}});
    return finish(VoiceOutcome::Failed);
  }
  auto set = store.load_set(context.meeting_id);
  if (!set) {
    log::warn(kTarget, "the voice step could not read the meeting", {{"error", set.error().to_string()}});
    return finish(VoiceOutcome::Failed);
  }
  if (!*row) return finish(VoiceOutcome::Failed);
  const auto state = (*row)->state.kind;
  if (state != meeting::MeetingState::Kind::Complete && state != meeting::MeetingState::Kind::Interrupted)
    return finish(VoiceOutcome::Unfinished);
  const auto pieces = voices::pieces(*set, context.tuning);
  report.pieces = pieces.size();
  if (pieces.empty()) return finish(VoiceOutcome::NothingToName);
  auto ref = std::find_if((*row)->tracks.begin(), (*row)->tracks.end(),
                          [](const meeting::AudioTrackRef& t) { return t.track == SpoolTrack::System; });
  if (ref == (*row)->tracks.end()) return finish(VoiceOutcome::NoAudio);
  std::optional<SpeakerLoader> loader = models ? models() : std::nullopt;
  if (!loader) return finish(VoiceOutcome::NoModels);
  auto folder = meeting::meeting_dir(store.meetings_dir(), context.meeting_id);
  if (!folder) {
    log::warn(kTarget, "the voice step could not open the audio at rest", {{"error", folder.error().to_string()}});
    return finish(VoiceOutcome::NoAudio);
  }

  const meeting::AudioTrackRef track = *ref;
  auto ended = capture::run_lowered("dravo-meeting-voices", [&] {
    return read_on_thread(waits, *loader, *folder, track, pieces, report.encoder_load_ms);
  });
  if (!ended) {
    log::warn(kTarget, "the voice step's thread died; the rows keep their names", {{"error", ended.error()}});
    return finish(VoiceOutcome::Failed);
  }
  if (auto* outcome = std::get_if<VoiceOutcome>(&*ended)) return finish(*outcome);
  auto& read = std::get<voices::Readings>(*ended);
  report.read = read.readings.size();
  report.embed_ms = read.embed_ms;

  std::optional<meeting::Moves> moves;
  std::vector<Fix> fixes;
  const bool stored = store_post_stop_pass(
      {context.meeting_id, context.store}, "voices",
      [&](const std::vector<Utterance>& changed) { publisher.publish_utterances(changed); },
      [&](const meeting::UtteranceSet& working) { moves = meeting::Moves::create(working); },
      [&](meeting::UtteranceSet& working) {
        auto named = voices::name_unknown(working, read.readings, voices, context.tuning, context.anchors, &*moves);
        fixes = std::move(named.fixes);
        return std::move(named.revisions);
      });
  if (!stored) return finish(VoiceOutcome::StoreRefused);
  report.fixes = std::move(fixes);
  if (moves) moves->write(store, context.meeting_id);
  return finish(report.fixes.empty() ? VoiceOutcome::NothingToName : VoiceOutcome::Named);
}

}  // namespace dravo::meeting
