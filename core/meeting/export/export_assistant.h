// The texts the assistant tools answer with: one page of the meeting list, one
// meeting, and its transcript a page at a time. Each names the ids and offsets to ask
// for next and puts the data note in front of meeting text. A transcript, as an
// assistant sees it, is a list of lines: one per paragraph, a paragraph longer than
// 10,000 characters split into "(continued)" lines, so offsets and counts are line
// numbers. Lengths and budgets count characters. Pure; never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/meeting/export/export.h"

namespace dravo::meeting::markdown {

inline constexpr size_t kMaxLineChars = 10'000;

struct TranscriptPage {
  bool more = false;    // lines follow the page
  uint64_t next = 0;    // offset of the first line after the page
  std::string text;     // the page's lines, a blank line between two
  uint64_t offset = 0;  // the offset asked for
  uint64_t total = 0;   // lines in the transcript
  bool operator==(const TranscriptPage&) const = default;
};

enum class AssistantTranscript : uint8_t {
  Mention,    // only how many lines there are and how to read them
  Withheld,   // transcripts are not shared with assistants
  FirstPage,  // a page is included
};

// "not written", "waiting", "being written", …
std::string_view notes_state_label(NotesState state);

// The transcript lines, stamps counted from `meeting_start_ms`.
std::vector<std::string> transcript_lines(const std::vector<Utterance>& utterances,
                                          const std::vector<SpeakerAssignment>& speakers, uint64_t meeting_start_ms);
std::vector<std::string> transcript_lines(const MeetingDocument& document);

// The lines from `offset` while their characters (and separators) fit `budget`; the
// first line is always taken.
TranscriptPage transcript_page(const std::vector<std::string>& lines, uint64_t offset, uint64_t budget);
TranscriptPage transcript_page(const MeetingDocument& document, uint64_t offset, uint64_t budget);

// The page's text, or the sentence for an offset past the end.
std::string page_body(const TranscriptPage& page);
std::string render_transcript_page(std::string_view meeting_id, const TranscriptPage& page);
// `page` is read only for `FirstPage`; without one that part renders as `Mention`.
std::string render_meeting_for_assistant(const MeetingDocument& document, AssistantTranscript part,
                                         const std::optional<TranscriptPage>& page);
std::string render_meeting_list(const query::MeetingPage& page, const std::vector<query::ProjectSummary>& projects,
                                bool open_items);

}  // namespace dravo::meeting::markdown
