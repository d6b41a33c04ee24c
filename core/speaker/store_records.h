// The speaker store's rows (people, voiceprints, corrections), its error and the
// enrolment request and answer; below both the store (store.h) and its tables
// (store_tables.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/base/result.h"
#include "core/speaker/people.h"
#include "core/speaker/tuning.h"

namespace dravo::speaker {

// Holds the plain rows the speaker store keeps and the one error type its operations return. A
// person owns voiceprints and a history of corrections, tied together by person id, and a merge
// marks the person's row with a target. Rows compare by value, field by field. Failures travel as
// SpeakerStoreError inside SpeakerResult, built by named factories that fit each kind's details
// into two strings and two numbers.
struct Person {
  PersonId id;
  std::string name;
  uint64_t created_at_unix_ms = 0;
  uint64_t last_seen_unix_ms = 0;
  // Empty while the person is live. The target may itself be merged later, so readers follow the
  // links with Tables::resolve and do not take this id as the final person.
  std::optional<PersonId> merged_into;
  bool operator==(const Person&) const = default;
};

struct Voiceprint {
  uint32_t id = 0;
  PersonId person;
  std::vector<float> embedding;
  std::string space;
  VoiceprintState state = VoiceprintState::Candidate;
  std::string source_meeting;
  uint64_t clean_ms = 0;
  uint64_t created_at_unix_ms = 0;
  uint32_t confirmations = 0;
  // Compares the embedding float by float, so a print holding a NaN is not equal to its own copy.
  bool operator==(const Voiceprint&) const = default;
};

// Codes 0 and 1, written "human" and "system".
enum class CorrectionSource : uint8_t { Human = 0, System = 1 };

// One flat struct stands for all seven variants, with kind telling which fields count. The
// factories leave the other fields empty or 0, which keeps the field-by-field equality meaningful.
struct Correction {
  // The order is tied to kCorrectionWords, which is indexed by these values: Renamed is 0,
  // Forgotten is 6. Moving a kind without moving its word would store and read the wrong variant.
  enum class Kind : uint8_t { Renamed, Confirmed, Revoked, Merged, Unmerged, VoiceprintDeleted, Forgotten };
  Kind kind = Kind::Forgotten;
  std::string from;         // Renamed (old name), Merged and Unmerged (a person id)
  std::string to;           // Renamed (new name)
  uint32_t voiceprint = 0;  // Confirmed, Revoked, VoiceprintDeleted

  static Correction renamed(std::string from, std::string to) {
    return {Kind::Renamed, std::move(from), std::move(to), 0};
  }
  static Correction confirmed(uint32_t v) { return {Kind::Confirmed, {}, {}, v}; }
  static Correction revoked(uint32_t v) { return {Kind::Revoked, {}, {}, v}; }
  static Correction merged(PersonId from) { return {Kind::Merged, std::move(from), {}, 0}; }
  static Correction unmerged(PersonId from) { return {Kind::Unmerged, std::move(from), {}, 0}; }
  static Correction voiceprint_deleted(uint32_t v) { return {Kind::VoiceprintDeleted, {}, {}, v}; }
  static Correction forgotten() { return {Kind::Forgotten, {}, {}, 0}; }
  bool operator==(const Correction&) const = default;
};

// The row does not name the person it is filed under; that id is in the table key. Histories are
// sorted by seq, not by time.
struct CorrectionRow {
  uint64_t seq = 0;
  uint64_t at_unix_ms = 0;
  CorrectionSource source = CorrectionSource::Human;
  Correction correction;
  bool operator==(const CorrectionRow&) const = default;
};

class SpeakerStoreError {
 public:
  enum class Kind : uint8_t {
    Open,
    Storage,
    Encode,
    Folder,
    NoSuchPerson,
    NoSuchVoiceprint,
    VoiceprintRevoked,
    TooLittleSpeech,
    SpaceFull,
    EmptyName,
    SelfMerge,
    AlreadyMerged,
    NotMerged,
  };

  static SpeakerStoreError open(std::string path, std::string cause) {
    return {Kind::Open, std::move(path), std::move(cause)};
  }
  static SpeakerStoreError storage(std::string text) { return {Kind::Storage, std::move(text), {}}; }
  static SpeakerStoreError encode(std::string text) { return {Kind::Encode, std::move(text), {}}; }
  static SpeakerStoreError folder(std::string path, std::string cause) {
    return {Kind::Folder, std::move(path), std::move(cause)};
  }
  static SpeakerStoreError no_such_person(PersonId id) { return {Kind::NoSuchPerson, std::move(id), {}}; }
  // The id goes to the first number and the person to first(), the reverse of the parameter order.
  static SpeakerStoreError no_such_voiceprint(uint32_t voiceprint, PersonId person) {
    return {Kind::NoSuchVoiceprint, std::move(person), {}, voiceprint};
  }
  static SpeakerStoreError voiceprint_revoked(uint32_t voiceprint, PersonId person) {
    return {Kind::VoiceprintRevoked, std::move(person), {}, voiceprint};
  }
  static SpeakerStoreError too_little_speech(uint64_t clean_ms, uint64_t needed_ms) {
    return {Kind::TooLittleSpeech, {}, {}, clean_ms, needed_ms};
  }
  // The limit sits in the first number and the space in second(), where to_string picks them up.
  static SpeakerStoreError space_full(PersonId person, uint64_t limit, std::string space) {
    return {Kind::SpaceFull, std::move(person), std::move(space), limit};
  }
  static SpeakerStoreError empty_name() { return {Kind::EmptyName, {}, {}}; }
  static SpeakerStoreError self_merge(PersonId id) { return {Kind::SelfMerge, std::move(id), {}}; }
  static SpeakerStoreError already_merged(PersonId id, PersonId into) {
    return {Kind::AlreadyMerged, std::move(id), std::move(into)};
  }
  static SpeakerStoreError not_merged(PersonId id) { return {Kind::NotMerged, std::move(id), {}}; }

  Kind kind() const { return kind_; }
  // The path, the storage/JSON text or the person, by kind.
  const std::string& first() const { return first_; }
  // The cause, the merge target or the space, by kind.
  const std::string& second() const { return second_; }
  std::string to_string() const;
  bool operator==(const SpeakerStoreError&) const = default;

 private:
  SpeakerStoreError(Kind kind, std::string first, std::string second, uint64_t n1 = 0, uint64_t n2 = 0)
      : kind_(kind), first_(std::move(first)), second_(std::move(second)), n1_(n1), n2_(n2) {}
  Kind kind_;
  std::string first_;
  std::string second_;
  // A voiceprint id, the clean milliseconds or the print limit, by kind; 0 for the rest.
  uint64_t n1_;
  // Used by TooLittleSpeech alone, for the milliseconds needed.
  uint64_t n2_;
};

template <typename T>
using SpeakerResult = Result<T, SpeakerStoreError>;

struct EnrolRequest {
  PersonId person;
  // A view, not a copy: the caller's floats must stay alive and unchanged while the request is in
  // use.
  std::span<const float> embedding;
  std::string space;
  std::string source_meeting;
  uint64_t clean_ms = 0;
  uint64_t at_unix_ms = 0;
};

struct Enrolled {
  uint32_t voiceprint = 0;
  bool folded = false;
  bool operator==(const Enrolled&) const = default;
};

// A voiceprint is provisional while it is not revoked and holds less clean speech
// than a full print needs.
bool is_provisional(const Voiceprint& print, const SpeakerTuning& tuning);

}  // namespace dravo::speaker
