// The records the normaliser's passes share: byte ranges, span classes and origins,
// one edit of the edit log (`NormalizedSpan`) and the output of one pass. Plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::normalize {

// Half-open byte range into UTF-8 text.
struct ByteRange {
  size_t start = 0;
  size_t end = 0;
  // Zero for a reversed range.
  size_t length() const { return end > start ? end - start : 0; }
  bool operator==(const ByteRange&) const = default;
};

enum class SpanClass : uint8_t {
  Cardinal = 0,
  Ordinal = 1,
  Decimal = 2,
  Year = 3,
  Money = 4,
  Percent = 5,
  Time = 6,
  Duration = 7,
  Measure = 8,
  Digits = 9,
  Electronic = 10,
  Vocabulary = 11,
  Snippet = 12,
};

enum class SpanOrigin : uint8_t { Rendered = 0, ItnAssisted = 1, Vocabulary = 2, Snippet = 3 };

// One edit.
struct NormalizedSpan {
  std::string spoken;                      // as it stood in the text the pass read
  std::string written;                     // what stands in its place
  std::optional<std::string> itn_written;  // second opinion, when it differs
  std::string_view kind;                   // the rule that fired ("time.oclock", ...)
  ByteRange source_range;                  // in the text the pass read
  ByteRange output_range;                  // in the output (final text after merging)
  SpanOrigin origin = SpanOrigin::Rendered;
  SpanClass span_class = SpanClass::Cardinal;
  bool operator==(const NormalizedSpan&) const = default;
};

// The result of one of the stage's three passes.
struct PassOutput {
  std::string text;
  std::vector<NormalizedSpan> spans;  // in order of position
  uint32_t skipped = 0;
};

}  // namespace dravo::normalize
