// The project, tag and description commands, the two project exports and the preview
// of the notes prompt. A null meeting id means the drafts kept for the next meeting.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/bodies.h"
#include "app/commands/meeting_support.h"
#include "app/meeting/projects.h"
#include "app/meeting/rows.h"
#include "app/shell/file_dialogs.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/llm/meeting_prompts.h"
#include "core/meeting/export/export.h"

namespace dravo::commands {
namespace {

namespace am = app::meeting;
namespace dm = dravo::meeting;
using pipeline_runner::UsageFeature;

constexpr std::string_view kLog = "dravo_app::meeting";

// An absent text becomes JSON null, while an empty string that is present stays a string.
Outcome text_or_null(const std::optional<std::string>& text) { return text ? reply_text_value(*text) : reply_null(); }

Outcome meeting_projects(Context& ctx) {
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  auto rows = am::projects::project_rows(**store);
  if (!rows) return reject_with(rows.error());
  return am::projects::project_rows_json(*rows);
}

// The draft path returns before the store is opened, so the draft can be read even when the store
// cannot.
Outcome get_meeting_project(Context& ctx) {
  const auto& id = ctx.args.get<std::optional<std::string>>("meetingId");
  if (!id) {
    auto state = ctx.state<am::MeetingState>();
    if (!state) return reject_with(am::kMeetingsUnavailable);
    return text_or_null(state->project_draft());
  }
  if (!known_meeting_id(*id)) return reject_with(am::kMeetingGone);
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  auto row = (*store)->meeting(*id);
  if (!row) return reject_with(am::store_error(row.error()));
  // The row can be absent although the id is well formed; missing_meeting then words the refusal
  // for that id, where a malformed id gets the fixed sentence.
  if (!*row) return reject_with(missing_meeting(ctx, *id));
  return text_or_null((*row)->filing.project);
}

// Both branches end with the name as it was settled, which may be spelled differently from what
// was typed, and the reply carries that name so that the caller shows what is really kept.
Outcome set_meeting_project(Context& ctx) {
  const auto& id = ctx.args.get<std::optional<std::string>>("meetingId");
  // A null project and an empty one are the same request from here on.
  const std::string typed = ctx.args.get<std::optional<std::string>>("project").value_or("");
  if (id && !known_meeting_id(*id)) return reject_with(am::kMeetingGone);
  // The store is opened for the draft too: its name takes a stored meeting's spelling.
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  std::optional<std::string> stored;
  if (id) {
    auto filed = dm::filing::file_project(**store, *id, typed);
    if (!filed) return reject_with(am::projects::filing_error_text(filed.error(), missing_meeting(ctx, *id)));
    stored = std::move(*filed);
  } else {
    // The name is settled against the store before the draft is touched, so a refused name leaves
    // the old draft in place.
    auto settled = dm::filing::settle_project_name(**store, typed, std::nullopt);
    if (!settled) return reject_with(am::projects::filing_error_text(settled.error(), am::kMeetingGone));
    auto state = ctx.state<am::MeetingState>();
    if (!state) return reject_with(am::kMeetingsUnavailable);
    if (auto kept = state->set_project_draft(*settled); !kept) return reject_with(kept.error());
    // The move comes last because the draft above is written from the same value.
    stored = std::move(*settled);
  }
  // Reached only after a successful write. With no name stored, nothing is counted and the reply
  // is null.
  if (stored) record_feature(ctx, UsageFeature::ProjectSet);
  return text_or_null(stored);
}

Outcome set_meeting_tags(Context& ctx) {
  const auto& id = ctx.args.get<std::string>("meetingId");
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  auto tags = dm::filing::file_tags(**store, id, ctx.args.get<std::vector<std::string>>("tags"));
  if (!tags) return reject_with(am::projects::filing_error_text(tags.error(), missing_meeting(ctx, id)));
  // The reply is the list file_tags returned, not the one sent, so the caller must take its tags
  // from here.
  return json::to_string(*tags);
}

Outcome get_meeting_context(Context& ctx) {
  const auto& id = ctx.args.get<std::optional<std::string>>("meetingId");
  if (!id) {
    auto state = ctx.state<am::MeetingState>();
    if (!state) return reject_with(am::kMeetingsUnavailable);
    // A draft has no row or notes behind it, so the view's other fields keep their initial values.
    am::MeetingContextView draft;
    draft.text = state->context_draft();
    return am::context_json(draft);
  }
  if (!known_meeting_id(*id)) return reject_with(am::kMeetingGone);
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  auto row = (*store)->meeting(*id);
  if (!row) return reject_with(am::store_error(row.error()));
  if (!*row) return reject_with(missing_meeting(ctx, *id));
  // The view is built from the row and the notes, which are read separately; a failure of either
  // refuses the whole reply, so no partly filled view is sent.
  auto notes = (*store)->notes(*id);
  if (!notes) return reject_with(am::store_error(notes.error()));
  return am::context_json(am::MeetingContextView::of(**row, *notes));
}

Outcome set_meeting_context(Context& ctx) {
  const auto& id = ctx.args.get<std::optional<std::string>>("meetingId");
  // The text is checked before the draft and the stored meeting part ways, so both follow the same
  // rules and a refused text changes nothing. From here on kept is used, never the raw argument.
  auto kept = am::kept_context(ctx.args.get<std::string>("text"));
  if (!kept) return reject_with(kept.error());
  am::MeetingContextView view;
  if (!id) {
    auto state = ctx.state<am::MeetingState>();
    if (!state) return reject_with(am::kMeetingsUnavailable);
    if (auto saved = state->set_context_draft(*kept); !saved) return reject_with(saved.error());
    view.text = *kept;
  } else {
    if (!known_meeting_id(*id)) return reject_with(am::kMeetingGone);
    auto store = meetings(ctx);
    if (!store) return reject_with(store.error());
    auto written = am::write_meeting_context(**store, *id, *kept);
    // A meeting that does not exist is reported by the write itself, so there is no separate
    // lookup first. This kind must be tested before the general error below, which would otherwise
    // answer for it with the store's wording.
    if (!written && written.error().kind() == dm::MeetingStoreError::Kind::NoMeeting)
      return reject_with(missing_meeting(ctx, *id));
    if (!written) return reject_with(am::store_error(written.error()));
    // For a stored meeting the view comes back from the write; for a draft it holds just the text.
    view = std::move(*written);
  }
  // Clearing the description is a valid save but is not counted as a use of the feature.
  if (!kept->empty()) record_feature(ctx, UsageFeature::MeetingDescription);
  return am::context_json(view);
}

// The document is returned as text and nothing is written to disk here.
Outcome copy_project_markdown(Context& ctx) {
  const auto& project = ctx.args.get<std::string>("project");
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  auto documents = am::projects::project_documents(**store, project);
  if (!documents) return reject_with(documents.error());
  return reply_text_value(
      dm::markdown::render_project_bundle(project, *documents, ctx.args.get<bool>("withTranscript")));
}

rt::Task<Outcome> export_project_folder(Context& ctx) {
  // The name and the flag are copied, since the work on the blocking pool uses them on another
  // thread.
  const std::string project = ctx.args.get<std::string>("project");
  const bool with_transcript = ctx.args.get<bool>("withTranscript");
  auto store = meetings(ctx);
  if (!store) co_return reject_with(store.error());
  // The documents are gathered before the dialog opens, so a project that cannot be read is
  // refused without asking for a folder. What is saved is the state at this moment, even if a
  // meeting changes while the dialog is open.
  auto documents = am::projects::project_documents(**store, project);
  if (!documents) co_return reject_with(documents.error());
  auto dialog = ctx.state<shell::FolderDialog>();
  if (!dialog) co_return not_available(ctx.command);
  // The dialog and the writes block: both wait on the blocking pool.
  auto work =
      run_blocking(ctx.runtime, [dialog, project, with_transcript, documents = std::move(*documents)]() -> Outcome {
        auto answer = dialog->ask("Choose a folder for " + project);
        // Three answers are told apart: an error is a refusal, no folder is a plain null reply
        // with nothing written, and a folder goes on to the export.
        if (!answer) return reject_with("That location could not be used: " + answer.error());
        if (!*answer) return reply_null();
        const std::filesystem::path folder = **answer;
        auto files = am::projects::write_project_folder(folder, documents, with_transcript);
        if (!files) return reject_with("Could not save the files: " + files.error().os_message());
        log::info(kLog, "project exported", {{"files", uint64_t{*files}}});
        json::Writer w;
        w.begin_object();
        // A path can hold bytes that are not valid UTF-8, which JSON text cannot carry. The
        // replaced form goes into the reply alone; the files were written through the original
        // path.
        w.field("folder", unicode::from_utf8_lossy(folder.string()));
        w.field("files", *files);
        w.end_object();
        return w.text();
      });
  co_return co_await std::move(work);
}

// The notes prompt of today's version over a fixed three-line sample.
Outcome get_meeting_prompt_preview(Context&) {
  // Only the lines are filled in, so the preview reads no stored meeting and gives the same text
  // at each call.
  llm::MeetingPromptInput input;
  input.lines = {"Me: Right, shall we start with the release?",
                 "Speaker 1: The build went up last night, so the notes are the only thing left.",
                 "Me: Then I'll write the release note tomorrow morning."};
  const auto prompt = llm::render(llm::MeetingPromptVersion::SummaryV4, input);
  json::Writer w;
  w.begin_object();
  // The version is taken from the rendered prompt, so it cannot disagree with the text beside it.
  // A new prompt version must be chosen by hand in the render call above.
  w.field("promptVersion", prompt.version);
  w.field("system", prompt.system);
  w.field("user", prompt.user);
  w.end_object();
  return w.text();
}

// The array's size is written out: a missing row would leave an empty Body at the end without a
// compile error, so change the number with the list. The folder export is a coroutine already and
// is listed without on_task; the preview is a plain function in the second slot.
constexpr std::array<Body, 9> kBodies{{
    {"meeting_projects", nullptr, &on_task<meeting_projects>, {}},
    {"get_meeting_project", nullptr, &on_task<get_meeting_project>, {}},
    {"set_meeting_project", nullptr, &on_task<set_meeting_project>, {}},
    {"set_meeting_tags", nullptr, &on_task<set_meeting_tags>, {}},
    {"get_meeting_context", nullptr, &on_task<get_meeting_context>, {}},
    {"set_meeting_context", nullptr, &on_task<set_meeting_context>, {}},
    {"copy_project_markdown", nullptr, &on_task<copy_project_markdown>, {}},
    {"export_project_folder", nullptr, &export_project_folder, {}},
    {"get_meeting_prompt_preview", &get_meeting_prompt_preview, nullptr, {}},
}};

}  // namespace

// The span points into a constant array with static storage, so it stays valid for the whole run.
std::span<const Body> meeting_project_bodies() { return kBodies; }

}  // namespace dravo::commands
