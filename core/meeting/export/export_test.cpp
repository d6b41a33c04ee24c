/*
 * Compares the exported Markdown, and the names of the files it goes into, with strings written
 * out in full. The helpers build a meeting, its utterances and its action items on one fixed id
 * and start time, so the dates and stamps in the expected texts can be worked out by hand. Whole
 * documents go through render_markdown, and its parts, such as titles, paragraphs and dates, are
 * also tested alone in tables of cases. Tests whose output depends on the owner's name use the
 * fixture, which clears that shared setting before and after each one.
 */
#include "core/meeting/export/export.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/lmdb/test_support.h"
#include "core/base/unicode.h"
#include "core/meeting_records/timeline.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting::markdown {
namespace {

constexpr uint64_t kExportStart = 1741338300000;  // 2025-03-07 09:05 UTC
const std::string kExportId = "01JNMEETING000000000000000";

// The end is worked out from the duration so that the two agree. Tests that need another state
// change the copy they get.
MeetingRecord ended(uint64_t duration_ms) {
  MeetingRecord r;
  r.id = kExportId;
  r.started_at_unix_ms = kExportStart;
  r.ended_at_unix_ms = kExportStart + duration_ms;
  r.duration_ms = duration_ms;
  r.state = MeetingState::complete();
  return r;
}

// An utterance at `at_ms` after the meeting's start, lasting `ms`.
Utterance said(uint64_t seq, SpoolTrack track, uint64_t at_ms, uint64_t ms, std::string text, Attribution a = {}) {
  // Spans are stored at 16 units to the millisecond, so 187000 ms becomes 2992000.
  Utterance u = meeting::testing::utterance(kExportId, seq, track, {at_ms * 16, (at_ms + ms) * 16}, std::move(text), a,
                                            kExportStart);
  return u;
}

// Leaves the assignee, due date and flag unset, and tests add those they need.
ActionItem item(uint64_t seq, std::string text, ActionItemState state) {
  ActionItem a;
  a.meeting_id = kExportId;
  a.seq = seq;
  a.text = std::move(text);
  a.state = state;
  return a;
}

// Returns the second block, which is the line after the first blank line. The text needs that
// blank line: the 2 added to the position steps over its two newlines.
std::string facts_line(const std::string& markdown) {
  const size_t start = markdown.find("\n\n") + 2;
  return markdown.substr(start, markdown.find('\n', start) - start);
}

class MarkdownTest : public ::testing::Test {
 protected:
  void SetUp() override { set_owner_name(std::nullopt); }
  // Cleared afterwards as well, because a name set in one test would otherwise reach tests outside
  // this fixture.
  void TearDown() override { set_owner_name(std::nullopt); }
};

TEST(UtcMinute, WritesTheUtcDateToTheMinuteDroppingSeconds) {
  struct Case {
    uint64_t ms;
    const char* want;
  };
  // Seconds are cut and not rounded, so 59999 ms past 09:05 is still 09:05. The other cases are
  // the epoch, the last millisecond of a leap day in a century year, and a year of five digits,
  // which must not be shortened.
  for (Case c : {Case{0, "1970-01-01 00:00 UTC"}, Case{kExportStart + 59'999, "2025-03-07 09:05 UTC"},
                 Case{951868799999, "2000-02-29 23:59 UTC"}, Case{253402300740000, "9999-12-31 23:59 UTC"},
                 Case{253402300800000, "10000-01-01 00:00 UTC"}})
    EXPECT_EQ(utc_minute(c.ms), c.want) << c.ms;
}

TEST_F(MarkdownTest, FactsLineNamesStateDurationAndWhoSpoke) {
  MeetingRecord recording = ended(0);
  recording.state = MeetingState::recording();
  // A meeting still being recorded has no end, and its line shows no duration.
  recording.ended_at_unix_ms.reset();
  MeetingRecord sealed = ended(61'000);
  sealed.state = MeetingState::sealed(CompletionReason::Stopped);
  MeetingRecord interrupted = ended(60'000);
  interrupted.state = MeetingState::interrupted({});
  const auto mic = said(1, SpoolTrack::Microphone, 0, 500, "hi");
  const auto sys = said(2, SpoolTrack::System, 0, 500, "hello");
  struct Case {
    MeetingRecord meeting;
    std::vector<Utterance> utterances;
    const char* want;
  };
  // Whole minutes are rounded down, so 42 minutes and 59999 ms is 42 min, and 59999 ms alone is
  // under a minute. A sealed meeting reads as ended, just like a complete one. The speakers come
  // from the tracks heard, and with no utterances that part is left out along with its separator.
  const Case cases[] = {
      {ended(42 * 60'000 + 59'999), {mic, sys}, "Ended · 42 min · Me + Them"},
      {ended(59'999), {}, "Ended · under a minute"},
      {ended(60'000), {sys}, "Ended · 1 min · Them"},
      {sealed, {mic}, "Ended · 1 min · Me"},
      {interrupted, {}, "Interrupted · 1 min"},
      {recording, {mic}, "Recording · Me"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(facts_line(render_markdown(c.meeting, std::nullopt, {}, {}, c.utterances, {})), c.want) << c.want;
  // The owner's name takes the place of Me and leaves the other parts of the line as they were.
  set_owner_name("Ana");
  EXPECT_EQ(facts_line(render_markdown(ended(0), std::nullopt, {}, {}, {mic}, {})), "Ended · under a minute · Ana");
}

TEST_F(MarkdownTest, AFullDocumentReadsBlockByBlock) {
  MeetingRecord m = ended(42 * 60'000);
  m.title = "  Weekly   sync ";
  m.context.text = "  Agenda: budget \n";
  m.filing = {"Apollo", {"budget", "hiring"}};
  m.invite = MeetingInvite{};
  // The second attendee has no name, so Bo Berg is made from the part of the address before the @.
  // The third is marked as the owner and is left out of the line.
  m.invite->attendees = {{"Ana Lima", std::nullopt, false, InviteResponse::Accepted},
                         {std::nullopt, "bo.berg@example.com", false, InviteResponse::Tentative},
                         {"Me Myself", std::nullopt, true, InviteResponse::Accepted}};
  // The title here loses to the meeting's own, and the spaces around the details are trimmed.
  NotesRecord notes{kExportId, "ignored title", "We agreed.", "  Long details.  ", "v", "m", 1, 0};
  ActionItem done = item(1, "Book  the room", ActionItemState::Done);
  ActionItem mine = item(2, "Send the budget", ActionItemState::Candidate);
  mine.assignee = Assignee{Assignee::Kind::Speaker, Attribution::attributed("sys-3"), {}};
  mine.due = " next \t Friday ";
  // An empty reason still marks the item as needing a look, because what counts is that the flag
  // is set and not what it says.
  mine.flagged = "";
  ActionItem rejected = item(3, "Drop it", ActionItemState::Rejected);
  // An item with nothing but whitespace is dropped, just like the rejected one above.
  ActionItem blank = item(4, " \n ", ActionItemState::Confirmed);
  ActionItem typed = item(5, "Call Cy", ActionItemState::Confirmed);
  typed.assignee = Assignee{Assignee::Kind::Text, {}, ""};
  // The third utterance starts 2 ms after the second ends at 191000, so it is glued on without a
  // space and gives "Fine.by me". It has no firm speaker yet and continues the paragraph of sys-3,
  // who is Speaker 1 as the first one heard.
  const std::vector<Utterance> utterances{
      said(1, SpoolTrack::Microphone, 187'000, 2000, "We ship on  Monday."),
      said(2, SpoolTrack::System, 190'000, 1000, "Fine.", Attribution::attributed("sys-3")),
      said(3, SpoolTrack::System, 191'002, 1000, "by me", Attribution::provisional(SpoolTrack::System)),
  };
  const std::string want =
      "# Meeting · 2025-03-07 09:05 UTC\n"
      "\n"
      "Ended · 42 min · Me + Them\n"
      "\n"
      "Project: Apollo · Tags: budget, hiring\n"
      "\n"
      "Attendees: Ana Lima, Bo Berg\n"
      "\n"
      "## Meeting description\n"
      "\n"
      "Agenda: budget\n"
      "\n"
      "## Weekly sync\n"
      "\n"
      "### TL;DR\n"
      "\n"
      "We agreed.\n"
      "\n"
      "### Details\n"
      "\n"
      "Long details.\n"
      "\n"
      "## Action items\n"
      "\n"
      "- [x] Book the room\n"
      "- [ ] Send the budget · Speaker 1 · due next Friday (needs a look)\n"
      "- [ ] Call Cy · \n"
      "\n"
      "## Transcript\n"
      "\n"
      "[03:07] Me: We ship on Monday.\n"
      "\n"
      "[03:10] Speaker 1: Fine.by me\n";
  EXPECT_EQ(render_markdown(m, notes, {done, mine, rejected, blank, typed}, {}, utterances, {true, true, true}), want);

  // Without the optional sections, and with nothing but rejected items.
  const std::string bare = render_markdown(m, std::nullopt, {rejected}, {}, {}, {});
  EXPECT_EQ(bare,
            "# Meeting · 2025-03-07 09:05 UTC\n\nEnded · 42 min\n\nAttendees: Ana Lima, Bo Berg\n\n## Weekly sync\n");
}

TEST_F(MarkdownTest, ATranscriptWithNoParagraphsIsAHeadingAlone) {
  MeetingRecord m = ended(1000);
  // The blank utterance makes no paragraph, but asking for the transcript still writes its
  // heading.
  const std::string md =
      render_markdown(m, std::nullopt, {}, {}, {said(1, SpoolTrack::Microphone, 0, 10, "  ")}, {.transcript = true});
  EXPECT_TRUE(md.ends_with("\n## Transcript\n\n")) << md;
}

TEST_F(MarkdownTest, TitlesComeFromTheRowThenTheNotesWithoutAddresses) {
  NotesRecord notes{kExportId, " From  notes ", "", "", "v", "m", 1, 0};
  struct Case {
    std::optional<std::string> row_title;
    std::optional<NotesRecord> notes;
    const char* want;
  };
  // A row title of nothing but spaces counts as missing and gives way to the notes. An address is
  // removed along with its angle brackets, and the spaces left around it close up to one.
  const Case cases[] = {
      {"Row title", notes, "Row title"},
      {"   ", notes, "From notes"},
      {std::nullopt, notes, "From notes"},
      {"ana@example.com", std::nullopt, ""},
      {"Sync with <ana@example.com> today", std::nullopt, "Sync with today"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    MeetingRecord m = ended(1000);
    m.title = c.row_title;
    EXPECT_EQ(meeting_title(m, c.notes), c.want) << c.row_title.value_or("-");
  }
  MeetingRecord only_address = ended(1000);
  only_address.title = "ana@example.com";
  // A title that was nothing but an address leaves no empty heading behind, and the file is then
  // named Meeting.
  EXPECT_EQ(render_markdown(only_address, std::nullopt, {}, {}, {}, {}).find("\n## "), std::string::npos);
  EXPECT_EQ(export_file_name(only_address, std::nullopt), "2025-03-07 09-05 UTC Meeting.md");
}

TEST(ExportFileNames, TitlesAreCleanedCutAndDated) {
  const std::string hundred(100, 'a');
  struct Case {
    std::string title;
    std::string want;
  };
  // Characters not allowed in file names are dropped and not replaced, so "plan/review" becomes
  // "planreview", while a tab becomes a space. The title is cut to 80 characters and then trimmed:
  // 79 letters, a space and "b" first lose the "b" and then the space. A title with nothing left
  // becomes Meeting.
  const Case cases[] = {
      {"Q3: plan/review?", "2025-03-07 09-05 UTC Q3 planreview.md"},
      {"a\"b*c<d>e\\f|g", "2025-03-07 09-05 UTC abcdefg.md"},
      {"tab\there\x01\x7f end", "2025-03-07 09-05 UTC tab here end.md"},
      {"///", "2025-03-07 09-05 UTC Meeting.md"},
      {hundred, "2025-03-07 09-05 UTC " + std::string(80, 'a') + ".md"},
      {std::string(79, 'a') + " b", "2025-03-07 09-05 UTC " + std::string(79, 'a') + ".md"},
  };
  for (const Case& c : cases) {
    MeetingRecord m = ended(0);
    m.title = c.title;
    EXPECT_EQ(export_file_name(m, std::nullopt), c.want) << c.title;
  }
}

TEST(ExportFileNames, MultiByteTitlesAndTakenNamesStayOneComponentWithinTheByteLimit) {
  MeetingRecord m = ended(0);
  // The title has 80 characters and so passes the character limit whole, but with 21 bytes of date
  // and 3 of extension the name would take 264 bytes. What is left to shorten it is the byte
  // limit.
  std::string title;
  for (int i = 0; i < 80; ++i) title += "日";  // 240 bytes
  m.title = title;
  std::vector<std::string> taken;
  // Captures the list by reference, so it sees the names that the loop below adds.
  auto is_taken = [&](std::string_view n) { return std::find(taken.begin(), taken.end(), n) != taken.end(); };
  // Each round finds the names of the earlier rounds taken and moves on to the next number. The
  // suffix counts towards the byte limit, so the title must give way to it and not the other way
  // round.
  for (const char* suffix : {".md", " (2).md", " (3).md"}) {
    const std::string name = export_file_name(m, std::nullopt, is_taken);
    EXPECT_LE(name.size(), kMaxFileNameBytes) << name;
    // A character here is three bytes long, so a cut made at a byte count could leave part of one
    // at the end.
    EXPECT_TRUE(unicode::is_valid_utf8(name)) << name;
    EXPECT_TRUE(name.starts_with("2025-03-07 09-05 UTC 日日")) << name;
    EXPECT_TRUE(name.ends_with(std::string("日") + suffix)) << name;
    EXPECT_EQ(name.find('/'), std::string::npos);
    taken.push_back(name);
  }
  // Without a check for taken names the first choice is returned, the same name as when nothing is
  // taken yet.
  EXPECT_EQ(taken[0], export_file_name(m, std::nullopt));
}

TEST(ExportFileNames, AFolderEntryOfTheSameNameTakesTheNextNumber) {
  lmdb::testing::TempDir dir;
  MeetingRecord m = ended(0);
  m.title = "Sync";
  EXPECT_EQ(free_export_file_name(dir.path(), m, std::nullopt), "2025-03-07 09-05 UTC Sync.md");
  // The temporary stream is closed at the end of the statement, so the file is there before the
  // next call looks for it.
  std::ofstream(dir.path() / "2025-03-07 09-05 UTC Sync.md") << "x";
  // The link's target doesn't exist, so a check that follows links would call the name free. The
  // entry itself still occupies the name, and the next number has to be used.
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "2025-03-07 09-05 UTC Sync (2).md");
  EXPECT_EQ(free_export_file_name(dir.path(), m, std::nullopt), "2025-03-07 09-05 UTC Sync (3).md");
}

TEST_F(MarkdownTest, ParagraphsJoinOneSpeakersTurnsWithinFifteenSeconds) {
  const Attribution s0 = Attribution::attributed("sys-0");
  const Attribution s1 = Attribution::attributed("sys-1");
  // An utterance on the system track whose speaker is not yet known.
  const Attribution none = Attribution::provisional(SpoolTrack::System);
  using Mic = std::integral_constant<SpoolTrack, SpoolTrack::Microphone>;
  struct Case {
    const char* what;
    std::vector<Utterance> utterances;
    std::vector<std::string> want;  // paragraph lines
  };
  // Gaps run from the end of one utterance to the start of the next: 1000 to 15999 is 14999 ms and
  // joins, 1000 to 16000 is 15000 ms and doesn't. A gap of up to 2 ms is treated as one word or
  // phrase cut in two, so no space goes in. A speaker not yet known may continue a named
  // paragraph, but a named one never joins a nameless paragraph, as that would give the earlier
  // words a name.
  const Case cases[] = {
      {"14,999 ms apart",
       {said(1, Mic::value, 0, 1000, "a"), said(2, Mic::value, 15'999, 1000, "b")},
       {"[00:00] Me: a b"}},
      {"15,000 ms apart",
       {said(1, Mic::value, 0, 1000, "a"), said(2, Mic::value, 16'000, 1000, "b")},
       {"[00:00] Me: a", "[00:16] Me: b"}},
      {"2 ms after the end is glued",
       {said(1, Mic::value, 0, 1000, "a"), said(2, Mic::value, 1002, 1000, "b")},
       {"[00:00] Me: ab"}},
      {"3 ms after the end is spaced",
       {said(1, Mic::value, 0, 1000, "a"), said(2, Mic::value, 1003, 1000, "b")},
       {"[00:00] Me: a b"}},
      {"whitespace at the seam adds no space",
       {said(1, Mic::value, 0, 1000, "a "), said(2, Mic::value, 5000, 1000, "b  c ")},
       {"[00:00] Me: a b c"}},
      {"another speaker",
       {said(1, SpoolTrack::System, 0, 1000, "a", s0), said(2, SpoolTrack::System, 2000, 1000, "b", s1)},
       {"[00:00] Speaker 1: a", "[00:02] Speaker 2: b"}},
      {"another track",
       {said(1, Mic::value, 0, 1000, "a"), said(2, SpoolTrack::System, 2000, 1000, "b", s0)},
       {"[00:00] Me: a", "[00:02] Speaker 1: b"}},
      {"no speaker yet continues a named paragraph",
       {said(1, SpoolTrack::System, 0, 1000, "a", s0), said(2, SpoolTrack::System, 2000, 1000, "b", none)},
       {"[00:00] Speaker 1: a b"}},
      {"a nameless paragraph never takes a name",
       {said(1, SpoolTrack::System, 0, 1000, "a", none), said(2, SpoolTrack::System, 2000, 1000, "b", s0)},
       {"[00:00] Unknown speaker: a", "[00:02] Speaker 1: b"}},
      {"blank utterances neither join nor split",
       {said(1, Mic::value, 0, 1000, "a"), said(2, SpoolTrack::System, 1500, 100, " \t", s0),
        said(3, Mic::value, 2000, 1000, "b")},
       {"[00:00] Me: a b"}},
      {"timeline order, not storage order",
       {said(2, Mic::value, 64'000, 1000, "late"), said(1, Mic::value, 0, 1000, "early")},
       {"[00:00] Me: early", "[01:04] Me: late"}},
  };
  for (const Case& c : cases) {
    // The order is worked out afresh for each case, so speaker numbers start again at 1.
    const SpeakerOrder order = SpeakerOrder::of(c.utterances);
    std::vector<std::string> lines;
    for (const Paragraph& p : paragraphs(c.utterances, {}, order)) lines.push_back(paragraph_line(p, kExportStart));
    EXPECT_EQ(lines, c.want) << c.what;
  }
}

TEST(ParagraphLines, StampsCountFromTheMeetingStart) {
  struct Case {
    uint64_t start_ms;
    const char* want;
  };
  // Seconds are cut, so 187999 ms gives 03:07. A start before the meeting's reads as 00:00, where
  // a plain unsigned subtraction would wrap round to a huge number. Minutes run on past 59 with no
  // hours, as in 100:05.
  for (Case c : {Case{kExportStart + 187'999, "[03:07] Ana: hi"}, Case{kExportStart - 5000, "[00:00] Ana: hi"},
                 Case{kExportStart + 100 * 60'000 + 5000, "[100:05] Ana: hi"}}) {
    const Paragraph p{" hi ", "Ana", c.start_ms, c.start_ms + 1, SpoolTrack::Microphone};
    EXPECT_EQ(paragraph_line(p, kExportStart), c.want);
  }
  // A paragraph without a speaker gets a fixed label, so the line keeps its usual form.
  const Paragraph nameless{"x", std::nullopt, kExportStart, kExportStart, SpoolTrack::System};
  EXPECT_EQ(paragraph_line(nameless, kExportStart), "[00:00] Unknown speaker: x");
}

TEST(TextFunctions, CollapseInnerWhitespaceKeepsTheEnds) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A run of whitespace between words becomes one space, even when it holds a newline or a
  // no-break space. Runs at either end stay as they are, and a text of nothing but whitespace is
  // all end, so it comes back unchanged.
  for (Case c : {Case{"", ""}, Case{" \t ", " \t "}, Case{"  a \n\u00a0 b\t", "  a b\t"}, Case{"a", "a"}})
    EXPECT_EQ(collapse_inner_whitespace(c.in), c.want) << c.in;
}

TEST(TextFunctions, FilingLineAndCounts) {
  // With neither a project nor tags there is no line at all, which is told apart from an empty one
  // so that no blank block is written.
  EXPECT_EQ(filing_line({}), std::nullopt);
  EXPECT_EQ(filing_line({"Apollo", {}}), "Project: Apollo");
  EXPECT_EQ(filing_line({std::nullopt, {"a", "b"}}), "Tags: a, b");
  EXPECT_EQ(count_text(0, "meeting"), "0 meetings");
  EXPECT_EQ(count_text(1, "meeting"), "1 meeting");
}

TEST_F(MarkdownTest, ProjectBundlesSeparateDocumentsWithRules) {
  query::MeetingDocument doc;
  doc.meeting = ended(60'000);
  doc.meeting.filing.project = "Apollo";
  // Rendered with the options that the bundle uses when its last argument is false, so the text
  // can be compared unchanged.
  const std::string one = doc.markdown({false, true, true});
  const std::string header = "# Apollo · 1 meeting\n\nFrom Dravo, newest first. " + std::string(kDataNote) + "\n\n";
  EXPECT_EQ(render_project_bundle("Apollo", {doc}, false), header + one);
  const std::string three = render_project_bundle("Apollo", {doc, doc, doc}, false);
  EXPECT_TRUE(three.starts_with("# Apollo · 3 meetings\n"));
  // Searching from the first meeting's heading skips the bundle's own header. A rule stands
  // between two documents and not after the last, so three documents have two rules.
  EXPECT_EQ(three.substr(three.find("\n\n# Meeting")), "\n\n" + one + "\n---\n\n" + one + "\n---\n\n" + one);
  // A project without meetings still gets its heading and note, with the count in the plural.
  EXPECT_EQ(render_project_bundle("Apollo", {}, true),
            "# Apollo · 0 meetings\n\nFrom Dravo, newest first. " + std::string(kDataNote) + "\n\n");
}

}  // namespace
}  // namespace dravo::meeting::markdown
