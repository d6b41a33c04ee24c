/*
 * Answers questions about meetings by loading the full `list_meetings` result and filtering or
 * grouping it in memory, reading further rows for a meeting where the answer needs them. The
 * store's newest-first order carries much of the logic: paging skips a leading run of rows, and
 * where several rows could supply a name or a project the first one met wins. Names are matched
 * ignoring case, through `filing::same_name` or a lower-case key. Store errors are handed back at
 * once, dropping whatever was gathered so far.
 */
#include "core/meeting/store/query.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "core/base/unicode.h"
#include "core/meeting/store/filing_names.h"
#include "core/meeting_records/timeline.h"

namespace dravo::meeting::query {
namespace {

// Strictly after the cursor in list order, so the cursor's own meeting is excluded. For a cursor
// at 1000 with id "b", the rows (1000, "a") and (999, "z") pass, while (1000, "b") and (1000, "c")
// do not.
bool before_cursor(const MeetingRecord& row, const Cursor& c) {
  if (row.started_at_unix_ms != c.started_at_unix_ms) return row.started_at_unix_ms < c.started_at_unix_ms;
  return row.id < c.id;  // bytewise (unsigned), a prefix counts as smaller
}

bool project_passes(const MeetingRecord& row, const ProjectFilter& f) {
  switch (f.kind) {
    case ProjectFilter::Kind::Any: return true;
    case ProjectFilter::Kind::Unfiled: return !row.filing.project;
    case ProjectFilter::Kind::Named: return row.filing.project && filing::same_name(*row.filing.project, f.name);
  }
  // Reached only for a value outside the enumerators; such a filter matches nothing.
  return false;
}

// Without a requested tag every row passes; with one, a meeting that has no tags fails.
bool tag_passes(const MeetingRecord& row, const std::optional<std::string>& tag) {
  if (!tag) return true;
  return std::any_of(row.filing.tags.begin(), row.filing.tags.end(),
                     [&](const std::string& t) { return filing::same_name(t, *tag); });
}

// Rows of `list_meetings` without the one named `leave_out` (ids compared bytewise).
MeetingResult<std::vector<MeetingRecord>> other_meetings(MeetingStore& store,
                                                         std::optional<std::string_view> leave_out) {
  auto rows = store.list_meetings();
  // A failed read goes back unchanged, so callers need a single check for both the read and the
  // filtering.
  if (!rows || !leave_out) return rows;
  std::erase_if(*rows, [&](const MeetingRecord& r) { return r.id == *leave_out; });
  return rows;
}

// First spelling of each name ignoring case, in walk order.
class DistinctNames {
 public:
  // The lower-case form decides whether a name is new, while the spelling offered is what is kept:
  // "Alpha", "beta", "ALPHA" gives "Alpha", "beta".
  void offer(const std::string& name) {
    if (seen_.insert(unicode::to_lower(name)).second) names_.push_back(name);
  }
  // Moves the list out while the seen names stay behind, so this is the last call on an instance.
  std::vector<std::string> take() { return std::move(names_); }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> names_;
};

uint64_t open_count(const std::vector<ActionItem>& items) {
  return static_cast<uint64_t>(std::count_if(items.begin(), items.end(), is_open));
}

}  // namespace

std::optional<Cursor> Cursor::decode(std::string_view text) {
  // Splitting at the first dash lets the id hold more of them: "1000-a-b" gives 1000 and "a-b".
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == text.size()) return std::nullopt;
  const std::string_view digits = text.substr(0, dash);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  uint64_t start = 0;
  // A number above the 64-bit range sets `ec` and is refused. Leading zeros are accepted, so
  // "007-a" decodes to 7 and prints back as "7-a".
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), start);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return Cursor{start, std::string(text.substr(dash + 1))};
}

std::string Cursor::to_string() const { return std::to_string(started_at_unix_ms) + "-" + id; }

uint64_t page_size(uint64_t limit) { return std::clamp<uint64_t>(limit, 1, kMaxPageSize); }

bool is_open(const ActionItem& item) {
  return item.state == ActionItemState::Candidate || item.state == ActionItemState::Confirmed;
}

bool needs_speaker_order(const std::vector<ActionItem>& items, const std::vector<SpeakerAssignment>& speakers) {
  for (const ActionItem& item : items) {
    // Closed items, unassigned ones and those assigned to free text never need the order.
    if (!is_open(item) || !item.assignee || item.assignee->kind != Assignee::Kind::Speaker) continue;
    const SpeakerId* id = item.assignee->speaker.named();
    if (!id || !track_of_speaker(*id)) continue;
    // A speaker row with neither a display name nor a link does not count as naming anyone, so
    // such a speaker is treated like one with no row. One open item in this position settles the
    // answer.
    const bool named_by_row = std::any_of(speakers.begin(), speakers.end(), [&](const SpeakerAssignment& s) {
      return s.speaker == *id && (s.display_name || s.link);
    });
    if (!named_by_row) return true;
  }
  return false;
}

MeetingResult<MeetingPage> list(MeetingStore& store, const MeetingQuery& query) {
  auto rows = store.list_meetings();
  if (!rows) return Err(rows.error());
  const uint64_t size = page_size(query.limit);

  auto it = rows->begin();
  // The cursor is a position, not a lookup: paging goes on correctly even if the meeting it names
  // has since been deleted.
  if (query.cursor)
    while (it != rows->end() && !before_cursor(*it, *query.cursor)) ++it;

  MeetingPage page;
  bool extra = false;
  for (; it != rows->end(); ++it) {
    MeetingRecord& row = *it;
    // These filters need only the row, so they run before the per-meeting reads and spare them for
    // rows that drop out.
    if (!project_passes(row, query.project) || !tag_passes(row, query.tag)) continue;
    auto notes = store.notes(row.id);
    if (!notes) return Err(notes.error());
    auto items = store.action_items(row.id);
    if (!items) return Err(items.error());
    MeetingSummary summary;
    if (query.open_items_only) {
      if (open_count(*items) == 0) continue;
      auto speakers = store.speakers(row.id);
      if (!speakers) return Err(speakers.error());
      // Utterances are loaded only when a label depends on them, since the order is built from the
      // meeting's whole list.
      if (needs_speaker_order(*items, *speakers)) {
        auto utterances = store.utterances(row.id);
        if (!utterances) return Err(utterances.error());
        summary.speaker_order = SpeakerOrder::of(*utterances);
      }
      summary.speakers = std::move(*speakers);
    }
    // Checked after all the filters, so only a further matching meeting sets `extra`. With a limit
    // of 2 and three matches, the third stops the loop; with exactly two, the walk runs to the end
    // and `next` stays empty.
    if (page.items.size() == size) {
      extra = true;
      break;
    }
    // The row is moved from here on, so its id and filing must not be used later in this pass.
    summary.meeting = std::move(row);
    summary.notes = std::move(*notes);
    summary.action_items = std::move(*items);
    page.items.push_back(std::move(summary));
  }
  if (extra) {
    // The cursor names the last meeting served, not the extra one, so the next page begins with
    // that extra one. `back()` is valid because the page size is at least 1.
    const MeetingRecord& last = page.items.back().meeting;
    page.next = Cursor{last.started_at_unix_ms, last.id};
  }
  return page;
}

MeetingResult<std::vector<ProjectSummary>> projects(MeetingStore& store) {
  auto rows = store.list_meetings();
  if (!rows) return Err(rows.error());
  std::unordered_map<std::string, ProjectSummary> by_key;
  for (const MeetingRecord& row : *rows) {
    if (!row.filing.project) continue;
    auto items = store.action_items(row.id);
    if (!items) return Err(items.error());
    const uint64_t open = open_count(*items);
    // Spellings that differ only in case share an entry. The first row to create it is the newest,
    // and its spelling becomes the shown name: "Alpha" followed by an older "ALPHA" gives one
    // "Alpha" with 2 meetings.
    auto [entry, fresh] = by_key.try_emplace(unicode::to_lower(*row.filing.project));
    if (fresh) entry->second.name = *row.filing.project;
    entry->second.meetings += 1;
    entry->second.open_items += open;
  }
  // The hash map has no useful order, so entries move to a vector for sorting. Map keys are const
  // and are therefore copied, while the summaries are moved.
  std::vector<std::pair<std::string, ProjectSummary>> sorted(std::make_move_iterator(by_key.begin()),
                                                             std::make_move_iterator(by_key.end()));
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProjectSummary> out;
  out.reserve(sorted.size());
  for (auto& [key, entry] : sorted) out.push_back(std::move(entry));
  return out;
}

MeetingResult<std::vector<MeetingRecord>> project_meetings(MeetingStore& store, std::string_view project) {
  auto rows = store.list_meetings();
  if (!rows) return Err(rows.error());
  // Unfiled rows are dropped before the name is dereferenced, and the rows that remain keep their
  // order.
  std::erase_if(*rows, [&](const MeetingRecord& r) {
    return !r.filing.project || !filing::same_name(*r.filing.project, project);
  });
  return rows;
}

MeetingResult<std::optional<std::string>> series_project(MeetingStore& store, CalendarProvider provider,
                                                         std::string_view series_id) {
  auto rows = store.list_meetings();
  if (!rows) return Err(rows.error());
  // The first match in list order is the newest. Meetings of the series without a project are
  // passed over, so an older filed one can still answer. The provider must match too, and the
  // series id is compared exactly.
  for (const MeetingRecord& row : *rows) {
    const auto& invite = row.invite;
    if (invite && invite->provider == provider && invite->series_id && *invite->series_id == series_id &&
        row.filing.project)
      return row.filing.project;
  }
  return std::optional<std::string>{};
}

MeetingResult<std::vector<std::string>> project_names(MeetingStore& store, std::optional<std::string_view> leave_out) {
  auto rows = other_meetings(store, leave_out);
  if (!rows) return Err(rows.error());
  DistinctNames names;
  for (const MeetingRecord& row : *rows)
    if (row.filing.project) names.offer(*row.filing.project);
  return names.take();
}

MeetingResult<std::vector<std::string>> tag_names_in_use(MeetingStore& store,
                                                         std::optional<std::string_view> leave_out) {
  auto rows = other_meetings(store, leave_out);
  if (!rows) return Err(rows.error());
  // Leaving out a meeting removes only the tags that no other meeting uses. Tags of a single
  // meeting are offered in their stored order.
  DistinctNames names;
  for (const MeetingRecord& row : *rows)
    for (const std::string& tag : row.filing.tags) names.offer(tag);
  return names.take();
}

MeetingResult<std::optional<MeetingDocument>> MeetingDocument::read(MeetingStore& store, std::string_view id) {
  auto meeting = store.meeting(id);
  if (!meeting) return Err(meeting.error());
  // An unknown id is a success holding none, and the remaining reads are skipped.
  if (!*meeting) return std::optional<MeetingDocument>{};
  MeetingDocument doc;
  doc.meeting = std::move(**meeting);
  auto notes = store.notes(id);
  if (!notes) return Err(notes.error());
  doc.notes = std::move(*notes);
  auto items = store.action_items(id);
  if (!items) return Err(items.error());
  doc.action_items = std::move(*items);
  auto speakers = store.speakers(id);
  if (!speakers) return Err(speakers.error());
  doc.speakers = std::move(*speakers);
  auto utterances = store.utterances(id);
  if (!utterances) return Err(utterances.error());
  doc.utterances = std::move(*utterances);
  // The transcript's times read on the meeting's clock, as its duration does: paused
  // time left out.
  auto gaps = store.gaps(id);
  if (!gaps) return Err(gaps.error());
  // Changes the utterances in place, so it has to follow both their read and that of the gaps, and
  // must run only once.
  PausedHostTime(*gaps).shift(doc.utterances);
  return std::optional<MeetingDocument>(std::move(doc));
}

}  // namespace dravo::meeting::query
