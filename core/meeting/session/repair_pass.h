// The repair pass: after a meeting stops, each window the live recognition feed
// skipped is decoded again from the spool and stored as `Repair` revisions of the
// utterances over it. A window is cut around human-corrected utterances, which a
// repair never touches; each piece is decoded at most once per window, however often
// the store refuses the plan because another writer moved a row (at most 3 attempts).
// Also here: how much of a stored gap the stored repairs cover (`gap_repair`).
//
// Runs on the meeting session thread; nothing here is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/meeting/base/meeting_trace.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/tracks/asr_feed.h"
#include "core/meeting_records/timeline.h"

namespace dravo::meeting {

// The two store operations the pass needs; `StoreRows` is the meeting store's.
class RepairRows {
 public:
  virtual ~RepairRows() = default;
  virtual MeetingResult<UtteranceSet> load_set(std::string_view meeting_id) = 0;
  virtual Status<MeetingStoreError> apply_revisions(const UtteranceSet& set,
                                                    const std::vector<Revision>& revisions) = 0;
};

class StoreRows : public RepairRows {
 public:
  explicit StoreRows(MeetingStore& store) : store_(store) {}
  MeetingResult<UtteranceSet> load_set(std::string_view id) override { return store_.load_set(id); }
  Status<MeetingStoreError> apply_revisions(const UtteranceSet& set, const std::vector<Revision>& revisions) override {
    return store_.apply_revisions(set, revisions);
  }

 private:
  MeetingStore& store_;
};

// Decodes one request (a repair span whose window is one sub-span).
using SpanDecoder = std::function<Result<RepairOutcome, RepairSpanError>(const RepairSpan& request)>;

struct RepairContext {
  RepairRows& rows;
  std::string meeting_id;
  UtteranceIds ids;  // shared with the feeds: split pieces continue their numbering
  AnchorPair anchors;
  std::string_view decode_warning = "a repair span could not be re-decoded";
};

struct RepairPassResult {
  size_t stored = 0;                     // repair spans whose revisions were stored
  std::vector<UtteranceId> reattribute;  // no duplicates
  std::vector<UtteranceId> changed;      // utterances the stored repairs changed, each once
};

// `feeds_finished` is per track, microphone first.
RepairPassResult run_repair_pass(const RepairContext& context, const std::vector<RepairSpan>& spans,
                                 TrackPair<bool> feeds_finished, bool writer_drained, const SpanDecoder& decode);

// The same decoding `repair_span` over the spool and the model.
SpanDecoder spool_decoder(const SpoolReader& spool, asr::SharedStreamingModel& model,
                          const normalize::NormalizeStage& normalize);

// The pieces of the span's window to decode: cut around human-corrected utterances,
// keeping only pieces that reach into the gap.
std::vector<Range> repair_subspans(const RepairSpan& span, const UtteranceSet& set);

// For recovery: `repair_span` with a warning on failure.
std::optional<RepairOutcome> redecode_span(const RepairSpan& request, const SpoolReader& spool,
                                           asr::SharedStreamingModel& model,
                                           const normalize::NormalizeStage& normalize);

enum class GapRepair : uint8_t { Repaired, PartlyRepaired, NotRecovered };
GapRepair gap_repair(SpoolTrack track, Range gap, const std::vector<Revision>& revisions);

}  // namespace dravo::meeting
