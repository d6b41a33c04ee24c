/*
 * Runs one pass inside `store_with_attempts` and turns the outcome into a bool, plus a warning on
 * failure. Each attempt announces its working set through `begin_attempt`, lets the pass edit that
 * set in place, then collects the rows whose revision no longer matches the set's index. `publish`
 * is handed on to the store step and is not called from here.
 */
#include "core/meeting/speakers/post_stop.h"

#include "core/base/log.h"

namespace dravo::meeting {
namespace {
constexpr std::string_view kTarget = "dravo_core::meeting";
using speaker::AttemptsOutcome;
using speaker::PlannedRevisions;
}  // namespace

bool store_post_stop_pass(const PostStopContext& context, std::string_view pass_name,
                          const std::function<void(const std::vector<Utterance>&)>& publish,
                          const std::function<void(const UtteranceSet&)>& begin_attempt,
                          const std::function<std::vector<Revision>(UtteranceSet&)>& pass) {
  auto outcome = speaker::store_with_attempts(
      *context.store, context.meeting_id,
      [&](UtteranceSet& set) {
        begin_attempt(set);
        PlannedRevisions planned{pass(set), {}};
        // The rows this attempt changed: new ones and those whose revision moved.
        for (const auto& u : set.utterances) {
          // A row whose index entry says 2 while the row itself says 3 counts as changed, and one
          // missing from the index counts as new. This must follow `pass(set)`, which does the
          // editing.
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
      log::warn(kTarget,
                "a post-stop pass was refused every time another writer moved a row; the rows stay as they were",
                {{"meeting_id", context.meeting_id},
                 {"pass", pass_name},
                 {"attempts", outcome.attempts},
                 {"rows", speaker::rows_text(outcome.rows)}});
      return false;
  }
  return false;
}

}  // namespace dravo::meeting
