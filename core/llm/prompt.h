// The versioned clean-up prompts: a system text with the rules, the user's extra
// instructions and protected terms, and the dictated text as the one user message.
// User text placed between tags is escaped so it can never close a tag early.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace dravo::llm {

// A prompt ready to send.
struct RenderedPrompt {
  std::string system;
  std::string user;
  std::optional<json::Value> schema;  // the JSON Schema the answer must follow; none: free text
  std::string_view version;           // the version label, carried into the answer
};

enum class PromptVersion : uint8_t { CleanupV1, CleanupV2, CleanupV3, CleanupV4, MarkdownV1 };

// "cleanup/v1" ... "cleanup/v4", "markdown/v1".
std::string_view version_label(PromptVersion version);

RenderedPrompt render(PromptVersion version, std::string_view transcript, const std::vector<std::string>& vocabulary,
                      const std::optional<std::string>& custom_prompt);

// A reply that came back inside the request's own "<transcript> … </transcript>"
// wrapper (a model echoing the form of its input): the text between the tags, without
// the white space around it. Any other text, or one with a further tag inside, is
// returned unchanged.
std::string unwrap_transcript_tags(std::string text);

// "<" → "&lt;", then ">" → "&gt;"; nothing else.
std::string escape(std::string_view text);
// The lines joined with line feeds, escaped.
std::string join_escaped(const std::vector<std::string>& lines);

}  // namespace dravo::llm
