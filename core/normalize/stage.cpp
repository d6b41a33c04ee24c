/*
 * Chains three text passes, vocabulary, numbers and snippets, each reading what the one before
 * wrote, and folds their edit logs into one whose output ranges fit the final text. The number
 * pass rebuilds the text from left to right around the spans it accepts. An exception from a pass
 * is caught in `run`, which then returns the input with an empty log.
 */
#include "core/normalize/stage.h"

#include <algorithm>
#include <exception>

#include "core/base/log.h"
#include "core/normalize/detect.h"
#include "core/normalize/render.h"

namespace dravo::normalize {
namespace {

constexpr std::string_view kTarget = "dravo_core::normalize";
// The fault test looks for this exact text in the log, so a change here needs the same change
// there.
constexpr std::string_view kPanicked =
    "normalize stage panicked; returning degraded=true so the caller can fail the dictation "
    "(docs/rules/architecture.md rule 2 -- no silent un-normalized substitution). This is a BUG "
    "-- the stage is deterministic and has no legitimate panic path.";

std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  return std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(d), std::chrono::nanoseconds{0});
}

}  // namespace

NormalizeStage::NormalizeStage(LocalePolicy policy, Vocabulary vocabulary, Snippets snippets)
    : policy_(policy), vocabulary_(std::move(vocabulary)), snippets_(std::move(snippets)) {}

NormalizeStage NormalizeStage::from_settings(std::span<const config::VocabularyEntry> vocabulary,
                                             std::span<const config::SnippetEntry> snippets) {
  return NormalizeStage(LocalePolicy::application(), Vocabulary::from_entries(vocabulary),
                        Snippets::from_entries(snippets));
}

PassOutput normalize_with_policy(std::string_view text, const NormalizeStage& stage) {
  const std::vector<Token> tokens = tokenize(text);
  const std::vector<DetectedSpan> detected = detect(tokens, stage.policy());
  PassOutput out;
  out.text.reserve(text.size());
  size_t cursor = 0;
  for (const DetectedSpan& span : detected) {
    std::optional<Rendered> r = render(text, tokens, span, stage.policy());
    const size_t start = tokens[span.first_token].start, end = span_end(text, tokens, span);
    // A span that renders to nothing, or starts before the end of the last applied edit, is only
    // counted. The cursor stays put, so its words are copied later with the plain text: "see
    // example.com today" comes out unchanged with one skip.
    if (!r || start < cursor) {
      ++out.skipped;
      continue;
    }
    out.text.append(text.substr(cursor, start - cursor));
    // Taken after the gap is copied and before the written form is added, so the output range
    // covers exactly the replacement.
    const size_t at = out.text.size();
    out.text += r->written;
    out.spans.push_back(NormalizedSpan{std::string(text.substr(start, end - start)), std::move(r->written),
                                       std::move(r->itn_written), span.kind, ByteRange{start, end},
                                       ByteRange{at, out.text.size()}, r->origin, span.span_class});
    cursor = end;
  }
  out.text.append(text.substr(cursor));
  return out;
}

// The output ranges of `earlier` and the source ranges of `later` must refer to the same text, the
// one between the two passes.
std::vector<NormalizedSpan> absorb_and_shift(const std::vector<NormalizedSpan>& earlier,
                                             const std::vector<NormalizedSpan>& later) {
  std::vector<NormalizedSpan> out = later;
  for (const NormalizedSpan& e : earlier) {
    const ByteRange er = e.output_range;
    bool absorbed = false;
    int64_t delta = 0;
    for (const NormalizedSpan& l : later) {
      const ByteRange lr = l.source_range;
      // Ranges are half-open, so edits that merely touch do not absorb each other.
      if (lr.start < er.end && er.start < lr.end) absorbed = true;
      if (lr.end <= er.start) {
        // Signed, since an edit may shorten the text. With edits of 2 to 6 bytes and 2 to 1 byte
        // before it, a span at 18 moves by +4 - 1 to 21.
        delta += static_cast<int64_t>(l.output_range.length()) - static_cast<int64_t>(lr.length());
      }
    }
    if (absorbed) continue;
    const int64_t a = static_cast<int64_t>(er.start) + delta;
    // A negative start would wrap to a huge value in the cast below.
    if (a < 0) continue;
    NormalizedSpan shifted = e;
    // Only the output range moves; the source range still refers to the text its own pass read.
    shifted.output_range = {static_cast<size_t>(a), static_cast<size_t>(a) + e.written.size()};
    out.push_back(std::move(shifted));
  }
  std::stable_sort(out.begin(), out.end(), [](const NormalizedSpan& x, const NormalizedSpan& y) {
    return x.output_range.start < y.output_range.start;
  });
  return out;
}

NormalizeOutcome NormalizeStage::run(std::string_view text) const {
  const auto start = std::chrono::steady_clock::now();
  NormalizeOutcome out;
  try {
    PassOutput v = vocabulary_.apply(text);
    PassOutput n = normalize_with_policy(v.text, *this);
    PassOutput s = snippets_.apply(n.text);
    // The inner merge must come first: it brings the vocabulary edits into the coordinates of
    // `n.text`, which the snippet edits' source ranges use.
    out.spans = absorb_and_shift(absorb_and_shift(v.spans, n.spans), s.spans);
    out.edits = static_cast<uint32_t>(v.spans.size() + n.spans.size() + s.spans.size());
    out.silent_skips = v.skipped + n.skipped + s.skipped + vocabulary_.skipped() + snippets_.skipped();
    out.text = std::move(s.text);
  } catch (...) {
    log::error(kTarget, kPanicked);
    // Discards whatever was filled in before the failure, so no spans or counts accompany the
    // unchanged input.
    out = NormalizeOutcome{};
    out.text = std::string(text);
    out.degraded = true;
  }
  // Set after the handler, so a failed run is timed as well.
  out.elapsed = since(start);
  return out;
}

}  // namespace dravo::normalize
