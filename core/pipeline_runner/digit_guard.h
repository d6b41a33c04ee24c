// Digit-aware cut suppression: a decoded segment whose text holds a number is held
// back and re-decoded together with the next segment; the joined decode replaces both
// texts only when it keeps every spoken digit and, unless the cut fell between two
// number words, yields more digits. Also the text rules it judges with: number words,
// spoken digits and runaway repetitions. A suppressor belongs to one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline_runner/segmenter.h"

namespace dravo::pipeline_runner {

enum class MergeDecisionKind : uint8_t {
  Accepted,
  AcceptedOnRetry,
  RejectedValueDropped,
  RejectedNoImprovement,
  RejectedRunaway,
  RejectedEmptyDecode
};

struct MergeDecision {
  std::string previous_text;
  std::string current_text;
  std::string merged_text;
  uint64_t merge_input_ms = 0;
  bool retried = false;
  MergeDecisionKind kind = MergeDecisionKind::Accepted;
  bool operator==(const MergeDecision&) const = default;
};

struct CommitOutput {
  std::vector<std::string> emitted;
  std::optional<MergeDecision> decision;
  uint64_t merge_decode_ms = 0;
};

class CutSuppressor {
 public:
  CutSuppressor(uint32_t hold_limit_ms, uint32_t sample_rate) : hold_limit_ms_(hold_limit_ms), rate_(sample_rate) {}

  // Commits a decoded segment; `identity` takes the identity of any merge decode that reports one.
  // The final segment, which the user waits for after the release (`after_release`), is
  // merged with the held window only where a number may have been cut in two: see
  // `number_may_be_cut`.
  Result<CommitOutput, SegmentationAbort> commit_with_failure(Segment segment, DecodedSegment decoded,
                                                              AsrLifecycle& lifecycle, std::string_view model_id,
                                                              asr::VadEngine& vad, uint32_t rate, uint32_t pad_ms,
                                                              std::optional<EngineIdentity>& identity,
                                                              bool after_release = false);
  // The held text, if any; empties the window.
  std::optional<std::string> finish();
  // Emits the segment's text or holds (part of) it.
  void hold(Segment segment, DecodedSegment decoded, CommitOutput& out);

  // The held segment, or null.
  const Segment* held_segment() const { return pending_ ? &pending_->segment : nullptr; }

 private:
  struct Pending {
    Segment segment;
    std::string text;
  };
  std::optional<Pending> pending_;
  uint32_t hold_limit_ms_;
  uint32_t rate_;
};

// Text rules.
std::string normalize_word(std::string_view word);
bool is_number_word(std::string_view word);  // of a normalised word
std::string word_digits(std::string_view word);
std::string spoken_digits(std::string_view text);
bool is_merge_candidate(std::string_view text);
bool is_merge_worth_attempting(std::string_view previous, std::string_view current);
// Whether the cut between `previous` and `current` may have split a number: the last word
// before it and the first after it are both number words, or the cut was forced inside
// speech (`cut_inside_speech`) and one of them is numeric. A cut at a pause splits no
// number, and a merged decode that keeps the words beside the cut adds no digit there.
bool number_may_be_cut(std::string_view previous, std::string_view current, bool cut_inside_speech);
MergeDecisionKind judge_merge(std::string_view previous, std::string_view current, std::string_view merged, bool retry);
std::optional<std::string> segment_runaway_reason(std::string_view text);

// White-space helpers (Unicode White_Space).
std::vector<std::string_view> split_white_space(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace dravo::pipeline_runner
