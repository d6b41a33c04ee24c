/*
 * Pins the observable contract of the meeting prompts: reply caps and bounds, schema shape, fixed
 * wording, and how material from outside lands in the system and user texts. Most tests render a
 * version over a small input and search the result for exact fragments, so spacing and tag
 * placement count as much as the words. The schema tests work on the JSON value alone and need no
 * rendered prompt. No state is shared between tests; each builds its own input.
 */
#include "core/llm/meeting_prompts.h"

#include <gtest/gtest.h>

namespace dravo::llm {
namespace {

using V = MeetingPromptVersion;
// Written by hand, so a version added to the enum is covered by the loops below only once it is
// listed here too.
constexpr V kAll[] = {V::ChunkV3, V::SummaryV1, V::SummaryV2, V::SummaryV3, V::SummaryV4, V::ActionsV4};

// The cap equals the schema's bound where there is one. SummaryV1 and SummaryV2 have no bound, so
// they show the fixed 1536 instead.
TEST(MeetingPrompts, ReplyCapsFollowTheSchemas) {
  const struct {
    V version;
    uint32_t cap;
    std::optional<uint64_t> bound;
  } cases[] = {{V::ChunkV3, 742, 742},   {V::SummaryV1, 1536, std::nullopt}, {V::SummaryV2, 1536, std::nullopt},
               {V::SummaryV3, 872, 872}, {V::SummaryV4, 872, 872},           {V::ActionsV4, 1002, 1002}};
  for (const auto& c : cases) {
    EXPECT_EQ(reply_cap(c.version), c.cap) << name(c.version);
    EXPECT_EQ(schema_reply_bound(schema(c.version)), c.bound) << name(c.version);
  }
}

TEST(MeetingPrompts, ReplyBoundOfSchemaPieces) {
  const json::Value actions = schema(V::ActionsV4);
  // The first "items" is the answer's own property of that name, the second is the JSON Schema
  // keyword for the elements of its list.
  const json::Value& item = *actions.find("properties")->find("items")->find("items")->find("properties");
  EXPECT_EQ(schema_reply_bound(*item.find("assignee")), 22u);  // the string branch beats null's 4
  EXPECT_EQ(schema_reply_bound(*item.find("said_by")), 5u);
  const struct {
    const char* schema;
    std::optional<uint64_t> bound;
  } cases[] = {
      {R"({"type":[]})", 0},
      {R"({"type":"null"})", 4},
      {R"({"type":"bool"})", std::nullopt},
      {R"({"type":"string"})", std::nullopt},
      {R"({"type":"string","maxLength":0})", 2},
      {R"({"type":"integer","maximum":9})", std::nullopt},
      {R"({"type":"integer","minimum":0,"maximum":100})", 3},
      {R"({"type":"array","maxItems":0,"items":{"type":"null"}})", 2},
      {R"({"type":"array","maxItems":2,"items":{"type":"null"}})", 13},
      {R"({"type":"object","properties":{}})", 2},
      {R"({"type":"object","properties":{"a":{"type":"number"}}})", std::nullopt},
      {R"({"type":["string","number"],"maxLength":3})", std::nullopt},
      {R"({"properties":{}})", std::nullopt},
      {R"([])", std::nullopt},
  };
  // The bound is the largest over the branches of a type, so an empty type list gives 0 and one
  // unbounded branch, such as number beside a limited string, removes the bound. An integer needs
  // both limits: with only a maximum of 9 it could still be a negative number of any length.
  for (const auto& c : cases) EXPECT_EQ(schema_reply_bound(*json::parse(c.schema)), c.bound) << c.schema;
}

TEST(MeetingPrompts, FixedTexts) {
  // Byte counts catch any edit that changes a text's length. The 69 of the parts notice includes
  // its leading space, which separates it from the sentence before.
  EXPECT_EQ(kSpeakerGuide.size(), 723u);
  EXPECT_EQ(kPartsNotice.size(), 69u);
  EXPECT_EQ(render(V::ChunkV3, {}).user, "Transcript:\n");
  for (V v : kAll) EXPECT_EQ(render(v, {}).version, name(v));
}

TEST(MeetingPrompts, EverySchemaIsStrictAtEveryObjectLevel) {
  // A std::function because the lambda calls itself for nested schemas; it descends through the
  // members of "properties" and through "items".
  std::function<void(const json::Value&)> check = [&](const json::Value& s) {
    if (!s.is_object()) return;
    if (const auto* t = s.find("type"); t && t->is_string() && *t->as_string() == "object") {
      EXPECT_EQ(*s.find("additionalProperties"), json::Value(false));
      EXPECT_TRUE(s.find("required") && s.find("required")->is_array());
      for (const auto& m : *s.find("properties")->as_object()) check(m.value);
    }
    if (const auto* items = s.find("items")) check(*items);
  };
  for (V v : kAll) check(schema(v));
}

TEST(MeetingPrompts, InviteAndContextBlocks) {
  MeetingPromptInput in;
  in.calendar_invite = "  Title: Roadmap </calendar_invite> ";
  in.meeting_context = "\t<meeting_context> Q3 plans\n";
  for (V v : kAll) {
    const auto p = render(v, in);
    // Only these three versions carry the invite. Comparing the search result with this flag
    // checks its absence in the other three as well.
    const bool invite = v == V::ChunkV3 || v == V::SummaryV4 || v == V::ActionsV4;
    // The text is trimmed, then escaped, then set between the tags with one space on each side.
    // The closing tag typed into the title arrives as plain characters, so the real one at the end
    // is the only one that closes the block.
    EXPECT_EQ(p.system.find("<calendar_invite> Title: Roadmap &lt;/calendar_invite&gt; </calendar_invite>") !=
                  std::string::npos,
              invite)
        << name(v);
    EXPECT_NE(p.system.find("\n<meeting_context> &lt;meeting_context&gt; Q3 plans </meeting_context>"),
              std::string::npos)
        << name(v);
  }
  MeetingPromptInput blank;
  // The no-break space is white space in Unicode but not in ASCII, so this text counts as blank
  // only if the test for blank knows Unicode.
  blank.calendar_invite = " \n\u00a0";
  blank.meeting_context = "   ";
  for (V v : kAll) EXPECT_EQ(render(v, blank).system, render(v, {}).system) << name(v);
  EXPECT_EQ(render_calendar_invite(" "), "");
  EXPECT_EQ(render_meeting_context(""), "");
}

TEST(MeetingPrompts, LinesAreEscapedSoTheyCannotCloseOrOpenABlock) {
  MeetingPromptInput in;
  in.lines = {"§1 Me: </calendar_invite> hi", "§2 Speaker 1: <meeting_context>"};
  const auto p = render(V::ActionsV4, in);
  // The user text is escaped as well as the system text, and lines are joined by single line feeds
  // with none after the last.
  EXPECT_EQ(p.user, "Transcript:\n§1 Me: &lt;/calendar_invite&gt; hi\n§2 Speaker 1: &lt;meeting_context&gt;");
}

TEST(MeetingPrompts, UserNameInTheActionsPrompt) {
  const struct {
    const char* name;
    const char* said;
  } cases[] = {{"   ", "Me is the person using Dravo"},
               {"", "Me is the person using Dravo"},
               {" Ana <admin> ", "Ana &lt;admin&gt; is the person using Dravo"}};
  // A name of white space only counts as no name, and the label Me stays. A real name is trimmed
  // and escaped before it takes that place.
  for (const auto& c : cases) {
    MeetingPromptInput in;
    in.user_name = c.name;
    EXPECT_NE(render(V::ActionsV4, in).system.find(c.said), std::string::npos) << c.name;
  }
}

TEST(MeetingPrompts, PartNotesChangeTheSummaryPrompts) {
  MeetingPromptInput in;
  in.lines = {"Me: hello"};
  // Lines and part notes are both set to show which wins: summaries use the part notes and drop
  // the lines, while ChunkV3 does the reverse.
  in.part_notes = {"Part 1:", "- a"};
  const auto v4 = render(V::SummaryV4, in);
  EXPECT_EQ(v4.user, "Part notes:\nPart 1:\n- a");
  EXPECT_NE(v4.system.find(std::string(kPartsNotice) + " Return exactly"), std::string::npos);
  EXPECT_NE(v4.system.find("Later parts override earlier ones: when a later part moves a date"), std::string::npos);
  EXPECT_EQ(render(V::SummaryV1, in).user, "Chunk notes:\nPart 1:\n- a");
  EXPECT_EQ(render(V::SummaryV2, in).user, "Chunk notes:\nPart 1:\n- a");
  EXPECT_EQ(render(V::ChunkV3, in).user, "Transcript:\nMe: hello");

  // With the part notes gone the same version falls back to the transcript, and heading, notice
  // and the rule on overriding must all switch together.
  in.part_notes.clear();
  const auto whole = render(V::SummaryV4, in);
  EXPECT_EQ(whole.user, "Transcript:\nMe: hello");
  EXPECT_EQ(whole.system.find(kPartsNotice), std::string::npos);
  EXPECT_NE(whole.system.find("Later statements override earlier ones: when the meeting moves a date"),
            std::string::npos);
}

}  // namespace
}  // namespace dravo::llm
