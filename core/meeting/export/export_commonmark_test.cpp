// The exported Markdown read back with the CommonMark reference parser: text from
// outside the exporter renders as the very characters stored, never as markup.
#include <cmark.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/meeting/export/export.h"
#include "core/meeting/export/export_assistant.h"
#include "core/meeting_records/timeline.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting::markdown {
namespace {

constexpr uint64_t kCommonmarkStart = 1741338300000;
const std::string kCommonmarkId = "01JNMEETING000000000000000";

// A paragraph keeps heading level 0, which is the level to pass when looking for one with
// has_block.
struct Block {
  cmark_node_type type;
  int heading_level = 0;
  std::string text;  // its inline text, a soft break read as "\n"
};

struct Parsed {
  std::vector<Block> blocks;        // headings and paragraphs in document order
  std::vector<std::string> markup;  // every node that makes a link, an image, HTML, code or emphasis
};

// Joins the literals of all text nodes below the given node, going down through links and emphasis
// to the words inside. Code spans and inline HTML have no children, so their text is left out and
// a comparison with the stored text fails.
void inline_text(cmark_node* node, std::string& out) {
  for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
    switch (cmark_node_get_type(c)) {
      case CMARK_NODE_TEXT: out += cmark_node_get_literal(c); break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK: out += '\n'; break;
      default: inline_text(c, out);
    }
  }
}

// Walks the tree once and sorts its nodes into readable blocks and markup. The strings are copied,
// so the result stays valid after the tree is freed on return.
Parsed parse(const std::string& md) {
  Parsed p;
  std::unique_ptr<cmark_node, void (*)(cmark_node*)> doc(cmark_parse_document(md.data(), md.size(), CMARK_OPT_DEFAULT),
                                                         cmark_node_free);
  cmark_iter* it = cmark_iter_new(doc.get());
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    // The iterator reports a node with children on entering and again on leaving, so counting both
    // would list each block twice.
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(it);
    const cmark_node_type type = cmark_node_get_type(n);
    switch (type) {
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_HTML_INLINE:
      case CMARK_NODE_CODE:
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_EMPH:
      case CMARK_NODE_STRONG:
      case CMARK_NODE_THEMATIC_BREAK:
      // Rules and block quotes count as markup too, so a text parsed here can't contain a rule
      // that the exporter writes itself.
      case CMARK_NODE_BLOCK_QUOTE: p.markup.push_back(cmark_node_get_type_string(n)); break;
      case CMARK_NODE_HEADING:
      case CMARK_NODE_PARAGRAPH: {
        Block b{type, type == CMARK_NODE_HEADING ? cmark_node_get_heading_level(n) : 0, {}};
        // This reads the inline children ahead of the iterator, which still visits them
        // afterwards. That later visit is what finds a link or emphasis inside the block.
        inline_text(n, b.text);
        p.blocks.push_back(std::move(b));
        break;
      }
      // Lists pass unrecorded because the exporter writes action items as a list. Stored text that
      // turned into a list is still caught, since its paragraph would lack the leading marker.
      default: break;
    }
  }
  cmark_iter_free(it);
  return p;
}

// All three must match exactly, so a paragraph with extra text around the wanted words does not
// count.
bool has_block(const Parsed& p, cmark_node_type type, int level, const std::string& text) {
  for (const Block& b : p.blocks)
    if (b.type == type && b.heading_level == level && b.text == text) return true;
  return false;
}

TEST(MarkdownCommonMark, OutsideTextRendersAsStoredAndNeverAsMarkup) {
  const std::string hostile = "# * _ [x](y) <script>alert(1)</script> `tick` & ![i](j) \\";
  MeetingRecord m;
  m.id = kCommonmarkId;
  m.started_at_unix_ms = kCommonmarkStart;
  m.ended_at_unix_ms = kCommonmarkStart + 120'000;
  m.duration_ms = 120'000;
  m.state = MeetingState::complete();
  m.title = hostile;
  // The lines start with what CommonMark takes for a heading, a bullet, a number, a quote, an
  // underline or rule, a fence or an HTML block, so escaping has to work at the start of each line
  // and not just of the whole text.
  m.context.text = "# not a heading\n- not a list\n1. nor this\n> nor a quote\n---\n===\n~~~\n<div>x</div>";
  m.filing = {"<b>Apollo</b>", {"_a_", "[t](u)"}};
  m.invite = MeetingInvite{};
  m.invite->attendees = {{"*Ana*", std::nullopt, false, InviteResponse::Accepted}};
  NotesRecord notes{kCommonmarkId, "", "**bold** <i>x</i>", "## not a heading\n```\ncode\n```", "v", "m", 1, 0};
  ActionItem a;
  a.meeting_id = kCommonmarkId;
  a.seq = 1;
  a.text = "Send [the](http://x) `budget` <img src=x>";
  a.assignee = Assignee{Assignee::Kind::Text, {}, "_Bo_"};
  a.due = "*Friday*";
  SpeakerAssignment speaker;
  speaker.meeting_id = kCommonmarkId;
  // Ties the name to the speaker id of both utterances, so the markup in it reaches the head of
  // each transcript line.
  speaker.local_id = 1;
  speaker.speaker = "sys-1";
  speaker.display_name = "<u>Cy</u>";
  // At 16 units to the millisecond the spans start at 1 and 50 seconds. The gap of 48 seconds
  // keeps them as two paragraphs, so the second text is also tested at its own start. Its "&amp;"
  // must read as those five characters and not as a single ampersand.
  const std::vector<Utterance> lines{
      testing::utterance(kCommonmarkId, 1, SpoolTrack::System, {16'000, 32'000}, "# [x](y) <script>s</script> `c`",
                         Attribution::attributed("sys-1"), kCommonmarkStart),
      testing::utterance(kCommonmarkId, 2, SpoolTrack::System, {800'000, 816'000}, "1. _under_ *star* &amp;",
                         Attribution::attributed("sys-1"), kCommonmarkStart),
  };
  const std::string md = render_markdown(m, notes, {a}, {speaker}, lines, {true, true, true});
  const Parsed p = parse(md);

  EXPECT_TRUE(p.markup.empty()) << md << "\nfirst markup: " << (p.markup.empty() ? "" : p.markup.front());
  // The document's own heading is the single one at level one, so a second would have come from
  // stored text.
  int level_one = 0;
  for (const Block& b : p.blocks) level_one += b.type == CMARK_NODE_HEADING && b.heading_level == 1;
  EXPECT_EQ(level_one, 1) << md;

  EXPECT_TRUE(has_block(p, CMARK_NODE_HEADING, 2, hostile)) << md;
  // Soft breaks are read back as newlines, so the description has to come back as one paragraph
  // with its lines unchanged.
  EXPECT_TRUE(has_block(p, CMARK_NODE_PARAGRAPH, 0, m.context.text)) << md;
  EXPECT_TRUE(has_block(p, CMARK_NODE_PARAGRAPH, 0, notes.tldr)) << md;
  EXPECT_TRUE(has_block(p, CMARK_NODE_PARAGRAPH, 0, notes.details)) << md;
  EXPECT_TRUE(has_block(p, CMARK_NODE_PARAGRAPH, 0, "Project: <b>Apollo</b> · Tags: _a_, [t](u)")) << md;
  EXPECT_TRUE(has_block(p, CMARK_NODE_PARAGRAPH, 0, "Attendees: *Ana*")) << md;
  // CommonMark has no task lists, so the box reads as plain text, while the list marker before it
  // is not part of the paragraph.
  EXPECT_TRUE(
      has_block(p, CMARK_NODE_PARAGRAPH, 0, "[ ] Send [the](http://x) `budget` <img src=x> · _Bo_ · due *Friday*"))
      << md;
  EXPECT_TRUE(has_block(p, CMARK_NODE_PARAGRAPH, 0, "[00:01] <u>Cy</u>: # [x](y) <script>s</script> `c`")) << md;
  EXPECT_TRUE(has_block(p, CMARK_NODE_PARAGRAPH, 0, "[00:50] <u>Cy</u>: 1. _under_ *star* &amp;")) << md;

  // The project bundle's heading names the project as typed.
  MeetingDocument doc{m, std::nullopt, {}, {}, {}};
  // One document, because a bundle puts a rule between documents and parse would report it as
  // markup.
  const Parsed bundle = parse(render_project_bundle("[P](q) <b>", {doc}, false));
  EXPECT_TRUE(bundle.markup.empty());
  EXPECT_TRUE(has_block(bundle, CMARK_NODE_HEADING, 1, "[P](q) <b> · 1 meeting"));
}

// The assistants' answers escape stored text as the export does: a listed meeting's
// title, filing, TL;DR, open items and projects, and the transcript's lines, also where
// a word longer than a line is cut.
TEST(MarkdownCommonMark, AssistantAnswersRenderStoredTextAsStored) {
  const std::string hostile = "# Heading <script>alert(1)</script> [x](http://y) *b* `c` &amp;";
  query::MeetingSummary s;
  s.meeting.id = kCommonmarkId;
  s.meeting.started_at_unix_ms = kCommonmarkStart;
  s.meeting.ended_at_unix_ms = kCommonmarkStart + 120'000;
  s.meeting.duration_ms = 120'000;
  s.meeting.state = MeetingState::complete();
  s.meeting.notes = NotesState::Written;
  s.meeting.title = hostile;
  s.meeting.filing = {"<b>Apollo</b>", {"_a_"}};
  s.notes = NotesRecord{kCommonmarkId, "", "- **bold** <i>x</i>", "", "v", "m", 1, 0};
  ActionItem item;
  item.meeting_id = kCommonmarkId;
  item.seq = 1;
  item.text = "Send [the](http://x) `budget`";
  item.state = ActionItemState::Confirmed;
  item.assignee = Assignee{Assignee::Kind::Text, {}, "_Bo_"};
  s.action_items = {item};
  const std::string list = render_meeting_list(query::MeetingPage{{s}, std::nullopt}, {{"[P](q) <b>", 1, 1}}, true);
  const Parsed listed = parse(list);
  EXPECT_TRUE(listed.markup.empty()) << list
                                     << "\nfirst markup: " << (listed.markup.empty() ? "" : listed.markup.front());
  EXPECT_TRUE(has_block(listed, CMARK_NODE_HEADING, 2, hostile)) << list;
  // These lines follow each other without a blank line and so parse as one paragraph, which
  // has_block can't match by a single line. The raw text is searched instead. The dash is escaped
  // although it now stands inside a line, because it began the stored text.
  EXPECT_NE(list.find("TL;DR: \\- \\*\\*bold"), std::string::npos) << list;
  EXPECT_NE(list.find("Project: \\<b\\>Apollo"), std::string::npos) << list;
  EXPECT_NE(list.find("Projects: \\[P\\](q) \\<b\\> (1 meeting)"), std::string::npos) << list;

  SpeakerAssignment speaker;
  speaker.meeting_id = kCommonmarkId;
  speaker.local_id = 1;
  speaker.speaker = "sys-1";
  speaker.display_name = "<u>Cy</u>";
  // Each asterisk takes two characters once escaped, so a cut at the length limit could fall
  // between a backslash and its asterisk. That would leave a stray backslash on one line and a
  // bare asterisk on the next.
  const std::string said = "# [x](y) <script>s</script> `c` " + std::string(12'000, '*');
  const std::vector<Utterance> lines{testing::utterance(kCommonmarkId, 1, SpoolTrack::System, {16'000, 32'000}, said,
                                                        Attribution::attributed("sys-1"), kCommonmarkStart)};
  std::string words;
  for (const std::string& line : transcript_lines(lines, {speaker}, kCommonmarkStart)) {
    // Each line is parsed alone, as it must read correctly even when a page starts or ends with
    // it.
    const Parsed p = parse(line);
    EXPECT_TRUE(p.markup.empty()) << line.substr(0, 80) << " … " << line.substr(line.size() - 20);
    ASSERT_EQ(p.blocks.size(), 1u) << line.substr(0, 80);
    const std::string& text = p.blocks[0].text;
    // The first colon and space end the head, which is the stamp and name, followed by
    // "(continued)" on later pieces. What comes after is the spoken text, joined without a
    // separator.
    const size_t head = text.find(": ");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(text.substr(0, head).rfind("[00:01] <u>Cy</u>", 0), 0u) << text.substr(0, 40);
    words += text.substr(head + 2);
  }
  // Pieces are cut at the space before the long word and then inside it.
  EXPECT_EQ(words, "# [x](y) <script>s</script> `c`" + std::string(12'000, '*'))
      << "every character kept, none left escaping the next line";
}

// Plain text keeps its layout: nothing is escaped that CommonMark would read as text.
TEST(MarkdownCommonMark, EscapingTouchesOnlyWhatCouldBeMarkup) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A leading dash, plus, equals sign or tilde is escaped at the start of a line, as is the mark
  // after a leading number, also after an indent. The same signs inside a line stay as they are,
  // and so does a number with no mark, such as 2024. Asterisks, underscores, square and angle
  // brackets, ampersands, backticks and backslashes are escaped inside a line too.
  const Case cases[] = {
      {"We ship on Monday. Fine: by me, (maybe)!", "We ship on Monday. Fine: by me, (maybe)!"},
      {"2024 was good", "2024 was good"},
      {"1. first\n 2) second", "1\\. first\n 2\\) second"},
      {"- a\n+ b\n= c\n~ d", "\\- a\n\\+ b\n\\= c\n\\~ d"},
      {"a - b + c = d ~ e", "a - b + c = d ~ e"},
      {"#tag a*b_c [d] <e> & `f` \\", "\\#tag a\\*b\\_c \\[d\\] \\<e\\> \\& \\`f\\` \\\\"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_markdown(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace dravo::meeting::markdown
