// Storing revisions computed on a fresh copy of a meeting's transcript, under the
// store's revision check: a refusal because another writer moved rows meanwhile
// recomputes from a new load, at most three attempts. The other writer always wins;
// what cannot be stored leaves every row as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/meeting_records/timeline.h"
#include "core/speaker/span_store.h"

namespace dravo::speaker {

inline constexpr int kStoreAttempts = 3;

struct AttemptsOutcome {
  enum class Kind : uint8_t { Stored, NothingToStore, LoadFailed, StoreFailed, Refused };
  Kind kind = Kind::NothingToStore;
  std::string error;           // LoadFailed, StoreFailed: the store error's text
  std::vector<uint64_t> rows;  // Refused: the rows the last refusal named
  int attempts = 0;
};

// What one attempt computed: the revisions to store and the utterances they changed.
struct PlannedRevisions {
  std::vector<meeting::Revision> revisions;
  std::vector<meeting::Utterance> changed;
};

// Runs `compute` over a fresh load for each attempt and stores what it plans;
// `stored(changed)` hears the utterances of the stored attempt.
AttemptsOutcome store_with_attempts(SpanStore& store, const std::string& meeting_id,
                                    const std::function<PlannedRevisions(meeting::UtteranceSet&)>& compute,
                                    const std::function<void(const std::vector<meeting::Utterance>&)>& stored);

// "[3, 4]": the rows a refusal named, for the logs.
std::string rows_text(const std::vector<uint64_t>& rows);

}  // namespace dravo::speaker
