// English inverse text normalisation: turns one span of spoken-form text, as the speech
// recogniser writes it ("twenty five dollars", "exclamation point"), into its written
// form ("$25", "!"). The class parsers are tried in a fixed order and the first that
// accepts the span wins.
//
// Every function is pure apart from the user rules of custom_rules.h, and is safe to call
// from any thread concurrently; lookup tables are built once on first use.
#pragma once

#include <string>
#include <string_view>

namespace dravo::text_processing {

// The written form of `text`, or `text` trimmed when no class accepts it. Ill-formed
// UTF-8 in `text` is read as U+FFFD, so the result is always valid UTF-8. With
// `second_as_word` the lone word "second" (any ASCII case) is not read as an ordinal.
std::string inverse_normalize(std::string_view text, bool second_as_word = false);

}  // namespace dravo::text_processing
