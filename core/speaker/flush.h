// Speaker spans to the meeting store (through its port, `SpanStore`): a batch of lane
// notices becomes speaker-span revisions of the system track's utterances and one
// speaker row per speaker named.
// Revisions go through the store's revision check (at most three attempts on a fresh
// load each); a person's correction always wins. Failures are logged, never returned.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/meeting_records/timeline.h"
#include "core/speaker/attribution.h"
#include "core/speaker/lane.h"
#include "core/speaker/people.h"
#include "core/speaker/span_store.h"
#include "core/speaker/tuning.h"

namespace dravo::speaker {

// What the meeting's listeners hear of a flush (the session's event bus).
class SpanPublisher {
 public:
  virtual ~SpanPublisher() = default;
  virtual void publish_utterances(const std::vector<meeting::Utterance>& changed) = 0;
  virtual void speaker_row(const meeting::SpeakerAssignment& row) = 0;
};

struct FlushContext {
  std::string meeting_id;
  SpanStore* store = nullptr;
  meeting::AnchorPair anchors;  // the revision clock
  std::vector<MatchingPerson> people;
  SpeakerTuning tuning;
  std::optional<std::string> space;
};

// `complete`: the spans describe the whole track; `refine`: they replace its earlier
// spans; `freed`: utterances whose machine-given speaker no longer counts.
void flush_spans(const FlushContext& context, SpanPublisher& publisher, std::span<const SpanUpdate> spans,
                 bool complete, bool refine, std::vector<meeting::UtteranceId> freed);

}  // namespace dravo::speaker
