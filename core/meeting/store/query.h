// Read-only questions asked of the meeting store: one page of the meeting list with
// its filters and paging cursor, the project overview, the meetings of one project,
// the project of a calendar series, the names in use, and everything stored about
// one meeting (`MeetingDocument`). Every query reads through `MeetingStore`, writes
// nothing and keeps the store's order: newest start first, equal starts by id
// descending. A failed read ends the query with the store's error; no partial result.
// Safe to call from any thread (each read is its own store transaction).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/speaker_labels.h"

namespace dravo::meeting::query {

inline constexpr uint64_t kMaxPageSize = 50;

// The position after the last meeting of a page; text form "{start}-{id}".
struct Cursor {
  uint64_t started_at_unix_ms = 0;
  std::string id;

  // Decimal digits (fitting u64, no sign), "-", a non-empty id (which may hold "-");
  // none for any other text.
  static std::optional<Cursor> decode(std::string_view text);
  std::string to_string() const;
  bool operator==(const Cursor&) const = default;
};

struct ProjectFilter {
  enum class Kind : uint8_t { Any, Unfiled, Named };
  Kind kind = Kind::Any;
  std::string name;  // Named only

  static ProjectFilter any() { return {}; }
  static ProjectFilter unfiled() { return {Kind::Unfiled, {}}; }
  static ProjectFilter named(std::string n) { return {Kind::Named, std::move(n)}; }
};

struct MeetingQuery {
  std::optional<std::string> tag;
  std::optional<Cursor> cursor;
  ProjectFilter project;
  uint64_t limit = kMaxPageSize;  // served clamped to 1..50
  bool open_items_only = false;
};

struct MeetingSummary {
  MeetingRecord meeting;
  std::optional<NotesRecord> notes;
  std::vector<ActionItem> action_items;     // all of them, store order
  std::vector<SpeakerAssignment> speakers;  // only read under `open_items_only`
  SpeakerOrder speaker_order;               // only built when an open item needs it
};

struct MeetingPage {
  std::vector<MeetingSummary> items;
  std::optional<Cursor> next;  // set only when another matching meeting follows
};

struct ProjectSummary {
  std::string name;  // spelled as by the newest meeting filed under it
  uint64_t meetings = 0;
  uint64_t open_items = 0;
  bool operator==(const ProjectSummary&) const = default;
};

// The optional parts of a meeting's Markdown; everything else is always rendered.
struct MarkdownSections {
  bool transcript = false;
  bool filing = false;
  bool description = false;
};

// Everything the store holds about one meeting, read in one go.
struct MeetingDocument {
  MeetingRecord meeting;
  std::optional<NotesRecord> notes;
  std::vector<ActionItem> action_items;     // store order
  std::vector<SpeakerAssignment> speakers;  // local id order
  std::vector<Utterance> utterances;        // timeline order

  // Reads meeting, notes, action items, speakers, utterances and gaps, in that order,
  // each its own transaction; none when the meeting has no row. The utterances' host
  // times leave the paused time before them out.
  static MeetingResult<std::optional<MeetingDocument>> read(MeetingStore& store, std::string_view id);
  // The meeting's Markdown (export.h `render_markdown`).
  std::string markdown(MarkdownSections sections) const;
};

// The page size `list` serves for a limit: 0 gives 1, above 50 gives 50.
uint64_t page_size(uint64_t limit);
// Candidate and confirmed items are open; done and rejected are closed.
bool is_open(const ActionItem& item);
// True when an open item names a system-track speaker whose row (if any) carries no
// display name and no person link: only the speaker order can label it.
bool needs_speaker_order(const std::vector<ActionItem>& items, const std::vector<SpeakerAssignment>& speakers);

MeetingResult<MeetingPage> list(MeetingStore& store, const MeetingQuery& query);
// One entry per project name ignoring case, ordered by the lower-case name.
MeetingResult<std::vector<ProjectSummary>> projects(MeetingStore& store);
MeetingResult<std::vector<MeetingRecord>> project_meetings(MeetingStore& store, std::string_view project);
// The project of the newest meeting recorded for this series of this calendar that
// has a project.
MeetingResult<std::optional<std::string>> series_project(MeetingStore& store, CalendarProvider provider,
                                                         std::string_view series_id);
// Names in use by every meeting but `leave_out`, one per name ignoring case, spelled
// as by the newest meeting using it, newest first.
MeetingResult<std::vector<std::string>> project_names(MeetingStore& store, std::optional<std::string_view> leave_out);
MeetingResult<std::vector<std::string>> tag_names_in_use(MeetingStore& store,
                                                         std::optional<std::string_view> leave_out);

}  // namespace dravo::meeting::query
