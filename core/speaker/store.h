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
#include "core/speaker/store_records.h"
#include "core/speaker/tuning.h"

namespace dravo::speaker {

inline constexpr std::string_view kSpeakerStoreFile = "speakers.redb";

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
                                                    std::span<const SettleCandidate> candidates, std::string_view space,
                                                    const SpeakerTuning& tuning, uint64_t at_unix_ms);

}  // namespace dravo::speaker

DRAVO_FORMAT_AS_STRING(dravo::speaker::SpeakerStoreError);
