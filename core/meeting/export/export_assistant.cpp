/*
 * Builds the plain texts that answer an assistant's requests: a meeting list, one meeting, or a
 * stretch of its transcript. transcript_lines turns paragraphs into escaped lines of bounded
 * length, transcript_page takes a run of them by index and character budget, and the render
 * functions wrap the result with ids, the data note and a hint for the next request. Nothing is
 * kept between calls: the lines are rebuilt each time, so an offset from one answer fits the next
 * only while utterances and speakers still yield the same lines.
 */
#include "core/meeting/export/export_assistant.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/unicode.h"

namespace dravo::meeting::markdown {
namespace {

// Splits a paragraph too long for one line into lines of at most 10,000 characters
// with their heads, cutting before the last whitespace that fits where there is one.
void split_long(const Paragraph& p, uint64_t origin_ms, std::vector<std::string>& out) {
  // Decoded to one element per character, so indexes are character counts and no cut can fall
  // inside an encoded character.
  const std::u32string text = [&] {
    std::u32string t;
    for (unicode::Scalar c : unicode::scalars(unicode::trim_white_space(p.text))) t.push_back(c.value);
    return t;
  }();
  auto is_space = [](char32_t c) { return unicode::is_white_space(c); };
  std::u32string_view rest(text);
  bool first = true;
  while (!rest.empty()) {
    // Rebuilt for each line, since "(continued)" makes later heads longer and leaves less room for
    // text.
    std::string line = paragraph_head(p, origin_ms, !first);
    const size_t head = unicode::char_count(line);
    // At least one character is taken per line, so the loop ends even when a very long name fills
    // the limit alone. A 20-character head leaves 9,980.
    const size_t budget = head < kMaxLineChars ? std::max<size_t>(kMaxLineChars - head, 1) : 1;
    std::u32string_view piece = rest;
    if (rest.size() > budget) {
      // One character more than fits: white space at index `budget` is a valid cut, leaving a
      // piece of exactly `budget` characters.
      const std::u32string_view window = rest.substr(0, budget + 1);
      size_t cut = 0;
      // Searches backwards and stops at index 1, so a cut of 0 can only mean that no white space
      // was found.
      for (size_t i = window.size(); i-- > 1;)
        if (is_space(window[i])) {
          cut = i;
          break;
        }
      if (cut == 0) {
        // Inside a word: never between an escaping backslash and what it escapes.
        cut = budget;
        size_t backslashes = 0;
        while (backslashes < cut && rest[cut - 1 - backslashes] == U'\\') ++backslashes;
        // An odd run means the last backslash escapes the next character, so the cut moves before
        // it; an even run is made of complete pairs and can stay. The test on `cut` keeps the
        // piece from becoming empty.
        if (backslashes % 2 == 1 && cut > 1) --cut;
      }
      // White space at the cut is then dropped from both sides, so the next line starts with a
      // visible character.
      piece = rest.substr(0, cut);
      rest.remove_prefix(cut);
    } else {
      rest = {};
    }
    while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    for (char32_t c : piece) unicode::append_utf8(line, c);
    out.push_back(std::move(line));
    first = false;
  }
}

// " (paragraphs A–Z of N)"-style range: A and Z count from 1 and include both ends.
std::string range_text(const TranscriptPage& page) {
  // `next` is the zero-based index after the page, which equals the one-based number of its last
  // line: offset 20, next 35, total 90 gives "21–35 of 90". Valid only for an offset below the
  // total, which both callers check.
  return fmt::format("{}–{} of {}", page.offset + 1, page.more ? page.next : page.total, page.total);
}

}  // namespace

std::string_view notes_state_label(NotesState state) {
  switch (state) {
    // These three share one label, so the reader cannot tell them apart.
    case NotesState::NotRun:
    case NotesState::ModelMissing:
    case NotesState::MemoryTooLow: return "not written";
    case NotesState::Pending: return "waiting";
    case NotesState::Writing: return "being written";
    case NotesState::Written: return "written";
    case NotesState::Interrupted: return "interrupted";
    case NotesState::Failed: return "failed";
  }
  return "";
}

std::vector<std::string> transcript_lines(const std::vector<Utterance>& utterances,
                                          const std::vector<SpeakerAssignment>& speakers, uint64_t meeting_start_ms) {
  const SpeakerOrder order = SpeakerOrder::of(utterances);
  std::vector<std::string> lines;
  for (Paragraph p : paragraphs(utterances, speakers, order)) {
    // What was said, and the names, reach the assistant as text, never as markup.
    p.text = escape_markdown(p.text);
    if (p.speaker) p.speaker = escape_markdown(*p.speaker);
    std::string line = paragraph_line(p, meeting_start_ms);
    // Measured with the head and after escaping, since added backslashes count too: 6,000
    // asterisks become 12,000 characters and are split.
    if (unicode::char_count(line) <= kMaxLineChars) lines.push_back(std::move(line));
    else split_long(p, meeting_start_ms, lines);
  }
  return lines;
}

std::vector<std::string> transcript_lines(const MeetingDocument& document) {
  return transcript_lines(document.utterances, document.speakers, document.meeting.started_at_unix_ms);
}

TranscriptPage transcript_page(const std::vector<std::string>& lines, uint64_t offset, uint64_t budget) {
  TranscriptPage page;
  page.offset = offset;
  page.total = lines.size();
  if (offset >= lines.size()) {
    // `more` stays false and the text empty; page_body recognises this case by comparing offset
    // with total.
    page.next = offset;
    return page;
  }
  // Taken whatever the budget, so a reader who follows `next` moves forward with every page.
  page.text = lines[offset] + "\n";
  uint64_t used = unicode::char_count(lines[offset]) + 1;
  uint64_t next = offset + 1;
  for (; next < lines.size(); ++next) {
    // Two extra characters: the blank line before and the line's own newline. With three lines of
    // 100 and a budget of 210 the sums are 101, 203 and 305, so two lines fit.
    used += unicode::char_count(lines[next]) + 2;
    if (used > budget) break;
    page.text += "\n" + lines[next] + "\n";
  }
  page.next = next;
  page.more = next < lines.size();
  return page;
}

TranscriptPage transcript_page(const MeetingDocument& document, uint64_t offset, uint64_t budget) {
  return transcript_page(transcript_lines(document), offset, budget);
}

std::string page_body(const TranscriptPage& page) {
  // An empty transcript fails this test even at offset 0 and gets the sentence below.
  if (page.offset < page.total) return page.text;
  return fmt::format("No paragraphs from offset {}; the transcript has {}.\n", page.offset,
                     count_text(page.total, "paragraph"));
}

std::string render_transcript_page(std::string_view meeting_id, const TranscriptPage& page) {
  std::string out = fmt::format("id: {}", meeting_id);
  if (page.offset < page.total) out += " · paragraphs " + range_text(page);
  out += fmt::format("\n{}\n\n{}\n", kDataNote, page_body(page));
  out += page.more ? fmt::format("More: offset={}\n", page.next) : std::string("End of transcript.\n");
  return out;
}

std::string render_meeting_for_assistant(const MeetingDocument& document, AssistantTranscript part,
                                         const std::optional<TranscriptPage>& page) {
  std::string out = fmt::format("id: {} · Notes: {}\n{}\n\n", document.meeting.id,
                                notes_state_label(document.meeting.notes), kDataNote);
  // The transcript is left out here because the branches below add their own part. Withholding it
  // drops the meeting description as well.
  out += document.markdown({.transcript = false, .filing = true, .description = part != AssistantTranscript::Withheld});
  out += "\n";
  if (part == AssistantTranscript::FirstPage && page) {
    out += "## Transcript";
    if (page->offset < page->total) out += " (paragraphs " + range_text(*page) + ")";
    out += "\n\n" + page_body(*page) + "\n";
    out += page->more ? fmt::format("More: dravo_get_transcript offset={}\n", page->next)
                      : std::string("End of transcript.\n");
  } else if (part == AssistantTranscript::Withheld) {
    out += "Transcripts are not shared with assistants.\n";
  } else {
    // Counts the split lines, not the spoken turns, so the number agrees with the offsets a
    // transcript request accepts.
    out += fmt::format("Transcript: {}. Call dravo_get_transcript to read it.\n",
                       count_text(transcript_lines(document).size(), "paragraph"));
  }
  return out;
}

std::string render_meeting_list(const query::MeetingPage& page, const std::vector<query::ProjectSummary>& projects,
                                bool open_items) {
  std::string out = fmt::format("Meetings in Dravo, newest first. {}\n", kDataNote);
  for (const query::MeetingSummary& s : page.items) {
    const MeetingRecord& m = s.meeting;
    // Stored text (titles, filing, notes, items, project names) is escaped as the
    // export escapes it: the assistant reads it as text, never as markup.
    std::string heading = escape_markdown(meeting_title(m, s.notes));
    // Needs no escaping, being made of fixed words and a date.
    if (heading.empty()) heading = "Meeting · " + utc_minute(m.started_at_unix_ms);
    // An end time takes precedence over the state, so an interrupted meeting that has one shows
    // its duration.
    const std::string tail = m.ended_at_unix_ms ? duration_text(m.duration_ms) : std::string(state_label(m.state));
    out += fmt::format("\n## {}\nid: {} · {} · {}\n", heading, m.id, utc_minute(m.started_at_unix_ms), tail);
    if (auto line = filing_line(m.filing, true)) out += *line + "\n";
    // Counted whether or not the items themselves are listed below.
    const auto open =
        static_cast<uint64_t>(std::count_if(s.action_items.begin(), s.action_items.end(), query::is_open));
    out += fmt::format("Notes: {} · {}\n", notes_state_label(m.notes), count_text(open, "open action item"));
    if (s.notes) {
      std::string_view tldr = s.notes->tldr;
      // Looks for the first line with visible text and quotes that one alone: "\n \nShipped" gives
      // "TL;DR: Shipped". Without a newline the rest becomes empty, which ends the loop.
      while (!tldr.empty()) {
        const size_t nl = tldr.find('\n');
        std::string_view line = tldr.substr(0, nl);
        tldr = nl == std::string_view::npos ? std::string_view() : tldr.substr(nl + 1);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (std::string c = collapse_whitespace(line); !c.empty()) {
          out += "TL;DR: " + escape_markdown(c) + "\n";
          break;
        }
      }
    }
    if (open_items)
      for (const ActionItem& item : s.action_items)
        if (query::is_open(item))
          if (auto line = action_item_line(item, s.speakers, s.speaker_order, true)) out += *line + "\n";
  }
  if (page.items.empty()) out += "\nNo meetings match.\n";
  out += "\n";
  if (projects.empty()) {
    out += "Projects: none\n";
  } else {
    std::vector<std::string> parts;
    for (const query::ProjectSummary& p : projects)
      parts.push_back(fmt::format("{} ({})", escape_markdown(p.name), count_text(p.meetings, "meeting")));
    out += fmt::format("Projects: {}\n", fmt::join(parts, ", "));
  }
  // Written only while another page exists, so its absence marks the end of the list.
  if (page.next) out += "More: cursor=" + page.next->to_string() + "\n";
  return out;
}

}  // namespace dravo::meeting::markdown
