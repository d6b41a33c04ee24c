// `regenerate_meeting_notes` asks the notes runner for a new pass over one stored
// meeting; `meeting_notes_model_status` says who would write notes now.
#include "app/commands/meeting_notes.h"

#include <array>

#include "app/base/neighbours.h"
#include "app/commands/bodies.h"
#include "app/commands/meeting_support.h"
#include "app/commands/setting_support.h"
#include "app/local_profile/local_profile.h"
#include "app/meeting/projects.h"
#include "app/meeting/rows.h"
#include "app/state/app_state.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/capture/capture.h"
#include "core/meeting/notes/job.h"
#include "core/pipeline_runner/reports/machine_facts.h"

namespace dravo::commands {
namespace {

namespace am = app::meeting;
namespace dm = dravo::meeting;
using dm::notes::NotesRefusal;

constexpr std::string_view kLog = "dravo_app::meeting";

// NotSettled leaves the switch with a break and shares the closing sentence, which also answers a
// kind that matches no case, so the function returns text on every path.
std::string_view refusal_sentence(const NotesRefusal& refusal) {
  switch (refusal.kind) {
    case NotesRefusal::Kind::AlreadyRunning: return "A notes pass is already running. Try again in a moment.";
    case NotesRefusal::Kind::CaptureInFlight: return "A recording is in progress. Try again in a moment.";
    case NotesRefusal::Kind::NotSettled: break;
    case NotesRefusal::Kind::NotStarted: return "Dravo could not start the notes writer. Try again in a moment.";
  }
  return "Dravo is still finishing a meeting. Try again in a moment.";
}

// The refusals are ordered, and the first that applies is the one told: a live meeting, then
// dictation, the id, the store, the row, an empty transcript, and last the runner's own refusal.
// ensure_notes_runner comes after all the plain checks, so a request refused by them never causes
// a runner to be made.
Outcome regenerate_meeting_notes(Context& ctx) {
  const std::string& id = ctx.args.get<std::string>("meetingId");
  const bool keep_items = ctx.args.get<bool>("keepItems");
  if (live_meeting_id(ctx)) return reject_with("A meeting is being recorded. Try again when it has stopped.");
  // Any non-zero value counts as a dictation in progress. It is read once, so a dictation that
  // begins after this line is not seen by this check.
  if (capture::DICTATION_ACTIVE.load(std::memory_order_acquire) != 0)
    return reject_with("A dictation is in progress. Try again in a moment.");
  // An id that fails this check gets the same sentence as a well-formed id without a row, and the
  // store is not opened for it.
  if (!known_meeting_id(id)) return reject_with(am::kMeetingGone);
  auto store = meetings(ctx);
  if (!store) return reject_with(store.error());
  auto row = (*store)->meeting(id);
  if (!row) return reject_with(am::store_error(row.error()));
  // Two layers: the outer result fails when the store cannot be read, the inner one is empty when
  // the read worked but no such meeting exists.
  if (!*row) return reject_with(am::kMeetingGone);
  auto lines = (*store)->utterances(id);
  if (!lines) return reject_with(am::store_error(lines.error()));
  if (lines->empty()) return reject_with("This meeting has no transcript to summarise.");
  auto runner = am::ensure_notes_runner(ctx.states);
  if (!runner) return reject_with(runner.error());

  // The lambda below holds its own copy of this pointer. It may be null, and then the meeting's
  // state alone decides.
  auto recovery = ctx.state<MeetingWipe>();
  // The runner gets a condition to apply to the state it passes in, instead of an answer worked
  // out from the row read above, which may have changed by then. Complete and Interrupted pass
  // unless a recovery is under way; a sealed meeting, for example, fails the condition and is
  // refused with the "still finishing" sentence.
  auto admitted = (*runner)->request_if(
      id, keep_items ? dm::NotesScope::SummaryOnly : dm::NotesScope::Full, [recovery](const dm::MeetingState& s) {
        const bool finished =
            s.kind == dm::MeetingState::Kind::Complete || s.kind == dm::MeetingState::Kind::Interrupted;
        return finished && !(recovery && recovery->recovering());
      });
  if (!admitted) {
    log::info(kLog, "notes regenerate refused", {{"meeting_id", id}, {"refused", admitted.error().to_string()}});
    return reject_with(refusal_sentence(admitted.error()));
  }
  // Null means the pass was admitted, not that the notes are written: the pass runs on its own
  // thread, and its outcome is found later in the meeting's row.
  return reply_null();
}

// The notes model of this machine's profile: the resolved one where start-up keeps the
// profile's environment (resolving it now when it is not yet), else the default's.
const llm::LocalModelSpec* profile_notes_model(const app::local_profile::ProfileEnv* env) {
  // The default stands until an environment replaces it, so profile is never null. The result can
  // be null, when the profile's notes id matches no local model.
  const config::MachineProfile* profile = &config::default_machine_profile();
  if (env) profile = app::local_profile::current_profile(*env).profile;
  return llm::find_local_model(profile->notes.id);
}

rt::Task<Outcome> meeting_notes_model_status(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  // keys is fetched only when there is a state, and the work below dereferences it under the same
  // condition. Changing one of the two tests without the other could dereference null.
  std::shared_ptr<config::KeyStore> keys = state ? command_key_store(ctx) : nullptr;
  auto profile = ctx.state<app::local_profile::ProfileEnv>();
  // The key ring, the profile, the memory and the model cache are asked on the blocking
  // pool; the settings are copied first, so no key-ring call holds the settings lock.
  auto facts = run_blocking(ctx.runtime, [state, keys, profile]() -> Outcome {
    const llm::LocalModelSpec* model = profile_notes_model(profile.get());
    NotesModelFacts f;
    // Without an app state the route keeps its initial value, NotesLocal, and the reply then
    // depends on memory and the model cache.
    if (state) f.route = app::current_live_notes_route(*state, *keys);
    f.ram_gb = pipeline_runner::machine_facts().ram_gb;
    f.notes_model = model;
    // The null test comes first because is_cached takes a reference.
    f.cached = model && llm::is_cached(*model);
    return notes_model_status_json(f);
  });
  co_return co_await std::move(facts);
}

// The regenerate command is a plain function and goes through on_task; the status command is
// already a coroutine and is listed directly.
constexpr std::array<Body, 2> kBodies{{
    {"regenerate_meeting_notes", nullptr, &on_task<regenerate_meeting_notes>, {}},
    {"meeting_notes_model_status", nullptr, &meeting_notes_model_status, {}},
}};

}  // namespace

// The route is judged before the machine: a remote route is reported even when memory is low or
// the model file is absent. Only a local route goes on to memory, then to the cache.
std::string notes_model_status_json(const NotesModelFacts& facts) {
  // Unknown memory does not count as too low. With a floor of 8, a total of 7 is too low and 8 is
  // enough.
  const bool memory_too_low = facts.ram_gb && *facts.ram_gb < kNotesMemoryFloorGb;
  // Low memory blanks both names whatever the route: with 4 GiB and an own server the reply has
  // empty names and still says remoteReady.
  const bool named = facts.notes_model && !memory_too_low;
  json::Writer w;
  w.begin_object();
  w.field("modelId", named ? facts.notes_model->id : std::string());
  w.field("displayName", named ? facts.notes_model->display_name : std::string());
  w.key("capability").begin_object();
  if (const auto* cloud = std::get_if<app::NotesCloud>(&facts.route)) {
    w.field("kind", "remoteReady");
    w.key("destination").begin_object();
    w.field("kind", "cloud");
    w.field("provider", config::word(cloud->provider));
    w.end_object();
  } else if (std::holds_alternative<app::NotesOwnServer>(facts.route)) {
    w.field("kind", "remoteReady");
    w.key("destination").begin_object().field("kind", "ownServer").end_object();
  } else if (const auto* missing = std::get_if<app::NotesUnavailable>(&facts.route)) {
    w.field("kind", "remoteUnavailable");
    w.field("reason", missing->missing_key ? "hosted_key_missing" : "own_server_context_unknown");
  } else if (memory_too_low) {
    w.field("kind", "memoryTooLow");
    // ram_gb surely holds a value here, since memory_too_low is false without one.
    w.field("totalGb", *facts.ram_gb);
  } else if (facts.notes_model && facts.cached) {
    w.field("kind", "ready");
  } else {
    w.field("kind", "modelMissing");
    // With no model in the profile the size is 0, which sets this case apart from a known model
    // that is yet to be downloaded.
    w.field("bytes", facts.notes_model ? facts.notes_model->download_bytes : uint64_t{0});
  }
  w.end_object();
  w.end_object();
  return w.text();
}

std::span<const Body> meeting_notes_bodies() { return kBodies; }

}  // namespace dravo::commands
