#include "core/meeting/speakers/post_stop.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/log.h"

namespace dravo::speaker {
namespace {
constexpr std::string_view kTarget = "dravo_core::meeting";
}  // namespace

AttemptsOutcome store_with_attempts(meeting::MeetingStore& store, const std::string& meeting_id,
                                    const std::function<PlannedRevisions(meeting::UtteranceSet&)>& compute,
                                    const std::function<void(const std::vector<meeting::Utterance>&)>& stored) {
  AttemptsOutcome out;
  for (int attempt = 1; attempt <= kStoreAttempts; ++attempt) {
    out.attempts = attempt;
    auto set = store.load_set(meeting_id);
    if (!set) return {AttemptsOutcome::Kind::LoadFailed, set.error().to_string(), {}, attempt};
    PlannedRevisions planned = compute(*set);
    if (planned.revisions.empty()) return {AttemptsOutcome::Kind::NothingToStore, {}, {}, attempt};
    auto r = store.apply_revisions(*set, planned.revisions);
    if (r) {
      stored(planned.changed);
      return {AttemptsOutcome::Kind::Stored, {}, {}, attempt};
    }
    if (r.error().kind() != meeting::MeetingStoreError::Kind::Moved)
      return {AttemptsOutcome::Kind::StoreFailed, r.error().to_string(), {}, attempt};
    out.kind = AttemptsOutcome::Kind::Refused;
    out.rows = r.error().rows();
  }
  return out;
}

std::string rows_text(const std::vector<uint64_t>& rows) { return fmt::format("[{}]", fmt::join(rows, ", ")); }

bool store_post_stop_pass(const PostStopContext& context, std::string_view pass_name,
                          const std::function<void(const std::vector<meeting::Utterance>&)>& publish,
                          const std::function<void(const meeting::UtteranceSet&)>& begin_attempt,
                          const std::function<std::vector<meeting::Revision>(meeting::UtteranceSet&)>& pass) {
  auto outcome = store_with_attempts(
      *context.store, context.meeting_id,
      [&](meeting::UtteranceSet& set) {
        begin_attempt(set);
        PlannedRevisions planned{pass(set), {}};
        // The rows this attempt changed: new ones and those whose revision moved.
        for (const auto& u : set.utterances) {
          auto was = set.index.find(u.id.seq);
          if (was == set.index.end() || was->second != u.revision) planned.changed.push_back(u);
        }
        return planned;
      },
      publish);
  using K = AttemptsOutcome::Kind;
  switch (outcome.kind) {
    case K::Stored:
    case K::NothingToStore: return true;
    case K::LoadFailed:
    case K::StoreFailed:
      log::warn(kTarget, "a post-stop pass could not be stored; the rows stay as they were",
                {{"meeting_id", context.meeting_id}, {"pass", pass_name}, {"error", outcome.error}});
      return false;
    case K::Refused:
      log::warn(kTarget, "a post-stop pass was refused every time another writer moved a row; the rows stay as they were",
                {{"meeting_id", context.meeting_id},
                 {"pass", pass_name},
                 {"attempts", outcome.attempts},
                 {"rows", rows_text(outcome.rows)}});
      return false;
  }
  return false;
}

}  // namespace dravo::speaker
