// The speaker store's in-memory copy of its three tables, the queries its operations
// share, the writes a decision yields, and the rows' JSON. Internal to the store.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/speaker/store_records.h"

namespace dravo::speaker::store {

using PrintKey = std::pair<PersonId, uint32_t>;
using CorrectionKey = std::pair<PersonId, uint64_t>;

struct Tables {
  std::map<PersonId, Person> people;
  std::map<PrintKey, Voiceprint> voiceprints;
  std::map<CorrectionKey, CorrectionRow> corrections;

  // The live person `id` belongs to, following "merged_into" at most 64 times.
  std::optional<PersonId> resolve(const PersonId& id) const;
  // Every person id that resolves to the same person as `id`, sorted; empty when none.
  std::vector<PersonId> family(const PersonId& id) const;
  const Voiceprint* print_of_family(const PersonId& root, uint32_t voiceprint) const;
  // Ordered by (created_at_unix_ms, person, id).
  std::vector<Voiceprint> voiceprints_of(const PersonId& id) const;
  // Not merged, ordered by (created_at_unix_ms, id).
  std::vector<Person> live_people() const;
  std::vector<CorrectionRow> corrections_of(const PersonId& id) const;
  std::vector<CorrectionRow> corrections_under(const PersonId& id) const;
  uint64_t next_seq() const;
  uint32_t next_voiceprint_id() const;
};

struct PutPerson {
  Person person;
};
struct DeletePerson {
  PersonId id;
};
struct PutVoiceprint {
  Voiceprint print;
};
struct DeleteVoiceprint {
  PersonId person;
  uint32_t id = 0;
};
struct PutCorrection {
  PersonId person;
  CorrectionRow row;
};
struct DeleteCorrections {
  PersonId person;
};
using StoreWrite =
    std::variant<PutPerson, DeletePerson, PutVoiceprint, DeleteVoiceprint, PutCorrection, DeleteCorrections>;

// A write decision: its result and the writes that carry it out, in order.
template <typename T>
struct Decision {
  T value;
  std::vector<StoreWrite> writes;
};

// a < b under IEEE-754 total order (the order similarities are compared in).
bool total_less(float a, float b);

// The rows' compact JSON; an encoding failure is `Encode`.
SpeakerResult<std::string> encode_person(const Person& row);
SpeakerResult<std::string> encode_voiceprint(const Voiceprint& row);
SpeakerResult<std::string> encode_correction(const CorrectionRow& row);
// A row read back; a row that does not parse is `Encode` with the JSON layer's message.
SpeakerResult<Person> decode_person(std::string_view bytes);
SpeakerResult<Voiceprint> decode_voiceprint(std::string_view bytes);
SpeakerResult<CorrectionRow> decode_correction(std::string_view bytes);

// The decisions of the write operations, pure functions of the loaded tables.
SpeakerResult<Decision<PersonId>> decide_create_person(const Tables& t, std::string_view name, uint64_t now,
                                                       PersonId fresh_id);
SpeakerResult<Decision<std::monostate>> decide_rename(const Tables& t, const PersonId& person, std::string_view name,
                                                      uint64_t now);
SpeakerResult<Decision<std::monostate>> decide_merge(const Tables& t, const PersonId& from, const PersonId& into,
                                                     uint64_t now);
SpeakerResult<Decision<std::monostate>> decide_unmerge(const Tables& t, const PersonId& person, uint64_t now);
SpeakerResult<Decision<std::monostate>> decide_forget(const Tables& t, const PersonId& person, uint64_t now);
SpeakerResult<Decision<Enrolled>> decide_enrol(const Tables& t, const EnrolRequest& request,
                                               const SpeakerTuning& tuning);
SpeakerResult<Decision<VoiceprintState>> decide_confirm(const Tables& t, const PersonId& person, uint32_t voiceprint,
                                                        std::string_view meeting_id, uint64_t now);
SpeakerResult<Decision<std::monostate>> decide_revoke(const Tables& t, const PersonId& person, uint32_t voiceprint,
                                                      uint64_t now);
SpeakerResult<Decision<std::monostate>> decide_delete_voiceprint(const Tables& t, const PersonId& person,
                                                                 uint32_t voiceprint, CorrectionSource source,
                                                                 uint64_t now);
SpeakerResult<Decision<std::monostate>> decide_replace_voiceprint(const Tables& t, const PersonId& person,
                                                                  uint32_t voiceprint, std::span<const float> embedding,
                                                                  uint64_t clean_ms);
std::vector<MatchingPerson> matching_people(const Tables& t, std::string_view space);

}  // namespace dravo::speaker::store
