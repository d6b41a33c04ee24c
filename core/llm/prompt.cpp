/*
 * Builds the clean-up prompts and undoes the transcript wrapper on replies that echo it. Rendering
 * picks a version's fixed instructions from a table, then appends the custom instructions and the
 * vocabulary in tags; the dictated text goes into the user message. Each piece of user text is
 * escaped on its way in, so the only tags that come from the wrapping are real ones.
 */
#include "core/llm/prompt.h"

#include <array>

#include "core/base/unicode.h"

namespace dravo::llm {
namespace {

// The instruction texts, each exactly as sent.
#include "core/llm/prompt_texts.inc"

constexpr std::string_view kProtected =
    "Protected terms \u2014 reproduce exactly as listed (spelling, casing, hyphenation); never correct, translate, or "
    "reformat them: ";

struct Version {
  std::string_view label;
  std::string_view instructions;
};
// Indexed by the numeric value of PromptVersion, so the rows must keep the enum's order.
constexpr std::array<Version, 5> kVersions{
    {{"cleanup/v1", kV1}, {"cleanup/v2", kV2}, {"cleanup/v3", kV3}, {"cleanup/v4", kV4}, {"markdown/v1", kMarkdownV1}}};

// A text of white space only leaves begin equal to end after the first loop, so the second never
// runs and the result is empty. The result is a view into the argument.
std::string_view trim_unicode(std::string_view s) {
  size_t begin = 0, end = s.size();
  for (unicode::Scalar c : unicode::scalars(s)) {
    if (!unicode::is_white_space(c.value)) break;
    begin = c.offset + c.length;
  }
  // Walk back over trailing white space.
  while (end > begin) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so this steps back to its first byte.
    // For a no-break space, C2 A0, it moves from A0 to C2 before decoding.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!unicode::is_white_space(unicode::decode_at(s, start).value)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

std::string_view version_label(PromptVersion version) { return kVersions.at(static_cast<size_t>(version)).label; }

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::string join_escaped(const std::vector<std::string>& lines) {
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  return escape(joined);
}

namespace {
constexpr std::string_view kOpenTranscript = "<transcript>";
constexpr std::string_view kCloseTranscript = "</transcript>";
}  // namespace

std::string unwrap_transcript_tags(std::string text) {
  const std::string_view whole = trim_unicode(text);
  // The tags take 12 + 13 = 25 bytes. The size check keeps the length computed for the inner text
  // from wrapping below zero; a reply of exactly 25 bytes gives an empty one.
  if (whole.size() < kOpenTranscript.size() + kCloseTranscript.size() || !whole.starts_with(kOpenTranscript) ||
      !whole.ends_with(kCloseTranscript)) {
    return text;
  }
  const std::string_view inner =
      whole.substr(kOpenTranscript.size(), whole.size() - kOpenTranscript.size() - kCloseTranscript.size());
  // A tag inside leaves it unclear which text the wrapper holds: the reply stays as it is.
  if (inner.find(kOpenTranscript) != std::string_view::npos || inner.find(kCloseTranscript) != std::string_view::npos) {
    return text;
  }
  // Copied into a new string because the view points into the local text.
  return std::string(trim_unicode(inner));
}

RenderedPrompt render(PromptVersion version, std::string_view transcript, const std::vector<std::string>& vocabulary,
                      const std::optional<std::string>& custom_prompt) {
  const Version& v = kVersions.at(static_cast<size_t>(version));
  const std::string custom = custom_prompt ? escape(trim_unicode(*custom_prompt)) : std::string();
  std::string terms;
  for (size_t i = 0; i < vocabulary.size(); ++i) {
    if (i) terms += ", ";
    terms += escape(vocabulary[i]);
  }
  std::string vocab_text;
  // CleanupV4 gets the bare list; the others get the lead-in sentence, and only when there is a
  // term to follow it.
  if (version == PromptVersion::CleanupV4) vocab_text = std::move(terms);
  else if (!vocabulary.empty()) vocab_text = std::string(kProtected) + terms;

  RenderedPrompt out;
  out.system.reserve(v.instructions.size() + custom.size() + vocab_text.size() + 64);
  out.system.append(v.instructions);
  // Both blocks are written even when empty, so the system text has the same frame on every call.
  out.system += "\n<custom_instructions> ";
  out.system += custom;
  out.system += " </custom_instructions>\n<vocabulary> ";
  out.system += vocab_text;
  out.system += " </vocabulary>";
  out.user = std::string(kOpenTranscript) + " " + escape(transcript) + " " + std::string(kCloseTranscript);
  out.version = v.label;
  return out;
}

}  // namespace dravo::llm
