/*
 * Lays out one stored meeting as a Markdown document, derives the file name it is saved under, and
 * strings several meetings into one bundle. render_markdown is the centre: it writes the header
 * facts first and then the optional sections, escaping outside text before handing it to the
 * layout helpers. Transcript text takes a longer path, from utterances through paragraphs, which
 * joins turns, to paragraph_line, which adds stamp and name. File names flow from file_date and
 * file_title into compose_name, which enforces the byte limit. The whitespace helpers at the top
 * work on UTF-8 bytes and mostly return views into their input, so that input must outlive the
 * result.
 */
#include "core/meeting/export/export.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/base/unicode.h"
#include "core/calendar/context.h"
#include "core/meeting/store/invite.h"
#include "core/meeting_records/timeline.h"

namespace dravo::meeting::markdown {
namespace {

// Bytes of the White_Space character at byte `i`, 0 when it is none; ASCII without
// decoding, since transcripts are mostly ASCII and are scanned several times per page.
size_t space_at(std::string_view s, size_t i) {
  // The cast matters where char is signed: a lead byte such as 0xE2 would be negative and pass the
  // ASCII test below.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return b == ' ' || (b >= 0x09 && b <= 0x0D) ? 1 : 0;
  const unicode::Scalar c = unicode::decode_at(s, i);
  return unicode::is_white_space(c.value) ? c.length : 0;
}

size_t char_length_at(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]) < 0x80 ? 1 : unicode::decode_at(s, i).length;
}

// Start of the character that ends at the end of `s`.
size_t last_char_start(std::string_view s) {
  // Needs a non-empty `s`, since size() - 1 would wrap; ends_with_white_space checks first. Steps
  // back over continuation bytes (10xxxxxx), at most three. For "a" followed by E2 80 83 it starts
  // at 3, passes 0x83 and 0x80, and stops at 1, the lead byte.
  size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
  return start;
}

bool starts_with_white_space(std::string_view s) { return !s.empty() && space_at(s, 0) > 0; }

bool ends_with_white_space(std::string_view s) {
  if (s.empty()) return false;
  const size_t start = last_char_start(s);
  // The white space must reach exactly to the end. Any other character yields 0, which cannot
  // match because at least one byte remains.
  return space_at(s, start) == s.size() - start;
}

std::string_view trim_end(std::string_view s) {
  while (ends_with_white_space(s)) s = s.substr(0, last_char_start(s));
  return s;
}

// The result points into `s` even when it is empty; collapse_inner_whitespace subtracts the two
// data pointers and depends on this.
std::string_view trim(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && space_at(s, n) > 0) n += space_at(s, n);
  return trim_end(s.substr(n));
}

// Days since 1970-01-01 to a proleptic Gregorian (year, month, day).
struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Counts in years that begin in March, so a leap day falls at the end of a year and month lengths
// follow one formula. For z = 0: shifted 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, which
// gives day 1, month 1, year 369 + 1600 + 1 = 1970.
CivilDate civil_from_days(int64_t z) {
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down; that keeps
  // doe within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const uint64_t doe = static_cast<uint64_t>(z - era * 146097);
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// A file-name character: whitespace becomes a space; characters other systems refuse
// in names, and control characters, are dropped.
void append_file_char(std::string& out, const unicode::Scalar& c) {
  // Has to precede the control-character test: tab and newline are both, and dropping them would
  // turn "a\nb" into "ab" instead of "a b".
  if (unicode::is_white_space(c.value)) {
    out.push_back(' ');
    return;
  }
  if (c.value <= 0x1F || (c.value >= 0x7F && c.value <= 0x9F)) return;
  // Losing both slashes also keeps the title within a single path component.
  if (std::u32string_view(U"\"*/:<>?\\|").find(c.value) != std::u32string_view::npos) return;
  unicode::append_utf8(out, c.value);
}

std::string file_date(uint64_t unix_ms) {
  std::string date = utc_minute(unix_ms);
  std::replace(date.begin(), date.end(), ':', '-');
  return date;
}

// The cleaned title, at most 80 characters, before any byte limit.
std::string file_title(const MeetingRecord& meeting, const std::optional<NotesRecord>& notes) {
  const std::string title_text = meeting_title(meeting, notes);
  std::string mapped;
  for (unicode::Scalar c : unicode::scalars(title_text)) append_file_char(mapped, c);
  // Collapsing comes after the mapping because a dropped character can leave two spaces together:
  // "Q1 / Q2" maps to "Q1  Q2" and ends as "Q1 Q2". The cut to 80 characters can then land just
  // after a space, hence the last trim.
  std::string title(trim_end(unicode::truncate_chars(collapse_whitespace(mapped), kMaxTitleChars)));
  return title.empty() ? "Meeting" : title;
}

// "{date} {title}{suffix}.md" with the title cut (at a character boundary) so the
// whole stays within the byte limit.
std::string compose_name(const std::string& date, std::string_view title, std::string_view suffix) {
  constexpr std::string_view kExt = ".md";
  const size_t fixed = date.size() + 1 + suffix.size() + kExt.size();
  // With a 20-byte date and no suffix, fixed is 24 and room 231. Eighty four-byte characters take
  // 320 bytes, so the title is cut to 57 of them (228 bytes). The comparison keeps the unsigned
  // subtraction from wrapping.
  const size_t room = fixed < kMaxFileNameBytes ? kMaxFileNameBytes - fixed : 0;
  std::string_view cut = trim_end(unicode::truncate_bytes(title, room));
  // Only the title gives way; the suffix is kept whole, so numbered names stay distinct however
  // long the title is.
  return fmt::format("{} {}{}{}", date, cut.empty() ? std::string_view("Meeting").substr(0, room) : cut, suffix, kExt);
}

}  // namespace

std::string utc_minute(uint64_t unix_ms) {
  constexpr uint64_t kDay = 86'400'000;
  // The quotient is at most about 2.1e11, so the cast to a signed type cannot overflow.
  const CivilDate d = civil_from_days(static_cast<int64_t>(unix_ms / kDay));
  const uint64_t in_day = unix_ms % kDay;
  const uint64_t hour = in_day / 3'600'000;
  // For 09:05, in_day is 32,700,000: 32,700 seconds, 300 of them past the hour, so minute 5.
  const uint64_t minute = (in_day / 1000 % 3600) / 60;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", d.year, d.month, d.day, hour, minute);
}

std::string meeting_title(const MeetingRecord& meeting, const std::optional<NotesRecord>& notes) {
  std::string_view title;
  if (meeting.title) title = trim(*meeting.title);
  if (title.empty() && notes) title = trim(notes->title);
  if (title.empty()) return {};
  // The source is chosen before addresses are removed, so a row title that strips to nothing gives
  // an empty result and not the notes' title. Callers must handle empty: file_title substitutes a
  // word, render_markdown leaves out the heading. Collapsing comes last to close gaps left by
  // removed addresses.
  return collapse_whitespace(calendar::context::strip_emails(title));
}

std::string_view state_label(const MeetingState& state) {
  switch (state.kind) {
    case MeetingState::Kind::Recording: return "Recording";
    case MeetingState::Kind::Sealed:
    case MeetingState::Kind::Complete: return "Ended";
    case MeetingState::Kind::Interrupted: return "Interrupted";
  }
  return "";
}

std::string duration_text(uint64_t duration_ms) {
  if (duration_ms < 60'000) return "under a minute";
  // Rounds down: 119,999 ms is "1 min".
  return fmt::format("{} min", duration_ms / 60'000);
}

// Adds a plain "s", so it suits nouns with a regular plural whose last word takes the ending.
std::string count_text(uint64_t n, std::string_view noun) { return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s"); }

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // White space is only remembered here and written once another character follows. Leading runs
  // are skipped because `out` is still empty, and trailing runs are never written: " a \n b "
  // becomes "a b".
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    if (const size_t w = space_at(text, i)) {
      gap = true;
      i += w;
      continue;
    }
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    const size_t n = char_length_at(text, i);
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string collapse_inner_whitespace(std::string_view text) {
  const std::string_view inner = trim(text);
  if (inner.empty()) return std::string(text);
  // Works because trim returns a view into `text`. "  a  b " has lead 2 and inner "a  b", giving "
  // a b ". The outer white space is kept because paragraphs relies on it to separate joined
  // utterances.
  const size_t lead = static_cast<size_t>(inner.data() - text.data());
  std::string out(text.substr(0, lead));
  out += collapse_whitespace(inner);
  out.append(text.substr(lead + inner.size()));
  return out;
}

void section(std::string& out, std::string_view heading, std::string_view text) {
  const std::string_view t = trim(text);
  // Leaves out the heading too, so no section stands empty.
  if (t.empty()) return;
  out += fmt::format("\n{}\n\n{}\n", heading, t);
}

std::vector<Paragraph> paragraphs(const std::vector<Utterance>& utterances,
                                  const std::vector<SpeakerAssignment>& speakers, const SpeakerOrder& order) {
  std::vector<Paragraph> out;
  const Utterance* previous = nullptr;  // the last utterance joined into out.back()
  for (const Utterance* u : Timeline::ordered(utterances)) {
    // Skipped before anything else, so a blank utterance neither breaks a turn nor extends its end
    // time.
    if (trim(u->text).empty()) continue;
    std::optional<std::string> name;
    // Provisional speech on the system track gets no name, which later lets it join whatever turn
    // is open on that track.
    if (!(u->attribution.kind == Attribution::Kind::Provisional && u->attribution.track == SpoolTrack::System))
      name = speaker_name(u->attribution, speakers, order);
    const uint64_t start = u->host_ms.start;
    if (!out.empty()) {
      Paragraph& last = out.back();
      // Overlapping utterances count as no gap; the unsigned difference would otherwise wrap to a
      // huge one.
      const uint64_t gap = start > last.end_ms ? start - last.end_ms : 0;
      // An unnamed utterance continues the open paragraph and takes on its speaker. The reverse
      // does not hold: a named utterance after an unnamed paragraph starts a new one. A gap of
      // 14,999 ms joins, 15,000 does not.
      const bool joins = last.track == u->track && gap < kParagraphGapMs && (!name || last.speaker == name);
      if (joins) {
        // Utterances that nearly touch are joined without an added space, as pieces of one stretch
        // of speech. After an end at 5000, a start at 5002 is glued and one at 5003 is not.
        const bool glued = start < previous->host_ms.end + 3;
        if (!glued && !ends_with_white_space(previous->text) && !starts_with_white_space(u->text))
          last.text.push_back(' ');
        last.text += collapse_inner_whitespace(u->text);
        last.end_ms = u->host_ms.end;
        previous = u;
        continue;
      }
    }
    out.push_back(Paragraph{collapse_inner_whitespace(u->text), std::move(name), start, u->host_ms.end, u->track});
    previous = u;
  }
  return out;
}

std::string paragraph_head(const Paragraph& p, uint64_t origin_ms, bool continued) {
  // A start before the origin is held at zero. Minutes do not roll over into hours: 3,725,000 ms
  // prints as [62:05].
  const uint64_t t = p.start_ms > origin_ms ? p.start_ms - origin_ms : 0;
  return fmt::format("[{:02}:{:02}] {}{}: ", t / 60'000, (t / 1000) % 60,
                     p.speaker ? std::string_view(*p.speaker) : std::string_view("Unknown speaker"),
                     continued ? " (continued)" : "");
}

std::string paragraph_line(const Paragraph& p, uint64_t origin_ms) {
  std::string line = paragraph_head(p, origin_ms);
  line += trim(p.text);
  return line;
}

std::optional<std::string> action_item_line(const ActionItem& item, const std::vector<SpeakerAssignment>& speakers,
                                            const SpeakerOrder& order, bool escaped) {
  // Applied to each outside fragment separately, so the checkbox, separators and "due" remain
  // working markup.
  auto outside = [escaped](std::string text) { return escaped ? escape_markdown(text) : text; };
  const std::string text = collapse_whitespace(item.text);
  if (text.empty()) return std::nullopt;
  // Every state but Done gets an open box, so callers leave out rejected items beforehand, as
  // render_markdown does.
  std::string line = (item.state == ActionItemState::Done ? "- [x] " : "- [ ] ") + outside(text);
  if (item.assignee) {
    line += " · ";
    line +=
        outside(item.assignee->kind == Assignee::Kind::Text ? item.assignee->text
                                                            : speaker_name(item.assignee->speaker, speakers, order));
  }
  if (item.due) {
    const std::string due = collapse_whitespace(*item.due);
    if (!due.empty()) line += " · due " + outside(due);
  }
  if (item.flagged) line += " (needs a look)";
  return line;
}

std::optional<std::string> filing_line(const MeetingFiling& filing, bool escaped) {
  auto outside = [escaped](const std::string& text) { return escaped ? escape_markdown(text) : text; };
  std::vector<std::string> parts;
  if (filing.project) parts.push_back("Project: " + outside(*filing.project));
  std::vector<std::string> tags;
  for (const std::string& tag : filing.tags) tags.push_back(outside(tag));
  if (!tags.empty()) parts.push_back(fmt::format("Tags: {}", fmt::join(tags, ", ")));
  // No value, rather than an empty string, tells the caller to write no line at all.
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, " · "));
}

// Looks at single bytes, which suits UTF-8 because every character tested is ASCII and bytes of
// longer characters are 0x80 or above. Apply it once per text: "a*b" becomes "a\*b", and a second
// pass would make that "a\\\*b".
std::string escape_markdown(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool line_start = true;  // only spaces and tabs since the start of the line
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      out.push_back(c);
      line_start = true;
      continue;
    }
    if (c == ' ' || c == '\t') {
      // line_start stays as it was, so an indented "  - x" still has its dash escaped.
      out.push_back(c);
      continue;
    }
    bool special = std::string_view("\\`*_[]<>&#").find(c) != std::string_view::npos;
    if (line_start) {
      if (std::string_view("-+=~").find(c) != std::string_view::npos) special = true;
      // "1." or "1)" opens an ordered list.
      size_t digits = i;
      while (digits < text.size() && digits - i < 9 && text[digits] >= '0' && text[digits] <= '9') ++digits;
      // "12. x" becomes "12\. x"; the backslash goes before the delimiter because one before a
      // digit would show. The scan stops after nine digits, the most CommonMark allows in a list
      // number, so longer numbers pass through unchanged.
      if (digits > i && digits < text.size() && (text[digits] == '.' || text[digits] == ')')) {
        out.append(text.substr(i, digits - i));
        out.push_back('\\');
        out.push_back(text[digits]);
        // The loop's own increment then steps past the delimiter already written.
        i = digits;
        line_start = false;
        continue;
      }
    }
    line_start = false;
    if (special) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string render_markdown(const MeetingRecord& meeting, const std::optional<NotesRecord>& notes,
                            const std::vector<ActionItem>& items, const std::vector<SpeakerAssignment>& speakers,
                            const std::vector<Utterance>& utterances, MarkdownSections sections) {
  std::string out = fmt::format("# Meeting · {}\n\n", utc_minute(meeting.started_at_unix_ms));

  std::vector<std::string> facts{std::string(state_label(meeting.state))};
  // A meeting without an end time shows its state alone.
  if (meeting.ended_at_unix_ms) facts.push_back(duration_text(meeting.duration_ms));
  if (!utterances.empty()) {
    // Names a side only if its track holds at least one utterance.
    auto on = [&](SpoolTrack t) {
      return std::any_of(utterances.begin(), utterances.end(), [&](const Utterance& u) { return u.track == t; });
    };
    std::vector<std::string> who;
    if (on(SpoolTrack::Microphone)) who.push_back(escape_markdown(owner_label()));
    if (on(SpoolTrack::System)) who.emplace_back("Them");
    facts.push_back(fmt::format("{}", fmt::join(who, " + ")));
  }
  out += fmt::format("{}\n", fmt::join(facts, " · "));

  // Every text from outside (typed, from an invitation, from a model, heard) is
  // escaped, so the rendered document shows it as stored and never as markup.
  if (sections.filing)
    if (auto line = filing_line(meeting.filing, true)) out += "\n" + *line + "\n";
  if (meeting.invite)
    if (std::string line = dravo::meeting::names(*meeting.invite); !line.empty())
      out += "\n" + escape_markdown(line) + "\n";
  if (sections.description) section(out, "## Meeting description", escape_markdown(meeting.context.text));
  if (std::string title = meeting_title(meeting, notes); !title.empty()) out += "\n## " + escape_markdown(title) + "\n";
  if (notes) {
    section(out, "### TL;DR", escape_markdown(notes->tldr));
    section(out, "### Details", escape_markdown(notes->details));
  }

  // One order serves both the action items and the transcript, so the two label speakers from the
  // same basis.
  const SpeakerOrder order = SpeakerOrder::of(utterances);
  // Lines are gathered first so that the heading appears only if some item survives the filters.
  std::vector<std::string> item_lines;
  for (const ActionItem& item : items) {
    if (item.state == ActionItemState::Rejected) continue;
    if (auto line = action_item_line(item, speakers, order, true)) item_lines.push_back(std::move(*line));
  }
  if (!item_lines.empty()) {
    out += "\n## Action items\n\n";
    for (const std::string& line : item_lines) out += line + "\n";
  }

  if (sections.transcript) {
    out += "\n## Transcript\n\n";
    bool first = true;
    // Taken by value because text and speaker are overwritten. Escaping waits until the turns are
    // joined, so the line-start rules see the paragraph as it will be printed.
    for (Paragraph p : paragraphs(utterances, speakers, order)) {
      p.text = escape_markdown(p.text);
      if (p.speaker) p.speaker = escape_markdown(*p.speaker);
      if (!first) out += "\n";
      out += paragraph_line(p, meeting.started_at_unix_ms) + "\n";
      first = false;
    }
  }
  return out;
}

std::string export_file_name(const MeetingRecord& meeting, const std::optional<NotesRecord>& notes) {
  return compose_name(file_date(meeting.started_at_unix_ms), file_title(meeting, notes), "");
}

std::string export_file_name(const MeetingRecord& meeting, const std::optional<NotesRecord>& notes,
                             const std::function<bool(std::string_view)>& taken) {
  const std::string date = file_date(meeting.started_at_unix_ms);
  const std::string title = file_title(meeting, notes);
  std::string name = compose_name(date, title, "");
  // Starts at 2 because the unnumbered name counts as the first. Date and title are computed once;
  // each round changes just the suffix and cuts the title again to fit.
  for (uint64_t n = 2; taken(name); ++n) name = compose_name(date, title, fmt::format(" ({})", n));
  return name;
}

std::string free_export_file_name(const std::filesystem::path& folder, const MeetingRecord& meeting,
                                  const std::optional<NotesRecord>& notes) {
  return export_file_name(meeting, notes, [&](std::string_view name) {
    std::error_code ec;
    // Does not follow links, so a dangling link is seen as an entry. If the lookup itself fails,
    // the status is unknown and exists returns false, which ends the search with that name instead
    // of looping on.
    const auto status = std::filesystem::symlink_status(folder / std::string(name), ec);
    return std::filesystem::exists(status);
  });
}

std::string render_project_bundle(std::string_view project, const std::vector<MeetingDocument>& documents,
                                  bool with_transcript) {
  std::string out = fmt::format("# {} · {}\n\nFrom Dravo, newest first. {}\n\n", escape_markdown(project),
                                count_text(documents.size(), "meeting"), kDataNote);
  // Positional, in the order transcript, filing, description; three flags in a row are easy to
  // swap unnoticed.
  const MarkdownSections sections{with_transcript, true, true};
  for (size_t i = 0; i < documents.size(); ++i) {
    // Each document ends with a newline, so this leaves a blank line before the dashes; directly
    // under text they would turn it into a heading.
    if (i > 0) out += "\n---\n\n";
    out += documents[i].markdown(sections);
  }
  return out;
}

}  // namespace dravo::meeting::markdown

namespace dravo::meeting::query {

std::string MeetingDocument::markdown(MarkdownSections sections) const {
  return markdown::render_markdown(meeting, notes, action_items, speakers, utterances, sections);
}

}  // namespace dravo::meeting::query
