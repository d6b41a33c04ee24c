/*
 * Runs a load, compute and store loop until the store accepts the revisions or the attempts run
 * out. Refusal by `Moved` leads to another attempt, while any other store error returns at once.
 */
#include "core/speaker/revision_attempts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace dravo::speaker {

AttemptsOutcome store_with_attempts(SpanStore& store, const std::string& meeting_id,
                                    const std::function<PlannedRevisions(meeting::UtteranceSet&)>& compute,
                                    const std::function<void(const std::vector<meeting::Utterance>&)>& stored) {
  AttemptsOutcome out;
  for (int attempt = 1; attempt <= kStoreAttempts; ++attempt) {
    out.attempts = attempt;
    auto set = store.load_set(meeting_id);
    if (!set) return {AttemptsOutcome::Kind::LoadFailed, set.error().to_string(), {}, attempt};
    // `compute` gets the loaded set as mutable because `apply_revisions` below writes the rows
    // changed in that same set.
    PlannedRevisions planned = compute(*set);
    if (planned.revisions.empty()) return {AttemptsOutcome::Kind::NothingToStore, {}, {}, attempt};
    auto r = store.apply_revisions(*set, planned.revisions);
    if (r) {
      // Called only after the store succeeded, so refused attempts are never announced.
      stored(planned.changed);
      return {AttemptsOutcome::Kind::Stored, {}, {}, attempt};
    }
    if (r.error().kind() != meeting::MeetingStoreError::Kind::Moved)
      return {AttemptsOutcome::Kind::StoreFailed, r.error().to_string(), {}, attempt};
    out.kind = AttemptsOutcome::Kind::Refused;
    // Replaced on each refusal, so the rows describe the latest conflict.
    out.rows = r.error().rows();
  }
  return out;
}

std::string rows_text(const std::vector<uint64_t>& rows) { return fmt::format("[{}]", fmt::join(rows, ", ")); }

}  // namespace dravo::speaker
