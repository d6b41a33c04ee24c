// The normalisation stage: the user's vocabulary, then detection and rendering of
// spoken numbers, times, addresses and the like, then the user's snippets, with an edit
// log of every change in final-text coordinates.
//
// `run` never fails and is deterministic; an unexpected internal failure gives the
// input unchanged with `degraded` set. A stage is immutable once built: one stage may be
// shared by reference between threads without synchronisation.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/records.h"
#include "core/normalize/policy.h"
#include "core/normalize/snippets.h"
#include "core/normalize/span.h"
#include "core/normalize/vocabulary.h"

namespace dravo::normalize {

struct NormalizeOutcome {
  std::string text;
  std::vector<NormalizedSpan> spans;  // sorted by output_range start
  std::chrono::nanoseconds elapsed{0};
  uint32_t edits = 0;         // edits of the three passes, before merging
  uint32_t silent_skips = 0;  // spans not applied plus invalid entries
  bool degraded = false;      // internal failure: `text` is the input unchanged
};

class NormalizeStage {
 public:
  NormalizeStage(LocalePolicy policy, Vocabulary vocabulary, Snippets snippets);
  // The application's stage: the fixed policy and the user's lists as saved.
  static NormalizeStage from_settings(std::span<const config::VocabularyEntry> vocabulary,
                                      std::span<const config::SnippetEntry> snippets);

  NormalizeOutcome run(std::string_view text) const;

  const LocalePolicy& policy() const { return policy_; }
  const Vocabulary& vocabulary() const { return vocabulary_; }
  const Snippets& snippets() const { return snippets_; }

 private:
  LocalePolicy policy_;
  Vocabulary vocabulary_;
  Snippets snippets_;
};

// The detection and rendering pass alone.
PassOutput normalize_with_policy(std::string_view text, const NormalizeStage& stage);

// Merges the logs of two consecutive passes: earlier edits that a later edit overlaps
// are dropped, the others shifted into the later pass's output.
std::vector<NormalizedSpan> absorb_and_shift(const std::vector<NormalizedSpan>& earlier,
                                             const std::vector<NormalizedSpan>& later);

}  // namespace dravo::normalize
