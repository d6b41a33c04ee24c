// The commands over whole stored meetings: the list, one meeting's detail, its
// invitation (read, and linked while it records), its deletion, and its Markdown for
// the clipboard or a file the user picks.
#include <sys/stat.h>

#include <array>
#include <chrono>

#include "app/commands/bodies.h"
#include "app/meeting/meeting_payloads.h"
#include "app/commands/meeting_support.h"
#include "app/meeting/detail.h"
#include "app/shell/file_dialogs.h"
#include "app/meeting/projects.h"
#include "app/meeting/rows.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/capture/capture.h"
#include "core/speaker/store.h"

namespace dravo::commands {
namespace {

namespace am = app::meeting;
namespace dm = dravo::meeting;
using pipeline_runner::CalendarPickResult;

constexpr std::string_view kLog = "dravo_app::meeting";
// Used twice while linking: when the id is not the live meeting, and when the store did not apply
// the write.
constexpr std::string_view kStopped = "This meeting has stopped, so it was not linked.";

// Shared with delete_meeting, whose reply is the list as it stands after the deletion.
Outcome list_rows(dm::MeetingStore& store) {
  auto rows = am::rows_from_store(store);
  if (!rows) return reject_with(rows.error());
  return rows_json(*rows);
}

Outcome list_meetings(Context& ctx) {
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  return list_rows(**store);
}

// The id is checked before the store is opened, so a malformed one never reaches it. The same
// order holds in the other commands here that take an id.
Outcome meeting_detail(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  // Without the saved voices the detail is still built, with no voiceprint counts.
  am::SharedSpeakerStore voices;
  // Two things can leave voices null: no meeting state, or a speaker store that does not open.
  // Neither is reported as an error.
  if (auto state = ctx.state<am::MeetingState>()) {
    if (auto opened = state->speaker_store()) voices = std::move(*opened);
  }
  auto detail = am::detail_from_store(**store, id, voices.get());
  if (!detail) return reject_with(detail.error());
  return detail_json(*detail);
}

// The row comes back in two layers: an error means the store could not be read, and an empty value
// means it has no such meeting. For the empty case missing_meeting picks the message, since a live
// meeting may not have its row yet.
Outcome meeting_invite(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  auto row = (*store)->meeting(id);
  if (!row) return reject_with(am::store_error(row.error()));
  if (!*row) return reject_with(missing_meeting(ctx, id));
  return am::invite_json(am::invite_link(**row));
}

// An empty choice clears the link, and a given one must still be linkable at this moment. The
// choice is settled before the live check, so a bad choice on a stopped meeting gets the message
// about the choice.
Outcome link_invite(Context& ctx, const std::string& id, const std::optional<std::string>& choice) {
  std::optional<dm::MeetingInvite> invite;
  if (choice) {
    auto calendar = ctx.state<MeetingCalendar>();
    // With no calendar registered, invite stays empty and the choice is refused; without that test
    // an unknown choice would go on as a request to clear the link.
    if (calendar) invite = calendar->linkable(*choice, unix_ms_now());
    if (!invite) return reject_with("That meeting can't be linked now.");
  }
  if (live_meeting_id(ctx) != id) return reject_with(kStopped);
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  // The live check and this write are separate steps, and the meeting can stop between them. The
  // write reports in applied whether it took effect, and if not the answer is the same as for a
  // meeting that had already stopped.
  auto written = am::write_invite(**store, id, invite);
  if (!written && written.error().kind() == dm::MeetingStoreError::Kind::NoMeeting)
    return reject_with(missing_meeting(ctx, id));
  if (!written) return reject_with(am::store_error(written.error()));
  if (!written->applied) return reject_with(kStopped);
  return am::invite_json(am::invite_link(written->meeting));
}

// Keeps the outcome in a variable instead of returning early, so that a malformed id is recorded
// as a refused pick too.
Outcome link_meeting_invite(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  const auto& choice = ctx.args.get<std::optional<std::string>>("choiceId");
  Outcome out = known_meeting_id(id) ? link_invite(ctx, id, choice) : reject_with(am::kMeetingGone);
  // Failure is tested first because a refused call can carry a choice as well, and would otherwise
  // be recorded as linked.
  record_link_pick(ctx, !out     ? CalendarPickResult::Refused
                        : choice ? CalendarPickResult::Linked
                                 : CalendarPickResult::Cleared);
  return out;
}

Outcome delete_meeting(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  // The live meeting stays live until its end-of-meeting work is done, which writes to
  // it after its captures have stopped; a capture running means some meeting may still
  // be at work on an unfinished row.
  constexpr std::string_view kStopFirst = "Stop this meeting before deleting it.";
  if (live_meeting_id(ctx) == id) return reject_with(kStopFirst);
  // A finished meeting can be deleted while another one records; the row's state is read only when
  // a capture is running, and Recording or Sealed refuses.
  if (capture::MEETING_ACTIVE.load(std::memory_order_acquire) != 0) {
    auto row = (*store)->meeting(id);
    if (!row) return reject_with(am::store_error(row.error()));
    if (*row && ((*row)->state.kind == dm::MeetingState::Kind::Recording ||
                 (*row)->state.kind == dm::MeetingState::Kind::Sealed))
      return reject_with(kStopFirst);
  }
  if (auto deleted = (*store)->delete_meeting(id); !deleted)
    return reject_with("Could not delete this meeting: " + deleted.error().to_string());
  return list_rows(**store);
}

// Both the copy and the export get their text here, so the two cannot differ for the same meeting
// and flag. The result also holds the file name to propose.
Result<am::MeetingMarkdownFile, std::string> markdown_of(Context& ctx, const std::string& id, bool with_transcript) {
  if (!known_meeting_id(id)) return Err(std::string(am::kMeetingGone));
  auto state = ctx.state<am::MeetingState>();
  if (!state) return Err(std::string(am::kMeetingsUnavailable));
  return am::meeting_markdown_file(*state, id, with_transcript);
}

Outcome copy_meeting_markdown(Context& ctx) {
  auto text = markdown_of(ctx, ctx.args.get<std::string>("meetingId"), ctx.args.get<bool>("withTranscript"));
  if (!text) return reject_with(text.error());
  return reply_text_value(text->text);
}

// A chosen file keeps its permission bits when it is replaced; a new one is 0644.
mode_t mode_for(const std::filesystem::path& path) {
  struct stat st {};
  // The mask keeps the permission, set-id and sticky bits and drops the file type: 0100640 becomes
  // 0640. A path that cannot be read by stat, or is not a regular file, falls through to the
  // default.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0644;
}

// The text is made before the dialog is looked up or shown, so a missing meeting is refused
// without asking the user for a place.
rt::Task<Outcome> export_meeting_markdown(Context& ctx) {
  const std::string id = ctx.args.get<std::string>("meetingId");
  const bool with_transcript = ctx.args.get<bool>("withTranscript");
  auto text = markdown_of(ctx, id, with_transcript);
  if (!text) co_return reject_with(text.error());
  auto dialog = ctx.state<shell::SaveDialog>();
  if (!dialog) co_return not_available(ctx.command);
  // Waiting for the user and writing the file both block, so they run apart from the task. The
  // lambda owns what it uses: a copy of the dialog pointer and the id, and the text moved in.
  auto saved = run_blocking(ctx.runtime, [dialog, id, file = std::move(*text)]() -> Outcome {
    const std::string& text = file.text;
    auto answer = dialog->ask({file.file_name, "Markdown", "md"});
    // Three answers are possible: an error, an empty value when the user cancels, and a path.
    if (!answer) return reject_with("That location could not be used: " + answer.error());
    if (!*answer) return reply_null();
    const std::filesystem::path path = **answer;
    // Written beside the chosen file and renamed over it: a failed write leaves what
    // was there whole.
    if (auto written = write_file_atomic(path, text, mode_for(path)); !written)
      return reject_with("Could not save the file: " + written.error().os_message());
    log::info(kLog, "meeting transcript exported", {{"meeting_id", id}, {"path", path.string()}});
    return reply_text_value(path.string());
  });
  Outcome out = co_await std::move(saved);
  // A cancel is a successful outcome too, so the body is compared as well. A saved path is a
  // quoted JSON string, so even a file called null could not be taken for a cancel.
  if (out && *out != "null") record_feature(ctx, pipeline_runner::UsageFeature::MeetingExport);
  co_return out;
}

// Plain functions are wrapped by on_task, while the export is already a task and is listed as it
// is. The size is written out: one entry too many does not compile, but one too few leaves an
// empty entry at the end, so change the number along with the list.
constexpr std::array<Body, 7> kBodies{{
    {"list_meetings", nullptr, &on_task<list_meetings>, {}},
    {"meeting_detail", nullptr, &on_task<meeting_detail>, {}},
    {"meeting_invite", nullptr, &on_task<meeting_invite>, {}},
    {"link_meeting_invite", nullptr, &on_task<link_meeting_invite>, {}},
    {"delete_meeting", nullptr, &on_task<delete_meeting>, {}},
    {"copy_meeting_markdown", nullptr, &on_task<copy_meeting_markdown>, {}},
    {"export_meeting_markdown", nullptr, &export_meeting_markdown, {}},
}};

}  // namespace

// The span points at a table that lives as long as the program, so callers may keep it.
std::span<const Body> meeting_record_bodies() { return kBodies; }

}  // namespace dravo::commands
