/*
 * Checks and stores meeting descriptions and invitation links, renders them as JSON, and lists,
 * reads and exports meetings by project. Row changes go through callbacks given to update_meeting,
 * so the test of the old value and the change happen in the same update. Store failures leave the
 * description and invitation writers as store errors, while the project listings turn them into
 * sentences. The export takes documents already read and touches only the file system.
 */
#include "app/meeting/projects.h"

#include "app/meeting/rows.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/saturating.h"
#include "core/base/unicode.h"
#include "core/meeting/export/export.h"
#include "core/meeting/store/invite.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;

namespace {

constexpr std::string_view kLog = "dravo_app::meeting";

// Counts the places where a word begins, a non-space after a space or after the start, so runs of
// spaces add nothing: "  a  b " gives 2.
size_t word_count(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for (unicode::Scalar c : unicode::scalars(text)) {
    const bool space = unicode::is_white_space(c.value);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One write may take fewer bytes than asked, so the view shrinks by what was taken: 10 bytes with
// 4 written leaves 6 for the next round. Empty input succeeds without a call.
Status<FileError> write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // Interrupted before anything was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(FileError{"write", path, errno});
    // A zero return sets no errno and would keep the loop going without progress, so it is
    // reported as EIO.
    if (n == 0) return Err(FileError{"write", path, EIO});
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

// Both limits apply to the trimmed text, so blanks at the ends don't count. Text that breaks both
// limits gets the sentence about words, as that test comes first.
Result<std::string, std::string> kept_context(std::string_view text) {
  const std::string_view kept = unicode::trim_white_space(text);
  if (word_count(kept) > kContextWordLimit)
    return Err(fmt::format("Keep the description to {} words or fewer.", kContextWordLimit));
  if (unicode::char_count(kept) > kContextCharLimit)
    return Err(fmt::format("Keep the description to {} characters or fewer.", kContextCharLimit));
  return std::string(kept);
}

void write_context(json::Writer& w, const MeetingContextView& view) {
  w.begin_object();
  w.field("text", view.text);
  w.field("changed", view.changed);
  w.field("wordLimit", view.word_limit);
  w.field("charLimit", view.char_limit);
  w.end_object();
}

std::string context_json(const MeetingContextView& view) {
  json::Writer w;
  write_context(w, view);
  return w.text();
}

dm::MeetingResult<MeetingContextView> write_meeting_context(dm::MeetingStore& store, std::string_view id,
                                                            const std::string& kept) {
  auto row = store.update_meeting(id, [&](dm::MeetingRecord& r) {
    // Saving the same text again leaves the revision as it was, so an unchanged description
    // doesn't look edited.
    if (r.context.text == kept) return;
    r.context.text = kept;
    if (r.context.rev < std::numeric_limits<uint32_t>::max()) ++r.context.rev;
  });
  if (!row) return Err(std::move(row.error()));
  // This read follows the row update, so an error from here can come back with the new description
  // already stored.
  auto notes = store.notes(id);
  if (!notes) return Err(std::move(notes.error()));
  return MeetingContextView::of(*row, *notes);
}

std::optional<InviteLink> invite_link(const dm::MeetingRecord& meeting) {
  if (!meeting.invite) return std::nullopt;
  const dm::MeetingInvite& invite = *meeting.invite;
  InviteLink link;
  // A start of 5000 and the event id "e1" give the provider's word followed by "/5000/e1".
  link.choice_id = fmt::format("{}/{}/{}", config::word(invite.provider), invite.start_ms, invite.event_id);
  link.title = meeting.title ? *meeting.title : "Meeting";
  link.names = dm::people_names(invite);
  return link;
}

std::string invite_json(const std::optional<InviteLink>& link) {
  json::Writer w;
  w.begin_object();
  if (link) {
    w.field("choiceId", link->choice_id);
    w.field("title", link->title);
    w.field("names", link->names);
  } else {
    // The keys are written even without a link, so a reader finds the same three in both cases.
    w.key("choiceId").null();
    w.key("title").null();
    w.key("names").begin_array().end_array();
  }
  w.end_object();
  return w.text();
}

dm::MeetingResult<InviteWrite> write_invite(dm::MeetingStore& store, std::string_view id,
                                            const std::optional<dm::MeetingInvite>& invite) {
  // Set from inside the callback, which is the only place that sees the row's state at the moment
  // of the update. If the meeting no longer records, the callback changes nothing and the caller
  // gets false with the row as it stands.
  bool applied = false;
  auto row = store.update_meeting(id, [&](dm::MeetingRecord& r) {
    if (r.state.kind != dm::MeetingState::Kind::Recording) return;
    applied = true;
    r.title = invite ? invite->title : std::nullopt;
    // Text already in the description wins over the invitation's, and an empty invitation text
    // doesn't raise the revision. Removing the invitation clears the title but leaves a
    // description filled from it earlier.
    if (invite && r.context.text.empty() && !invite->description.empty()) {
      r.context.text = invite->description;
      if (r.context.rev < std::numeric_limits<uint32_t>::max()) ++r.context.rev;
    }
    r.invite = invite;
  });
  if (!row) return Err(std::move(row.error()));
  return InviteWrite{applied, std::move(*row)};
}

}  // namespace dravo::app::meeting

namespace dravo::app::meeting::projects {

namespace dm = dravo::meeting;

std::string project_rows_json(const std::vector<ProjectRow>& rows) {
  json::Writer w;
  w.begin_array();
  for (const ProjectRow& row : rows) {
    w.begin_object();
    w.field("name", row.name);
    w.field("meetings", row.meetings);
    w.field("openItems", row.open_items);
    w.end_object();
  }
  w.end_array();
  return w.text();
}

// The store error is read only once a refusal has been ruled out.
std::string filing_error_text(const dm::filing::FilingError& error, std::string_view missing_sentence) {
  if (error.is_refusal()) return std::string(dm::filing::refusal_text(error.refusal()));
  if (error.store_error().kind() == dm::MeetingStoreError::Kind::NoMeeting) return std::string(missing_sentence);
  return store_error(error.store_error());
}

Result<std::vector<ProjectRow>, std::string> project_rows(dm::MeetingStore& store) {
  auto summaries = dm::query::projects(store);
  if (!summaries) return Err(store_error(summaries.error()));
  std::vector<ProjectRow> rows;
  rows.reserve(summaries->size());
  // A count too large for 32 bits stops at the top instead of wrapping: 5,000,000,000 becomes
  // 4,294,967,295.
  for (const auto& s : *summaries)
    rows.push_back(ProjectRow{s.name, saturating_cast<uint32_t>(s.meetings), saturating_cast<uint32_t>(s.open_items)});
  return rows;
}

Result<std::vector<dm::query::MeetingDocument>, std::string> project_documents(dm::MeetingStore& store,
                                                                               std::string_view project) {
  auto meetings = dm::query::project_meetings(store, project);
  if (!meetings) return Err(store_error(meetings.error()));
  std::vector<dm::query::MeetingDocument> documents;
  for (const dm::MeetingRecord& m : *meetings) {
    auto document = dm::query::MeetingDocument::read(store, m.id);
    if (!document) return Err(store_error(document.error()));
    if (*document) documents.push_back(std::move(**document));
  }
  // Tests the documents and not the listing, so a project whose meetings all vanished before their
  // read gets the same answer as one with none.
  if (documents.empty()) return Err(std::string("No meetings are in that project."));
  return documents;
}

std::optional<std::string> start_project(dm::MeetingStore& store, const std::optional<std::string>& draft,
                                         const std::optional<dm::MeetingInvite>& invite) {
  // Only the presence of a draft counts: one holding an empty string is still returned and keeps
  // the series from being asked.
  if (draft) return draft;
  if (!invite || !invite->series_id) return std::nullopt;
  auto project = dm::query::series_project(store, invite->provider, *invite->series_id);
  // Filing is no reason to hold up a start, so a failed lookup ends in a warning and no project.
  if (!project) {
    log::warn(kLog, "could not read the series' project", {{"err", project.error().to_string()}});
    return std::nullopt;
  }
  return *project;
}

Result<uint32_t, FileError> write_project_folder(const std::filesystem::path& folder,
                                                 const std::vector<dm::query::MeetingDocument>& documents,
                                                 bool with_transcript) {
  // The folder is opened once and each file is created relative to this descriptor, so all of them
  // land in the same directory even if its path is renamed during the export. O_DIRECTORY makes a
  // path that isn't a directory fail here, before any file is made.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return Err(FileError{"open", folder.string(), errno});
  uint32_t written = 0;
  for (const dm::query::MeetingDocument& document : documents) {
    const std::string body = document.markdown({with_transcript, true, true});
    // Names found taken in this folder; each name is tried at most once.
    std::set<std::string, std::less<>> taken;
    // Taken names are found by trying them. If the first name exists, it joins the set,
    // export_file_name is asked again and passes over it, and the next candidate is tried.
    for (;;) {
      const std::string name = dm::markdown::export_file_name(document.meeting, document.notes,
                                                              [&](std::string_view n) { return taken.count(n) > 0; });
      // O_EXCL joins the test for an existing file and the creation into one step, so a file that
      // appears between two tries gives EEXIST and isn't overwritten.
      Fd file{::openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
      if (file.fd < 0 && errno == EEXIST) {
        taken.insert(name);
        continue;
      }
      if (file.fd < 0) return Err(FileError{"create", (folder / name).string(), errno});
      if (auto w = write_all(file.fd, body, (folder / name).string()); !w) return Err(std::move(w.error()));
      // Closed by hand because close can report a write error that came late, and the destructor
      // would drop that result.
      const int closed = ::close(file.fd);
      // Cleared before the result is looked at, so the destructor doesn't close the number a
      // second time, when another thread may already have it for a different file.
      file.fd = -1;
      if (closed != 0) return Err(FileError{"close", (folder / name).string(), errno});
      break;
    }
    if (written < std::numeric_limits<uint32_t>::max()) ++written;
  }
  return written;
}

}  // namespace dravo::app::meeting::projects
