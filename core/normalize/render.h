// Span rendering: the written form of one detected span, built locally from the values
// detection stored, with the inverse text normalisation's rendering kept as a second
// opinion when it differs. Electronic addresses take that rendering itself after a
// letter-by-letter check. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/normalize/detect.h"
#include "core/normalize/policy.h"
#include "core/normalize/span.h"

namespace dravo::normalize {

struct Rendered {
  std::string written;
  std::optional<std::string> itn_written;
  SpanOrigin origin = SpanOrigin::Rendered;
};

// Where the span ends in the text: after its last token, or one byte further when that token
// is a meridiem followed by a full stop inside a sentence ("6 a.m. every day", "6 AM. every
// day"): the stop belongs to "a.m." or was never the sentence's, and "AM" goes without it.
size_t span_end(std::string_view text, const std::vector<Token>& tokens, const DetectedSpan& span);

// The source text from the span's first token to `span_end`.
std::string span_text(std::string_view text, const std::vector<Token>& tokens, const DetectedSpan& span);

// The written form, or nothing when the span cannot be rendered or would not change.
std::optional<Rendered> render(std::string_view text, const std::vector<Token>& tokens, const DetectedSpan& span,
                               const LocalePolicy& policy);

// Shared number form of cardinals, durations and measures.
std::optional<std::string> render_number(const DetectedSpan& span, const LocalePolicy& policy);

// The text without leading and trailing non-ASCII-alphanumeric characters, lower-cased.
std::string alnum_core_lowercase(std::string_view text);

}  // namespace dravo::normalize
