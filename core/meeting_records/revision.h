// Revisions applied to a meeting's transcript in memory: a speaker given to a stretch
// of a track, an utterance cut at byte offsets, a stretch decoded again. Applying one
// rewrites, splits or merges utterances of the set, raises their revision numbers and
// records one revision row per utterance it touched. A `RevisionPlan` gathers what
// one pass applied; the pass then stores the set and the plan's revisions with the
// store's `apply_revisions`, which refuses when another writer moved a row since the
// set was loaded (reload and plan again).
//
// Revisions that cannot apply (an empty span, no target, a cut that breaks its rules,
// a repair over a person's correction) change nothing; they are not errors.
// A set and a plan are owned by one thread.
#pragma once

#include <vector>

#include "core/meeting_records/timeline.h"
#include "core/meeting_records/transcript.h"

namespace dravo::meeting {

struct AppliedRevision {
  std::vector<UtteranceId> changed;      // created or rewritten, in piece order
  std::vector<UtteranceId> reattribute;  // repaired machine-attributed utterances whose span moved
};

// Applies `revision` to `set` in place; both lists are empty (and the set untouched)
// when it changes nothing.
AppliedRevision apply_revision_reporting(UtteranceSet& set, const Revision& revision, const AnchorPair& anchors);

struct RevisionPlan {
  std::vector<Revision> revisions;    // one per revision applied, as recorded
  std::vector<Utterance> utterances;  // latest version of every utterance changed, one per id
  std::vector<UtteranceId> reattribute;

  // True when the revision changed something.
  bool apply(UtteranceSet& set, const Revision& revision, const AnchorPair& anchors);
  bool empty() const { return revisions.empty(); }
};

}  // namespace dravo::meeting
