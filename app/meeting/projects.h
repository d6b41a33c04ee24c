// The application's side of filing meetings under projects, of a meeting's description
// and of its calendar invitation link: the rules' failures in the user's words, the
// project overview and documents, the export of a project into a folder (one file per
// meeting, never replacing a file), the description limits and the invitation view.
//
// The filing rules, the queries and the Markdown live in core/meeting; these functions
// call them and give their failures the user's sentences. Every function reads and
// writes only through the store it is given (each step its own store transaction) and
// keeps no state: safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/meeting/detail.h"
#include "core/base/atomic_file.h"
#include "core/meeting/filing/filing.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/query.h"

namespace dravo::json {
class Writer;
}

namespace dravo::app::meeting {

// The description as stored, or the sentence naming the limit it breaks: trimmed at
// both ends, at most 150 words (runs of non-white-space), then at most 1000 characters.
Result<std::string, std::string> kept_context(std::string_view text);

// {"text","changed","wordLimit","charLimit"}
void write_context(json::Writer& w, const MeetingContextView& view);
std::string context_json(const MeetingContextView& view);
// Replaces the description when `kept` differs from the stored one (its revision then
// rises by one, saturating), in one store write; then reads the notes row for the view.
dravo::meeting::MeetingResult<MeetingContextView> write_meeting_context(dravo::meeting::MeetingStore& store,
                                                                        std::string_view id, const std::string& kept);

// The invitation linked to a meeting, as the interface sees it.
struct InviteLink {
  std::string choice_id;  // "{provider}/{start ms}/{event id}"
  std::string title;      // the meeting's own title, else "Meeting"
  std::vector<std::string> names;
};
std::optional<InviteLink> invite_link(const dravo::meeting::MeetingRecord& meeting);
// {"choiceId","title","names"}; without a link {"choiceId":null,"title":null,"names":[]}.
std::string invite_json(const std::optional<InviteLink>& link);
// In one row update, only while the meeting still records: the title from the
// invitation (none without one or without a title), an empty description filled from
// the invitation's (revision + 1), the invitation stored (or removed). Answers whether
// it applied and the row after the update.
struct InviteWrite {
  bool applied = false;
  dravo::meeting::MeetingRecord meeting;
};
dravo::meeting::MeetingResult<InviteWrite> write_invite(dravo::meeting::MeetingStore& store, std::string_view id,
                                                        const std::optional<dravo::meeting::MeetingInvite>& invite);

}  // namespace dravo::app::meeting

namespace dravo::app::meeting::projects {

// One project of the overview.
struct ProjectRow {
  std::string name;
  uint32_t meetings = 0;
  uint32_t open_items = 0;
  bool operator==(const ProjectRow&) const = default;
};
// [{"name","meetings","openItems"}, ...]
std::string project_rows_json(const std::vector<ProjectRow>& rows);

// A filing failure in the user's words: an unknown meeting gives `missing_sentence`, a
// refused name its rule's sentence, any other store error the read sentence.
std::string filing_error_text(const dravo::meeting::filing::FilingError& error, std::string_view missing_sentence);

// The projects in overview order, their counts narrowed to 32 bits (saturating).
Result<std::vector<ProjectRow>, std::string> project_rows(dravo::meeting::MeetingStore& store);

// The documents of every meeting filed under `project` (same name ignoring case),
// newest first; a meeting gone between the listing and its read is skipped. "No
// meetings are in that project." when none is left.
Result<std::vector<dravo::meeting::query::MeetingDocument>, std::string> project_documents(
    dravo::meeting::MeetingStore& store, std::string_view project);

// The project a starting meeting is filed under: the draft when set; else the project
// earlier meetings of the invitation's calendar series were filed under (a read failure
// is logged and gives none); else none.
std::optional<std::string> start_project(dravo::meeting::MeetingStore& store, const std::optional<std::string>& draft,
                                         const std::optional<dravo::meeting::MeetingInvite>& invite);

// Writes one Markdown file per document (with filing and description, the transcript
// as asked) into `folder`, in order. Each file takes the meeting's export name (one
// component of at most 255 bytes) or, when that is taken, the first free "… (N).md";
// each is created exclusively inside the folder and never through a link, so no file
// is ever replaced. The first other failure ends the export; files already written
// stay. Answers the number of files written.
Result<uint32_t, FileError> write_project_folder(const std::filesystem::path& folder,
                                                 const std::vector<dravo::meeting::query::MeetingDocument>& documents,
                                                 bool with_transcript);

}  // namespace dravo::app::meeting::projects
