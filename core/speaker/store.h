// The speaker store: remembered people, their voiceprints and the append-only log of
// corrections made to them, in "speakers.redb" (three LMDB tables of JSON rows).
//
// Every operation is one transaction over a full in-memory copy of the three tables:
// a write decides on the copy, then applies its list of writes and commits, so a
// refusal writes nothing. One opened store is shared by every thread of the process;
// the file's exclusive lock keeps other processes out. Times are Unix milliseconds
// passed in by the caller; the clock is read only for a new person's id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/speaker/people.h"
#include "core/speaker/tuning.h"

namespace dravo::speaker {

inline constexpr std::string_view kSpeakerStoreFile = "speakers.redb";

struct Person {
  PersonId id;
  std::string name;
  uint64_t created_at_unix_ms = 0;
  uint64_t last_seen_unix_ms = 0;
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
  bool operator==(const Voiceprint&) const = default;
};

// Codes 0 and 1, written "human" and "system".
enum class CorrectionSource : uint8_t { Human = 0, System = 1 };

struct Correction {
  enum class Kind : uint8_t { Renamed, Confirmed, Revoked, Merged, Unmerged, VoiceprintDeleted, Forgotten };
  Kind kind = Kind::Forgotten;
  std::string from;    // Renamed (old name), Merged and Unmerged (a person id)
  std::string to;      // Renamed (new name)
  uint32_t voiceprint = 0;  // Confirmed, Revoked, VoiceprintDeleted

  static Correction renamed(std::string from, std::string to) { return {Kind::Renamed, std::move(from), std::move(to), 0}; }
  static Correction confirmed(uint32_t v) { return {Kind::Confirmed, {}, {}, v}; }
  static Correction revoked(uint32_t v) { return {Kind::Revoked, {}, {}, v}; }
  static Correction merged(PersonId from) { return {Kind::Merged, std::move(from), {}, 0}; }
  static Correction unmerged(PersonId from) { return {Kind::Unmerged, std::move(from), {}, 0}; }
  static Correction voiceprint_deleted(uint32_t v) { return {Kind::VoiceprintDeleted, {}, {}, v}; }
  static Correction forgotten() { return {Kind::Forgotten, {}, {}, 0}; }
  bool operator==(const Correction&) const = default;
};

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
    Open, Storage, Encode, Folder, NoSuchPerson, NoSuchVoiceprint, VoiceprintRevoked,
    TooLittleSpeech, SpaceFull, EmptyName, SelfMerge, AlreadyMerged, NotMerged,
  };

  static SpeakerStoreError open(std::string path, std::string cause) { return {Kind::Open, std::move(path), std::move(cause)}; }
  static SpeakerStoreError storage(std::string text) { return {Kind::Storage, std::move(text), {}}; }
  static SpeakerStoreError encode(std::string text) { return {Kind::Encode, std::move(text), {}}; }
  static SpeakerStoreError folder(std::string path, std::string cause) { return {Kind::Folder, std::move(path), std::move(cause)}; }
  static SpeakerStoreError no_such_person(PersonId id) { return {Kind::NoSuchPerson, std::move(id), {}}; }
  static SpeakerStoreError no_such_voiceprint(uint32_t voiceprint, PersonId person) {
    return {Kind::NoSuchVoiceprint, std::move(person), {}, voiceprint};
  }
  static SpeakerStoreError voiceprint_revoked(uint32_t voiceprint, PersonId person) {
    return {Kind::VoiceprintRevoked, std::move(person), {}, voiceprint};
  }
  static SpeakerStoreError too_little_speech(uint64_t clean_ms, uint64_t needed_ms) {
    return {Kind::TooLittleSpeech, {}, {}, clean_ms, needed_ms};
  }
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
  uint64_t n1_;
  uint64_t n2_;
};

template <typename T>
using SpeakerResult = Result<T, SpeakerStoreError>;

struct EnrolRequest {
  PersonId person;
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

// The one interface to the remembered people and their voices.
class SpeakerStore {
 public:
  virtual ~SpeakerStore() = default;
  virtual SpeakerResult<PersonId> create_person(std::string_view name, uint64_t now) = 0;
  virtual Status<SpeakerStoreError> rename(const PersonId& person, std::string_view name, uint64_t now) = 0;
  // The people not merged into anybody, oldest first.
  virtual SpeakerResult<std::vector<Person>> people() = 0;
  // Every print of the person's family, any state; empty for an unknown id.
  virtual SpeakerResult<std::vector<Voiceprint>> voiceprints(const PersonId& person) = 0;
  virtual SpeakerResult<Enrolled> enrol(const EnrolRequest& request, const SpeakerTuning& tuning) = 0;
  virtual SpeakerResult<VoiceprintState> confirm(const PersonId& person, uint32_t voiceprint,
                                                 std::string_view meeting_id, uint64_t now) = 0;
  virtual Status<SpeakerStoreError> revoke(const PersonId& person, uint32_t voiceprint, uint64_t now) = 0;
  virtual Status<SpeakerStoreError> delete_voiceprint(const PersonId& person, uint32_t voiceprint,
                                                      CorrectionSource source, uint64_t now) = 0;
  virtual Status<SpeakerStoreError> replace_voiceprint(const PersonId& person, uint32_t voiceprint,
                                                       std::span<const float> embedding, uint64_t clean_ms) = 0;
  virtual Status<SpeakerStoreError> merge(const PersonId& from, const PersonId& into, uint64_t now) = 0;
  virtual Status<SpeakerStoreError> unmerge(const PersonId& person, uint64_t now) = 0;
  virtual Status<SpeakerStoreError> forget(const PersonId& person, uint64_t now) = 0;
  // The rows filed under the person's family (or under exactly the id when it does not
  // resolve), ascending by seq.
  virtual SpeakerResult<std::vector<CorrectionRow>> corrections(const PersonId& person) = 0;
  virtual SpeakerResult<std::vector<MatchingPerson>> people_for_matching(std::string_view space) = 0;
};

// "speakers.redb" on the LMDB layer.
class LmdbSpeakerStore final : public SpeakerStore {
 public:
  // Creates `folder` with its missing parents (`Folder`), opens or creates the file in
  // it under the exclusive lock (`Open`) and creates the tables.
  static SpeakerResult<std::unique_ptr<LmdbSpeakerStore>> open(const std::filesystem::path& folder);
  ~LmdbSpeakerStore() override;

  const std::filesystem::path& path() const;
  Status<SpeakerStoreError> create_tables();

  SpeakerResult<PersonId> create_person(std::string_view name, uint64_t now) override;
  Status<SpeakerStoreError> rename(const PersonId& person, std::string_view name, uint64_t now) override;
  SpeakerResult<std::vector<Person>> people() override;
  SpeakerResult<std::vector<Voiceprint>> voiceprints(const PersonId& person) override;
  SpeakerResult<Enrolled> enrol(const EnrolRequest& request, const SpeakerTuning& tuning) override;
  SpeakerResult<VoiceprintState> confirm(const PersonId& person, uint32_t voiceprint, std::string_view meeting_id,
                                         uint64_t now) override;
  Status<SpeakerStoreError> revoke(const PersonId& person, uint32_t voiceprint, uint64_t now) override;
  Status<SpeakerStoreError> delete_voiceprint(const PersonId& person, uint32_t voiceprint, CorrectionSource source,
                                              uint64_t now) override;
  Status<SpeakerStoreError> replace_voiceprint(const PersonId& person, uint32_t voiceprint,
                                               std::span<const float> embedding, uint64_t clean_ms) override;
  Status<SpeakerStoreError> merge(const PersonId& from, const PersonId& into, uint64_t now) override;
  Status<SpeakerStoreError> unmerge(const PersonId& person, uint64_t now) override;
  Status<SpeakerStoreError> forget(const PersonId& person, uint64_t now) override;
  SpeakerResult<std::vector<CorrectionRow>> corrections(const PersonId& person) override;
  SpeakerResult<std::vector<MatchingPerson>> people_for_matching(std::string_view space) override;

  struct Impl;

 private:
  explicit LmdbSpeakerStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One person-linked speaker of a finished meeting and its final voice (unit length).
struct SettleCandidate {
  PersonId person;
  std::optional<std::vector<float>> embedding;
  uint64_t clean_ms = 0;
};

// Finishes the provisional prints `meeting_id` made in `space`: each takes the final
// voice of its person when that voice is long enough, else it is deleted (source
// "system"). Every store call is its own transaction; the first error ends the pass.
Status<SpeakerStoreError> settle_provisional_prints(SpeakerStore& store, std::string_view meeting_id,
                                                    std::span<const SettleCandidate> candidates,
                                                    std::string_view space, const SpeakerTuning& tuning,
                                                    uint64_t at_unix_ms);

}  // namespace dravo::speaker

DRAVO_FORMAT_AS_STRING(dravo::speaker::SpeakerStoreError);
