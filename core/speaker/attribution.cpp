#include "core/speaker/attribution.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/meeting_records/timeline.h"

namespace dravo::speaker {

namespace {

int state_rank(VoiceprintState s) {
  switch (s) {
    case VoiceprintState::Trusted: return 2;
    case VoiceprintState::Confirmed: return 1;
    default: return 0;
  }
}

struct Representative {
  float score = 0.0f;
  bool full = false;
  VoiceprintState state = VoiceprintState::Candidate;
};

std::optional<Representative> representative(const MatchingPerson& person, std::span<const float> v,
                                             const SpeakerTuning& tuning) {
  std::optional<Representative> best;
  for (const auto& p : person.prints) {
    if (p.state == VoiceprintState::Revoked || p.embedding.size() != v.size()) continue;
    Representative r{cosine(v, p.embedding), p.clean_ms >= tuning.full_print_clean_ms, p.state};
    bool better = !best || (r.full && !best->full) ||
                  (r.full == best->full && (r.score > best->score ||
                                            (r.score == best->score && state_rank(r.state) > state_rank(best->state))));
    if (better) best = r;
  }
  return best;
}

SpeakerDecision resolve(const SpeakerTuning& tuning, std::span<const MatchingPerson> people, std::span<const float> v,
                        uint64_t clean_ms, float threshold) {
  std::optional<size_t> best_person;
  Representative best_rep;
  std::vector<std::pair<size_t, float>> scored;
  for (size_t i = 0; i < people.size(); ++i) {
    auto rep = representative(people[i], v, tuning);
    if (!rep) continue;
    scored.emplace_back(i, rep->score);
    if (!best_person || rep->score > best_rep.score) {
      best_person = i;
      best_rep = *rep;
    }
  }
  if (!best_person) return SpeakerDecision::nobody();
  SpeakerDecision d;
  d.compared = true;
  d.person = people[*best_person].id;
  d.best = best_rep.score;
  for (auto [i, s] : scored)
    if (i != *best_person && (!d.runner_up || s > *d.runner_up)) d.runner_up = s;
  const float other = d.runner_up.value_or(-std::numeric_limits<float>::infinity());
  if (clean_ms < tuning.min_decision_ms) {
    d.kind = SpeakerDecision::Kind::Unknown;
  } else if ((best_rep.state == VoiceprintState::Confirmed || best_rep.state == VoiceprintState::Trusted) &&
             d.best >= threshold && best_rep.full && d.best - other >= tuning.identify_margin) {
    d.kind = SpeakerDecision::Kind::Identified;
  } else if (d.best >= tuning.suggest_score) {
    d.kind = SpeakerDecision::Kind::Suggested;
  } else {
    d.kind = SpeakerDecision::Kind::Unknown;
  }
  return d;
}

}  // namespace

const char* decision_word(SpeakerDecision::Kind kind) {
  switch (kind) {
    case SpeakerDecision::Kind::Identified: return "identified";
    case SpeakerDecision::Kind::Suggested: return "suggested";
    default: return "unknown";
  }
}

const char* voiceprint_state_name(VoiceprintState state) {
  switch (state) {
    case VoiceprintState::Candidate: return "Candidate";
    case VoiceprintState::Confirmed: return "Confirmed";
    case VoiceprintState::Trusted: return "Trusted";
    default: return "Revoked";
  }
}

SpeakerDecision decide_scored(const SpeakerTuning& tuning, std::span<const MatchingPerson> people,
                              std::span<const float> voice, uint64_t clean_ms) {
  return resolve(tuning, people, voice, clean_ms, tuning.identify_score);
}

SpeakerDecision decide_run(const SpeakerTuning& tuning, std::span<const MatchingPerson> people,
                           std::span<const float> run_embedding, uint64_t run_ms, uint64_t bound_ms) {
  float c = run_ms < tuning.short_run_ms ? tuning.short_identify_score : tuning.identify_score;
  return resolve(tuning, people, run_embedding, bound_ms, c);
}

LaneBook::LaneBook(std::shared_ptr<const std::vector<MatchingPerson>> people_, SpeakerTuning tuning_, bool attribution_)
    : book(attribution_ ? tuning_.join_score : -1.0f),
      people(people_ ? std::move(people_) : std::make_shared<const std::vector<MatchingPerson>>()),
      tuning(tuning_),
      attribution(attribution_) {}

JoinedRun join_run(LaneBook& lane, const SpeechRun& run, Embedding embedding) {
  std::optional<TrackBook::Joined> joined;
  const auto& people = *lane.people;
  if (lane.attribution && !lane.bindings.empty()) {
    uint64_t bound_ms = 0;
    for (const auto& [person, track] : lane.bindings) {
      const Track* t = lane.book.track(track);
      bound_ms = std::max(bound_ms, t ? t->clean_ms : 0);
    }
    auto d = decide_run(lane.tuning, people, embedding, run_ms(run), bound_ms);
    if (d.kind == SpeakerDecision::Kind::Identified && d.person) {
      auto it = lane.bindings.find(*d.person);
      if (it != lane.bindings.end()) joined = lane.book.join_to(it->second, run, embedding);
    }
  }
  if (!joined) joined = lane.book.join_scored(run, embedding);
  lane.evidence.emplace_back(run, std::move(embedding));
  SpeakerDecision decision;
  const Track* t = lane.book.track(joined->track);
  if (lane.attribution && t) decision = decide_scored(lane.tuning, people, t->centroid, t->clean_ms);
  if (decision.kind == SpeakerDecision::Kind::Identified && decision.person) {
    lane.bindings.emplace(*decision.person, joined->track);
    std::pair<PersonId, TrackId> link{*decision.person, joined->track};
    if (std::find(lane.links.begin(), lane.links.end(), link) == lane.links.end()) lane.links.push_back(link);
  }
  return {joined->track, std::move(joined->scores), std::move(decision)};
}

std::optional<meeting::PersonLink> human_link(const meeting::SpeakerAssignment& row) {
  if (row.link && row.retention == meeting::SpeakerRetention::Persistent) return row.link;
  return std::nullopt;
}

void carry_human_fields(const meeting::SpeakerAssignment& from, meeting::SpeakerAssignment& onto) {
  onto.display_name = from.display_name;
  onto.retention = from.retention;
  if (auto link = human_link(from)) onto.link = std::move(link);
}

meeting::SpeakerAssignment assignment_of(const std::string& meeting_id, bool system, TrackId track,
                                         const SpeakerDecision& decision, std::span<const MatchingPerson> people) {
  meeting::SpeakerAssignment a;
  a.meeting_id = meeting_id;
  a.speaker = system ? meeting::system_speaker_id(track) : std::string("mic");
  a.local_id = system ? meeting::system_speaker_local_id(track) : 0;
  a.retention = meeting::SpeakerRetention::PerSession;
  if (track != kUnplacedTrack && decision.kind != SpeakerDecision::Kind::Unknown && decision.person) {
    for (const auto& p : people)
      if (p.id == *decision.person) {
        a.link = meeting::PersonLink{p.id, p.name,
                                     decision.kind == SpeakerDecision::Kind::Identified ? meeting::LinkBand::Identified
                                                                                        : meeting::LinkBand::Suggested};
        break;
      }
  }
  return a;
}

meeting::SpeakerAssignment assignment_for(const std::string& meeting_id, const SpanUpdate& update,
                                          std::span<const MatchingPerson> people,
                                          const std::optional<std::string>& space, const SpeakerTuning& tuning) {
  auto a = assignment_of(meeting_id, update.system, update.track, update.decision, people);
  if (space && update.track != kUnplacedTrack && update.voiceprint_clean_ms >= tuning.min_enrol_clean_ms)
    a.voiceprint = meeting::VoiceCandidate{update.voiceprint, *space, update.voiceprint_clean_ms};
  return a;
}

TrackId named_track(std::span<const meeting::SpeakerAssignment> rows) {
  std::set<TrackId> used;
  for (const auto& r : rows)
    if (auto n = meeting::track_of_speaker(r.speaker)) used.insert(*n);
  TrackId n = kUnplacedTrack - 1;
  while (used.count(n) && n > 0) --n;
  return n;
}

std::vector<std::pair<uint64_t, uint64_t>> given_to_mic(std::span<const meeting::Utterance> utterances) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const auto& u : utterances)
    if (u.track == meeting::SpoolTrack::System && u.attribution.human() && u.attribution.speaker == "mic")
      out.emplace_back(u.samples.start, u.samples.end);
  return out;
}

std::vector<RefinePin> refine_locks(std::span<const meeting::Utterance> utterances) {
  std::vector<RefinePin> out;
  for (const auto& u : utterances) {
    if (!u.attribution.human()) continue;
    if (auto n = meeting::track_of_speaker(u.attribution.speaker))
      out.push_back(RefinePin{RefinePin::kUtterancePin, *n, u.samples.start, 0});
  }
  return out;
}

HeldTracks HeldTracks::of(std::span<const meeting::SpeakerAssignment> rows) {
  std::vector<std::pair<TrackId, const meeting::SpeakerAssignment*>> numbered;
  for (const auto& r : rows)
    if (auto n = meeting::track_of_speaker(r.speaker)) numbered.emplace_back(*n, &r);
  std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  HeldTracks held;
  for (const auto& [n, row] : numbered) {
    if (auto link = human_link(*row)) held.by_person.emplace_back(link->person, n);
    else if (row->display_name) held.by_name.emplace_back(*row->display_name, n);
  }
  for (const auto& [n, row] : numbered) {
    if (!row->link || row->link->band != meeting::LinkBand::Identified) continue;
    const std::string& shown = row->display_name ? *row->display_name : row->link->name;
    std::pair<std::string, PersonId> pair{shown, row->link->person};
    if (shown == row->link->name &&
        std::find(held.person_names.begin(), held.person_names.end(), pair) == held.person_names.end())
      held.person_names.push_back(std::move(pair));
  }
  return held;
}

const meeting::SpeakerAssignment* UnnamedRows::next_unnamed_on_track(uint64_t limit, std::span<const RefinePin> pins) {
  while (pos_ < rows_.size()) {
    const auto& row = rows_[pos_++];
    auto n = meeting::track_of_speaker(row.speaker);
    if (!n) continue;
    uint64_t clean = row.voiceprint ? row.voiceprint->clean_ms : 0;
    if (clean >= limit || row.display_name || human_link(row)) continue;
    if (row.link && row.link->band == meeting::LinkBand::Identified) continue;
    bool pinned = std::any_of(pins.begin(), pins.end(),
                              [&](const RefinePin& p) { return p.kind == RefinePin::kUtterancePin && p.track == *n; });
    if (pinned) continue;
    return &row;
  }
  return nullptr;
}

}  // namespace dravo::speaker
