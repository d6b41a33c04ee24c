/*
 * Decides where a meeting's notes are written and turns that decision into something the runner
 * can run. The own-server, cloud and unavailable routes return before the machine checks, so those
 * checks apply to the local runtime alone. The local route then passes through total memory,
 * model, free memory and session checks in that order, and the first to fail decides the answer. A
 * failure with a sentence becomes a pass that reports it, while two local refusals are bare codes.
 */
#include "app/meeting/ended_pass.h"

#include "app/meeting/ended.h"
#include "core/calendar/context.h"
#include "core/meeting/notes/validate.h"
#include "core/meeting/store/invite.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;
namespace notes = dravo::meeting::notes;

namespace {

notes::PlannedPass failed(std::string sentence, std::string_view reason, uint8_t backend) {
  return std::unique_ptr<notes::NotesPassRun>(std::make_unique<FailedNotesPass>(std::move(sentence), reason, backend));
}

notes::PlannedPass built(const NotesFactoryEnv& env, const dm::MeetingRecord& row,
                         std::unique_ptr<notes::MeetingLlm> client) {
  return std::unique_ptr<notes::NotesPassRun>(build_notes_pass(env, row, std::move(client)));
}

// PlannedPass carries a refusal as a plain number in place of a pass.
constexpr uint8_t kRefuseModelMissing = 0;
constexpr uint8_t kRefuseMemory = 1;

}  // namespace

std::unique_ptr<notes::NotesPass> build_notes_pass(const NotesFactoryEnv& env, const dm::MeetingRecord& row,
                                                   std::unique_ptr<notes::MeetingLlm> client) {
  auto pass = std::make_unique<notes::NotesPass>(std::move(client), notes::default_checks());
  pass->meeting_context = row.context.text;
  if (row.invite) {
    std::optional<std::string_view> title;
    if (row.invite->title) title = *row.invite->title;
    pass->calendar_invite = calendar::context::invite_text(title, dm::names(*row.invite));
  }
  // Set for a SummaryOnly row and false for every other scope.
  pass->keep_items = row.notes_scope == dm::NotesScope::SummaryOnly;
  // The callback copies the hook and the id because the pass outlives this call, while env and row
  // are borrowed.
  if (env.progress)
    pass->progress = [progress = env.progress, id = row.id](uint32_t done, uint32_t total) {
      progress(id, done, total);
    };
  return pass;
}

notes::PlannedPass plan_notes_pass(const NotesFactoryEnv& env, const dm::MeetingRecord& row) {
  LiveNotesRoute route = env.route ? env.route() : LiveNotesRoute{NotesLocal{}};
  if (auto* own = std::get_if<NotesOwnServer>(&route)) {
    if (!env.own_server_client)
      return failed("Transcription is not available this session.", "disabled_for_session", 2);
    return built(env, row, env.own_server_client(*own));
  }
  if (auto* cloud = std::get_if<NotesCloud>(&route)) {
    if (!env.cloud_client) return failed("Transcription is not available this session.", "disabled_for_session", 1);
    return built(env, row, env.cloud_client(*cloud));
  }
  if (auto* none = std::get_if<NotesUnavailable>(&route)) {
    if (none->missing_key)
      return failed("no key is stored for the Cloud cleanup provider, so meeting notes cannot be sent to it",
                    "hosted_key_missing", 1);
    return failed("the own server has no context size, so meeting notes cannot plan against it",
                  "own_server_context_unknown", 2);
  }
  // Unknown memory passes. A 7 GB machine is refused for memory even when its model is missing
  // too, because this check comes first.
  if (auto ram = env.machine_ram_gb ? env.machine_ram_gb() : std::nullopt; ram && *ram < kNotesMinRamGb)
    return kRefuseMemory;
  if (!env.local_model_ready || !env.local_model_ready()) return kRefuseModelMissing;
  // The shift counts whole 512 MiB units, rounding down: 4,831,838,208 bytes give 9 and pass, one
  // byte less gives 8 and is refused.
  if (auto available = env.available_bytes ? env.available_bytes() : std::nullopt;
      available && (*available >> 29) < kNotesMinAvailableUnits)
    return kRefuseMemory;
  if (!env.dictation_available || !env.local_client)
    return failed("Transcription is not available this session.", "disabled_for_session", 0);
  auto client = env.local_client();
  if (!client) {
    PlanningFailure why = planning_failure(client.error());
    return failed(std::move(why.sentence), why.reason, 0);
  }
  return built(env, row, std::move(*client));
}

}  // namespace dravo::app::meeting
