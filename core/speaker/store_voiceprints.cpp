// The decisions of the voiceprint operations: enrol (fold or add, evicting at the
// per-space limit), confirm, revoke, delete and replace.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/base/json.h"
#include "core/base/saturating.h"
#include "core/speaker/store_tables.h"
#include "core/speaker/track_book.h"

namespace dravo::speaker::store {
namespace {

// The limit is inclusive: a similarity of exactly 0.85 folds, 0.8499 adds a new print.
constexpr float kFoldSimilarity = 0.85f;

using Done = Decision<std::monostate>;

// A vector the rows cannot spell (NaN, infinities) is refused before anything is
// written: read back, such a row would fail every operation of the store.
Status<SpeakerStoreError> check_writable(std::span<const float> embedding) {
  for (float f : embedding)
    if (!std::isfinite(f)) {
      // Writing just the offending value makes the JSON layer produce its own message for the
      // error. The result is read as an error without a test, which holds because the value is not
      // finite and the options refuse such values.
      auto text = json::write(std::vector<float>{f}, json::WriteOptions{json::Style::Compact, json::NonFinite::Refuse});
      return Err(SpeakerStoreError::encode(text.error().to_string()));
    }
  return {};
}

// The family's print `voiceprint` for the caller's `person`, or the refusal.
SpeakerResult<std::pair<PersonId, const Voiceprint*>> find_print(const Tables& t, const PersonId& person,
                                                                 uint32_t voiceprint) {
  // The root is returned beside the print because they can differ: after a merge the print stays
  // filed under the member, while corrections go under the root. Errors name the id the caller
  // used. The pointer leads into the tables, so callers copy the print before changing it.
  auto root = t.resolve(person);
  if (!root) return Err(SpeakerStoreError::no_such_person(person));
  const Voiceprint* print = t.print_of_family(*root, voiceprint);
  if (!print) return Err(SpeakerStoreError::no_such_voiceprint(voiceprint, person));
  return std::pair{*root, print};
}

}  // namespace

bool total_less(float a, float b) {
  // Maps the float's bits to an integer that sorts in the same order. For a negative value the
  // shift yields 0x7FFFFFFF, which flips all bits but the sign, so larger magnitudes sort lower; a
  // positive value is unchanged. Thus -0.0 becomes -1 and sorts below +0.0 at 0, and NaN gets a
  // fixed place too.
  auto key = [](float f) {
    const auto bits = std::bit_cast<int32_t>(f);
    return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
  };
  return key(a) < key(b);
}

// Checks run in a fixed order: person, amount of speech, then vector. The closest print that is
// not revoked absorbs the voice if it is similar enough; otherwise a new print is added, evicting
// one when the space is full. Nothing is changed here, the result just lists the writes.
SpeakerResult<Decision<Enrolled>> decide_enrol(const Tables& t, const EnrolRequest& request,
                                               const SpeakerTuning& tuning) {
  auto root = t.resolve(request.person);
  if (!root) return Err(SpeakerStoreError::no_such_person(request.person));
  if (request.clean_ms < tuning.min_enrol_clean_ms)
    return Err(SpeakerStoreError::too_little_speech(request.clean_ms, tuning.min_enrol_clean_ms));
  if (auto ok = check_writable(request.embedding); !ok) return Err(std::move(ok.error()));
  auto person_it = t.people.find(*root);
  if (person_it == t.people.end()) return Err(SpeakerStoreError::no_such_person(request.person));
  Person person_row = person_it->second;
  person_row.last_seen_unix_ms = request.at_unix_ms;

  // The binary search below depends on this list being sorted. It lets prints filed under merged
  // members count as the person's own.
  const auto members = t.family(*root);
  // Revoked prints are included: they are skipped as fold targets but still take up room under the
  // limit. Prints of another vector width are left out, so they neither fold nor count.
  std::vector<const Voiceprint*> mine;
  for (const auto& [key, print] : t.voiceprints)
    if (print.space == request.space && print.embedding.size() == request.embedding.size() &&
        std::binary_search(members.begin(), members.end(), print.person))
      mine.push_back(&print);

  const Voiceprint* best = nullptr;
  float best_sim = 0.0f;
  for (const Voiceprint* print : mine) {
    if (print->state == VoiceprintState::Revoked) continue;
    const float sim = cosine(print->embedding, request.embedding);
    // "Not less" rather than "greater" means that on equal similarity the later print in table
    // order wins.
    if (!best || !total_less(sim, best_sim)) {
      best = print;
      best_sim = sim;
    }
  }

  Decision<Enrolled> d;
  if (best && best_sim >= kFoldSimilarity) {
    Voiceprint folded = *best;
    // The average is weighted by clean speech. With 5000 ms at 1.0 and 6000 ms at 0.85, a
    // component becomes (5000 + 5100) / 11000, about 0.918, before it is scaled to unit length.
    const float w_old = static_cast<float>(best->clean_ms);
    const float w_new = static_cast<float>(request.clean_ms);
    const size_t n = std::min(best->embedding.size(), request.embedding.size());
    std::vector<float> v(n);
    float sq = 0.0f;
    for (size_t i = 0; i < n; ++i) {
      v[i] = (best->embedding[i] * w_old + request.embedding[i] * w_new) / (w_old + w_new);
      sq += v[i] * v[i];
    }
    // A zero sum has no direction and cannot be scaled, so the new vector is taken as it is.
    if (sq > 0.0f) {
      const float norm = std::sqrt(sq);
      for (float& x : v) x /= norm;
      folded.embedding = std::move(v);
    } else {
      folded.embedding.assign(request.embedding.begin(), request.embedding.end());
    }
    // Speech from the same meeting is not counted twice: 5000 and 6000 ms give 6000, from
    // different meetings 11000. The sum stops at the type's maximum instead of wrapping.
    folded.clean_ms = best->source_meeting == request.source_meeting ? std::max(best->clean_ms, request.clean_ms)
                                                                     : saturating_add(best->clean_ms, request.clean_ms);
    folded.confirmations = saturating_add(best->confirmations, 1u);
    // The number has to be read before `folded` is moved into the write list.
    d.value = Enrolled{folded.id, true};
    d.writes.push_back(PutVoiceprint{std::move(folded)});
    d.writes.push_back(PutPerson{std::move(person_row)});
    return d;
  }

  const Voiceprint* evicted = nullptr;
  if (mine.size() >= tuning.max_prints_per_space) {
    // Picks the earliest created print that passes the test; the lower number decides when times
    // are equal.
    auto oldest = [&](auto&& pick) {
      const Voiceprint* out = nullptr;
      for (const Voiceprint* p : mine)
        if (pick(*p) && (!out || std::tie(p->created_at_unix_ms, p->id) < std::tie(out->created_at_unix_ms, out->id)))
          out = p;
      return out;
    };
    // Provisional prints go first whether or not they were confirmed, then candidates. If neither
    // exists the enrolment fails and no write is returned.
    evicted = oldest([&](const Voiceprint& p) { return is_provisional(p, tuning); });
    if (!evicted) evicted = oldest([](const Voiceprint& p) { return p.state == VoiceprintState::Candidate; });
    if (!evicted) return Err(SpeakerStoreError::space_full(*root, tuning.max_prints_per_space, request.space));
  }
  Voiceprint fresh;
  // Taken from tables that still hold the evicted print, so with prints 1 to 5 the new one is 6
  // whichever goes.
  fresh.id = t.next_voiceprint_id();
  // A new print is filed under the root even when the caller named a merged member.
  fresh.person = *root;
  fresh.embedding.assign(request.embedding.begin(), request.embedding.end());
  fresh.space = request.space;
  fresh.state = VoiceprintState::Candidate;
  fresh.source_meeting = request.source_meeting;
  fresh.clean_ms = request.clean_ms;
  fresh.created_at_unix_ms = request.at_unix_ms;
  fresh.confirmations = 1;
  d.value = Enrolled{fresh.id, false};
  // Prints are keyed by person and number, so the delete needs the id the print is filed under,
  // which may be a member's.
  if (evicted) d.writes.push_back(DeleteVoiceprint{evicted->person, evicted->id});
  d.writes.push_back(PutVoiceprint{std::move(fresh)});
  d.writes.push_back(PutPerson{std::move(person_row)});
  return d;
}

SpeakerResult<Decision<VoiceprintState>> decide_confirm(const Tables& t, const PersonId& person, uint32_t voiceprint,
                                                        std::string_view meeting_id, uint64_t now) {
  auto found = find_print(t, person, voiceprint);
  if (!found) return Err(std::move(found.error()));
  Voiceprint print = *found->second;
  // A call moves the state by at most one step. A candidate is confirmed by any meeting, but
  // Trusted needs one other than the source meeting. The confirmation count rises even when the
  // state stays.
  switch (print.state) {
    case VoiceprintState::Candidate: print.state = VoiceprintState::Confirmed; break;
    case VoiceprintState::Confirmed:
      if (meeting_id != print.source_meeting) print.state = VoiceprintState::Trusted;
      break;
    case VoiceprintState::Trusted: break;
    case VoiceprintState::Revoked: return Err(SpeakerStoreError::voiceprint_revoked(voiceprint, person));
  }
  print.confirmations = saturating_add(print.confirmations, 1u);
  Decision<VoiceprintState> d{print.state, {}};
  d.writes.push_back(PutVoiceprint{std::move(print)});
  d.writes.push_back(PutCorrection{
      found->first, CorrectionRow{t.next_seq(), now, CorrectionSource::Human, Correction::confirmed(voiceprint)}});
  return d;
}

SpeakerResult<Done> decide_revoke(const Tables& t, const PersonId& person, uint32_t voiceprint, uint64_t now) {
  auto found = find_print(t, person, voiceprint);
  if (!found) return Err(std::move(found.error()));
  // Already revoked counts as success with no writes, so repeating the call adds no second log
  // row.
  if (found->second->state == VoiceprintState::Revoked) return Done{};
  Voiceprint print = *found->second;
  print.state = VoiceprintState::Revoked;
  Done d;
  d.writes.push_back(PutVoiceprint{std::move(print)});
  d.writes.push_back(PutCorrection{
      found->first, CorrectionRow{t.next_seq(), now, CorrectionSource::Human, Correction::revoked(voiceprint)}});
  return d;
}

SpeakerResult<Done> decide_delete_voiceprint(const Tables& t, const PersonId& person, uint32_t voiceprint,
                                             CorrectionSource source, uint64_t now) {
  auto found = find_print(t, person, voiceprint);
  if (!found) return Err(std::move(found.error()));
  Done d;
  // The delete uses the id the print is filed under, the log row the root's.
  d.writes.push_back(DeleteVoiceprint{found->second->person, voiceprint});
  d.writes.push_back(PutCorrection{
      found->first, CorrectionRow{t.next_seq(), now, source, Correction::voiceprint_deleted(voiceprint)}});
  return d;
}

SpeakerResult<Done> decide_replace_voiceprint(const Tables& t, const PersonId& person, uint32_t voiceprint,
                                              std::span<const float> embedding, uint64_t clean_ms) {
  auto found = find_print(t, person, voiceprint);
  if (!found) return Err(std::move(found.error()));
  if (auto ok = check_writable(embedding); !ok) return Err(std::move(ok.error()));
  // Starting from a copy keeps the number, state, confirmations, source meeting and creation time.
  // The vector is stored as given, without scaling, the speech amount is overwritten rather than
  // added, and no correction is logged.
  Voiceprint print = *found->second;
  print.embedding.assign(embedding.begin(), embedding.end());
  print.clean_ms = clean_ms;
  Done d;
  d.writes.push_back(PutVoiceprint{std::move(print)});
  return d;
}

}  // namespace dravo::speaker::store
