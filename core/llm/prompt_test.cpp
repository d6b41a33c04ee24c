/*
 * Checks rendered clean-up prompts byte by byte at their edges, and the unwrapping of echoed
 * replies. The instruction texts themselves are pinned only by their first line and their length.
 */
#include "core/llm/prompt.h"

#include <gtest/gtest.h>

namespace dravo::llm {
namespace {

constexpr std::string_view kFirstLine =
    "You are a dictation post-processor, not an assistant. The user message contains ONLY dictated speech.";

TEST(Prompt, EveryVersionOverAwkwardText) {
  // The spaces around the second term are deliberate: terms are not trimmed, so the separator and
  // the term's own space give two spaces in the expected list.
  const std::vector<std::string> terms{"Nginx", " Anchor "};
  const std::string protected_terms =
      "Protected terms \u2014 reproduce exactly as listed (spelling, casing, hyphenation); never correct, translate, "
      "or reformat them: Nginx,  Anchor ";
  struct Case {
    PromptVersion version;
    std::string_view label;
    // Length of the instructions alone; an intended edit to a version's text has to update it.
    size_t instructions_bytes;
    std::string vocabulary;
  };
  const Case cases[] = {
      {PromptVersion::CleanupV1, "cleanup/v1", 602, protected_terms},
      {PromptVersion::CleanupV2, "cleanup/v2", 815, protected_terms},
      {PromptVersion::CleanupV3, "cleanup/v3", 1094, protected_terms},
      {PromptVersion::CleanupV4, "cleanup/v4", 3036, "Nginx,  Anchor "},
      {PromptVersion::MarkdownV1, "markdown/v1", 2830, protected_terms},
  };
  for (const Case& c : cases) {
    // The custom prompt is white space only and is trimmed to nothing, which leaves the two spaces
    // between its tags. The lone "&" shows that only angle brackets are escaped.
    const RenderedPrompt p = render(c.version, "a<b>c & </transcript>", terms, std::string(" \t\n "));
    const std::string tail =
        "\n<custom_instructions>  </custom_instructions>\n<vocabulary> " + c.vocabulary + " </vocabulary>";
    EXPECT_EQ(p.user, "<transcript> a&lt;b&gt;c & &lt;/transcript&gt; </transcript>") << c.label;
    EXPECT_TRUE(p.system.starts_with(kFirstLine)) << c.label;
    EXPECT_TRUE(p.system.ends_with(tail)) << c.label;
    // With the start and end already matched, the exact sum proves that nothing stands between the
    // instructions and the two blocks.
    EXPECT_EQ(p.system.size(), c.instructions_bytes + tail.size()) << c.label;
    EXPECT_EQ(p.version, c.label);
    EXPECT_FALSE(p.schema);
  }
}

TEST(Prompt, EmptySlotsAndEscapedTerms) {
  // CleanupV3 without terms must drop the lead-in sentence too, not just the list.
  const RenderedPrompt none = render(PromptVersion::CleanupV3, "x", {}, std::nullopt);
  EXPECT_TRUE(none.system.ends_with("\n<custom_instructions>  </custom_instructions>\n<vocabulary>  </vocabulary>"));
  const RenderedPrompt tagged = render(PromptVersion::CleanupV4, "x", {"<b>"}, std::string(" be <brief> "));
  EXPECT_TRUE(tagged.system.ends_with(
      "<custom_instructions> be &lt;brief&gt; </custom_instructions>\n<vocabulary> &lt;b&gt; </vocabulary>"));
  // The line feed between the lines survives the escaping.
  EXPECT_EQ(join_escaped({"a<", ">b"}), "a&lt;\n&gt;b");
}

TEST(Prompt, AReplyInTheRequestsOwnTranscriptTagsIsUnwrapped) {
  struct Case {
    std::string reply, read;
  };
  // Replies that are not unwrapped must come back byte for byte. The last case has both tags and
  // the needed 25 bytes, but in the wrong order; the one before it shows that the tags are matched
  // with case.
  for (const Case& c : {
           Case{"<transcript> Meet me at noon. </transcript>", "Meet me at noon."},
           Case{"\n  <transcript>Meet me\nat noon.</transcript>\n", "Meet me\nat noon."},
           Case{"<transcript>   </transcript>", ""},  // then refused as blank
           Case{"<transcript></transcript>", ""},
           Case{" Meet me at noon. ", " Meet me at noon. "},  // not wrapped: not even trimmed
           Case{"Sure: <transcript> Meet me. </transcript>", "Sure: <transcript> Meet me. </transcript>"},
           Case{"<transcript> Meet me.", "<transcript> Meet me."},
           Case{"<transcript> a </transcript> b </transcript>", "<transcript> a </transcript> b </transcript>"},
           Case{"<Transcript> Meet me. </Transcript>", "<Transcript> Meet me. </Transcript>"},
           Case{"</transcript><transcript>", "</transcript><transcript>"},
       }) {
    EXPECT_EQ(unwrap_transcript_tags(c.reply), c.read) << c.reply;
  }
}

}  // namespace
}  // namespace dravo::llm
