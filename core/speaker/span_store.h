// What the speaker lanes need of a meeting's store: the transcript to revise, the
// store's revision check, and the speaker rows. The meeting store implements it; the
// lanes reach the store through nothing else.
//
// Safe for concurrent use, as the store is.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "core/meeting_records/records.h"
#include "core/meeting_records/transcript.h"
#include "core/meeting_records/store_error.h"
#include "core/meeting_records/timeline.h"

namespace dravo::speaker {

class SpanStore {
 public:
  virtual ~SpanStore() = default;

  // The utterances and revisions, the id counter resumed past both, as one set.
  virtual meeting::MeetingResult<meeting::UtteranceSet> load_set(std::string_view meeting_id) = 0;
  // The rows `set` changed and `revisions`, in one transaction; fails with `Moved`
  // naming the rows another writer changed meanwhile, storing nothing.
  virtual Status<meeting::MeetingStoreError> apply_revisions(const meeting::UtteranceSet& set,
                                                             const std::vector<meeting::Revision>& revisions) = 0;
  // Stores each row, letting `carry(stored, fresh)` copy what a person set on the stored
  // row onto the fresh one within the same write.
  using CarrySpeaker = std::function<void(const meeting::SpeakerAssignment& stored, meeting::SpeakerAssignment& fresh)>;
  virtual Status<meeting::MeetingStoreError> insert_speakers_carrying(
      const std::vector<meeting::SpeakerAssignment>& rows, const CarrySpeaker& carry) = 0;
  // The meeting's speaker rows in local id order.
  virtual meeting::MeetingResult<std::vector<meeting::SpeakerAssignment>> speakers(std::string_view meeting_id) = 0;
};

}  // namespace dravo::speaker
