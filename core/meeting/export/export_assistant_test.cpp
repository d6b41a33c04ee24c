/*
 * Builds utterances and meetings in memory and compares the text made for an assistant with whole
 * expected strings, so a changed space, separator or word fails a test. Transcript text takes one
 * path: utterances become lines in transcript_lines, transcript_page cuts them to a character
 * budget, and render_transcript_page or render_meeting_for_assistant wraps the page in its heading
 * and closing line. Offsets count lines from zero, while the printed ranges count from one. The
 * owner's name is shared state that outlives a test, so the fixture clears it first.
 */
#include "core/meeting/export/export_assistant.h"

#include <gtest/gtest.h>

#include "core/base/unicode.h"
#include "core/meeting_records/timeline.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting::markdown {
namespace {

constexpr uint64_t kStart = 1741338300000;  // 2025-03-07 09:05 UTC
const std::string kId = "01JNMEETING000000000000000";
// Held as a std::string so that the expected texts can join it to literals with +.
const std::string kNote(kDataNote);

// Takes milliseconds and stores the span in units of which 16 make one millisecond. The utterance
// lasts one second, so at_ms 20000 gives the span 320000 to 336000.
Utterance said(uint64_t seq, uint64_t at_ms, std::string text, SpoolTrack track = SpoolTrack::Microphone,
               Attribution a = {}) {
  return meeting::testing::utterance(kId, seq, track, {at_ms * 16, (at_ms + 1000) * 16}, std::move(text), a, kStart);
}

// Utterances `n` apart by 20 s, so each is its own paragraph.
std::vector<Utterance> turns(size_t n) {
  std::vector<Utterance> out;
  // Sequence numbers and texts start at 1 but times at 0, so turns(3) starts at 0, 20 and 40
  // seconds. Each turn lasts one second, which leaves a gap of 19 seconds, more than the 15 within
  // which one speaker's turns join.
  for (size_t i = 0; i < n; ++i) out.push_back(said(i + 1, i * 20'000, "line " + std::to_string(i + 1)));
  return out;
}

// A finished meeting of two minutes with no title, so it is headed by its date. The description is
// a phrase found nowhere else, which lets a test prove that it was left out.
query::MeetingDocument document(std::vector<Utterance> utterances) {
  query::MeetingDocument d;
  d.meeting.id = kId;
  d.meeting.started_at_unix_ms = kStart;
  d.meeting.ended_at_unix_ms = kStart + 120'000;
  d.meeting.duration_ms = 120'000;
  d.meeting.state = MeetingState::complete();
  d.meeting.notes = NotesState::Written;
  d.meeting.context.text = "Secret agenda";
  d.utterances = std::move(utterances);
  return d;
}

class AssistantTest : public ::testing::Test {
 protected:
  // With a name set, the microphone's lines would start with that name instead of Me and the exact
  // comparisons would fail.
  void SetUp() override { set_owner_name(std::nullopt); }
};

TEST(TranscriptPages, ABudgetTakesWholeLinesAndAlwaysTheFirst) {
  const std::vector<std::string> lines{"aaaa", "bbbbbb", "cc", "dé"};
  // The 13 characters of "aaaa\n\nbbbbbb\n": ten letters, two newlines between the lines and one
  // at the end.
  const uint64_t two = 4 + 1 + 6 + 2;
  struct Case {
    const char* what;
    uint64_t offset;
    uint64_t budget;
    TranscriptPage want;
  };
  // The expected page holds whether more follows, the offset to go on from, the text, the offset
  // asked for and the total. A line over the budget is still given when it comes first, or a
  // reader would never get past it. "cc\n\ndé\n" is 7 characters but 8 bytes, so a budget of 7
  // counted in bytes would stop after cc. An offset past the end comes back unchanged, not lowered
  // to 4.
  const Case cases[] = {
      {"exactly two lines", 0, two, {true, 2, "aaaa\n\nbbbbbb\n", 0, 4}},
      {"one less", 0, two - 1, {true, 1, "aaaa\n", 0, 4}},
      {"first line over the budget", 1, 1, {true, 2, "bbbbbb\n", 1, 4}},
      {"characters, not bytes", 2, 2 + 1 + 2 + 2, {false, 4, "cc\n\ndé\n", 2, 4}},
      {"offset at the end", 4, 100, {false, 4, "", 4, 4}},
      {"offset past the end", 9, 100, {false, 9, "", 9, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(transcript_page(lines, c.offset, c.budget), c.want) << c.what;
}

TEST_F(AssistantTest, TranscriptPagesNameTheirRangeAndWhereToGoOn) {
  const std::vector<std::string> lines = transcript_lines(turns(3), {}, kStart);
  ASSERT_EQ(lines, (std::vector<std::string>{"[00:00] Me: line 1", "[00:20] Me: line 2", "[00:40] Me: line 3"}));
  // Offset 3 is one past the last line: the id line then carries no range, and the text still says
  // that the transcript has ended.
  EXPECT_EQ(render_transcript_page(kId, transcript_page(lines, 3, 1000)),
            "id: " + kId + "\n" + kNote +
                "\n\nNo paragraphs from offset 3; the transcript has 3 paragraphs.\n\nEnd of transcript.\n");
  // A line is 18 characters, so two take 18 + 2 + 18 + 1 = 39 and fit in 40, while a third would
  // bring the page to 59.
  EXPECT_EQ(render_transcript_page(kId, transcript_page(lines, 0, 40)),
            "id: " + kId + " · paragraphs 1–2 of 3\n" + kNote +
                "\n\n[00:00] Me: line 1\n\n[00:20] Me: line 2\n\nMore: offset=2\n");
  EXPECT_EQ(render_transcript_page(kId, transcript_page(lines, 2, 40)),
            "id: " + kId + " · paragraphs 3–3 of 3\n" + kNote + "\n\n[00:40] Me: line 3\n\nEnd of transcript.\n");
  EXPECT_EQ(page_body(transcript_page(std::vector<std::string>{"x"}, 5, 10)),
            "No paragraphs from offset 5; the transcript has 1 paragraph.\n");
}

TEST_F(AssistantTest, ALongParagraphBecomesContinuedLinesOfAtMostTenThousandCharacters) {
  // "wörd " is 5 characters but 6 bytes, so the loop stops at exactly 25000 characters, with a
  // space at the end.
  std::string text;
  while (unicode::char_count(text) < 25'000) text += "wörd ";
  std::string long_word(12'000, 'x');
  const std::vector<Utterance> utterances{
      said(1, 187'000, text),
      said(2, 400'000, long_word + " tail", SpoolTrack::System, Attribution::attributed("sys-0"))};
  const std::vector<std::string> lines = transcript_lines(utterances, {}, kStart);
  // At most 10000 characters fit in a line, heads included, so the first text needs three lines
  // and the second, of 12005 characters, two.
  ASSERT_GE(lines.size(), 5u);
  std::string words;
  size_t first_speaker_lines = 0;
  for (const std::string& line : lines) {
    EXPECT_LE(unicode::char_count(line), kMaxLineChars);
    if (!line.starts_with("[03:07] Me")) continue;
    // The first piece has the plain head and later ones are marked as continued, all with the time
    // at which the paragraph began.
    const std::string head = first_speaker_lines == 0 ? "[03:07] Me: " : "[03:07] Me (continued): ";
    ASSERT_TRUE(line.starts_with(head)) << line.substr(0, 40);
    EXPECT_FALSE(line.ends_with(" "));
    words += (words.empty() ? "" : " ") + line.substr(head.size());
    ++first_speaker_lines;
  }
  EXPECT_GE(first_speaker_lines, 3u);
  // The paragraph's last space is trimmed from its last line, so it is put back before comparing.
  EXPECT_EQ(words + " ", text) << "every word kept, cut only between words";

  const std::string head = "[06:40] Speaker 1: ";
  const std::string cont = "[06:40] Speaker 1 (continued): ";
  // The head counts towards the limit: its 19 characters leave 9981 for the word, and the other
  // 2019 go to the next line with the tail.
  const size_t split_at = kMaxLineChars - unicode::char_count(head);
  ASSERT_EQ(lines[lines.size() - 2], head + std::string(split_at, 'x')) << "a word longer than a line is cut inside";
  EXPECT_EQ(lines.back(), cont + std::string(12'000 - split_at, 'x') + " tail");
}

TEST_F(AssistantTest, OneMeetingForAnAssistantInEachTranscriptMode) {
  query::MeetingDocument empty = document({});
  const std::string top = "id: " + kId + " · Notes: written\n" + kNote + "\n\n";
  const std::string body_with_description =
      "# Meeting · 2025-03-07 09:05 UTC\n\nEnded · 2 min\n\n## Meeting description\n\nSecret agenda\n";
  EXPECT_EQ(render_meeting_for_assistant(empty, AssistantTranscript::Mention, std::nullopt),
            top + body_with_description + "\nTranscript: 0 paragraphs. Call dravo_get_transcript to read it.\n");

  query::MeetingDocument one = document(turns(1));
  EXPECT_TRUE(render_meeting_for_assistant(one, AssistantTranscript::Mention, std::nullopt)
                  .ends_with("\nTranscript: 1 paragraph. Call dravo_get_transcript to read it.\n"));

  // Withholding covers the description as well as the transcript, but the line of facts still
  // names who spoke.
  const std::string withheld = render_meeting_for_assistant(one, AssistantTranscript::Withheld, std::nullopt);
  EXPECT_EQ(withheld.find("Secret agenda"), std::string::npos);
  EXPECT_TRUE(withheld.ends_with("Me\n\nTranscripts are not shared with assistants.\n")) << withheld;

  query::MeetingDocument three = document(turns(3));
  // The caller cuts the page and passes it in. The range moves from the id line to the transcript
  // heading, and the closing line names the tool as well as the offset.
  EXPECT_EQ(render_meeting_for_assistant(three, AssistantTranscript::FirstPage, transcript_page(three, 0, 40)),
            top +
                "# Meeting · 2025-03-07 09:05 UTC\n\nEnded · 2 min · Me\n\n## Meeting description\n\nSecret agenda\n" +
                "\n## Transcript (paragraphs 1–2 of 3)\n\n[00:00] Me: line 1\n\n[00:20] Me: line 2\n\n"
                "More: dravo_get_transcript offset=2\n");
  EXPECT_TRUE(render_meeting_for_assistant(three, AssistantTranscript::FirstPage, transcript_page(three, 0, 99'000))
                  .ends_with("[00:40] Me: line 3\n\nEnd of transcript.\n"));
}

TEST(MeetingListText, AnEmptyPageSaysSoAndListsNoProjects) {
  EXPECT_EQ(render_meeting_list({}, {}, false),
            "Meetings in Dravo, newest first. " + kNote + "\n\nNo meetings match.\n\nProjects: none\n");
}

TEST_F(AssistantTest, AMeetingListNamesEachMeetingItsNotesItemsAndWhereToGoOn) {
  query::MeetingSummary titled;
  titled.meeting.id = "B";
  titled.meeting.started_at_unix_ms = kStart;
  titled.meeting.ended_at_unix_ms = kStart + 42 * 60'000;
  titled.meeting.duration_ms = 42 * 60'000;
  titled.meeting.state = MeetingState::complete();
  titled.meeting.notes = NotesState::Written;
  titled.meeting.filing = {"Apollo", {"budget"}};
  // The title's double space is collapsed. The list shows the first line of the TL;DR that isn't
  // blank, so the blank lines before "Ship it" and the line after it are dropped.
  titled.notes = NotesRecord{"B", "Weekly  sync", " \r\n  \n  Ship  it \r\nlater", "", "v", "m", 1, 0};
  ActionItem open;
  open.text = "Send the budget";
  open.state = ActionItemState::Confirmed;
  open.assignee = Assignee{Assignee::Kind::Speaker, Attribution::attributed("sys-2"), {}};
  ActionItem done = open;
  done.text = "Booked";
  done.state = ActionItemState::Done;
  // Two open items and one done give "2 open action items", and the done one is not listed either.
  titled.action_items = {open, done, open};
  // Speakers are numbered in the order they are inserted, not by their id, so sys-2 reads as
  // Speaker 1.
  titled.speaker_order.insert("sys-2");

  // No title, end or duration: the heading falls back to the date, the state stands where the
  // duration would, and the missing model reads as notes not written.
  query::MeetingSummary recording;
  recording.meeting.id = "A";
  recording.meeting.started_at_unix_ms = kStart - 60'000;
  recording.meeting.state = MeetingState::recording();
  recording.meeting.notes = NotesState::ModelMissing;

  // The cursor is the start time and id of the last meeting listed, printed as 1741338240000-A.
  query::MeetingPage page{{titled, recording}, query::Cursor{kStart - 60'000, "A"}};
  const std::vector<query::ProjectSummary> projects{{"Apollo", 3, 1}, {"hiring", 1, 0}};
  const std::string head = "Meetings in Dravo, newest first. " + kNote + "\n" +
                           "\n## Weekly sync\nid: B · 2025-03-07 09:05 UTC · 42 min\n"
                           "Project: Apollo · Tags: budget\n"
                           "Notes: written · 2 open action items\n"
                           "TL;DR: Ship it\n";
  const std::string rest =
      "\n## Meeting · 2025-03-07 09:04 UTC\nid: A · 2025-03-07 09:04 UTC · Recording\n"
      "Notes: not written · 0 open action items\n"
      "\nProjects: Apollo (3 meetings), hiring (1 meeting)\n"
      "More: cursor=1741338240000-A\n";
  EXPECT_EQ(render_meeting_list(page, projects, false), head + rest);
  // The flag adds the open items to their meeting's entry and changes nothing else in the text.
  EXPECT_EQ(render_meeting_list(page, projects, true),
            head + "- [ ] Send the budget · Speaker 1\n- [ ] Send the budget · Speaker 1\n" + rest);
}

}  // namespace
}  // namespace dravo::meeting::markdown
