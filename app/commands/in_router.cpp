// The commands carried out inside the router: quit, the included downloads, the
// scheduled recording, the snippet and vocabulary edits, the assistants' access and
// transcripts switches and connection facts, a stored dictation's texts, the two
// permission commands, and the meeting start and stop (meeting_control_commands.cpp).
#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>

#include "app/base/neighbours.h"
#include "app/commands/args.h"
#include "app/commands/bodies.h"
#include "app/commands/body_support.h"
#include "app/commands/meeting_control_commands.h"
#include "app/commands/word_entries.h"
#include "app/hotkey/hotkey_state.h"
#include "app/settings/settings_view.h"
#include "app/settings/words.h"
#include "app/state/app_state.h"
#include "asr/included_downloads.h"
#include "core/base/log.h"
#include "core/normalize/snippets.h"
#include "core/normalize/vocabulary.h"

namespace dravo::commands {
namespace {

// The log target for assistant warnings; the router tests check it by name.
constexpr std::string_view kAssistantLog = "dravo_app::assistant";

Outcome quit_dravo(Context& ctx) {
  // The quit path shows its question on a dialog that answers later, so the reply
  // goes out before the user has chosen.
  CommandHost& host = ctx.host;
  // Only the host is captured, by reference, so the posted call does not touch this request's
  // Context when it runs. The host has to outlive that call.
  host.run_on_main([&host] { host.quit_with_confirm(); });
  return reply_null();
}

Outcome start_included_downloads(Context& ctx) {
  // From the removal of all data on, nothing may refill the model caches.
  if (auto state = ctx.state<app::AppState>(); state && state->removing_data()) return reply_null();
  // Also reached when no AppState is registered, since the check above only stops a known removal.
  // The reply is null on either path, so the caller cannot tell whether anything was woken.
  wake_included_downloads(ctx);
  return reply_null();
}

Outcome cancel_scheduled_recording(Context& ctx) {
  // With no schedule registered there is nothing to cancel, and the reply is the same null.
  if (auto recordings = ctx.state<ScheduledRecordings>()) recordings->cancel_scheduled_recording();
  return reply_null();
}

// `originalTrigger` finds the entry to replace, so the trigger itself can be edited in the same
// call. Everything else is shared with the vocabulary through put_word_entry, which is told the
// upsert function, the config list and the log text to use.
Outcome update_snippet(Context& ctx) {
  return put_word_entry(
      ctx, ctx.args.get<std::string>("originalTrigger"),
      config::SnippetEntry{ctx.args.get<std::string>("trigger"), ctx.args.get<std::string>("expansion")},
      &app::settings::upsert_snippet, &config::AppConfig::snippets, "snippet updated");
}

// The vocabulary twin of update_snippet: `originalSpoken` finds the entry, and `spoken` and
// `written` replace it.
Outcome update_vocabulary_entry(Context& ctx) {
  return put_word_entry(
      ctx, ctx.args.get<std::string>("originalSpoken"),
      config::VocabularyEntry{ctx.args.get<std::string>("spoken"), ctx.args.get<std::string>("written")},
      &app::settings::upsert_vocabulary, &config::AppConfig::vocabulary, "vocabulary entry updated");
}

Outcome set_meeting_assistant_transcripts(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  const bool enabled = ctx.args.get<bool>("enabled");
  {
    // The guard covers reading, changing and committing, so no other writer can slip in between.
    // It also refuses here when the settings may not be written, for example over a newer build's
    // file. The inner block ends its life before the view is built from the same state.
    auto guard = state->config_for_write();
    if (!guard) return reject_with(guard.error());
    // The change is made on a copy, so leaving before the commit keeps the current config as it
    // was.
    config::AppConfig copy = guard->current();
    copy.meeting_assistant_transcripts = enabled;
    if (auto saved = guard->commit(std::move(copy)); !saved) return reject_with(saved.error());
  }
  return settings_view_reply(ctx, *state);
}

Outcome get_diagnostics_history_entry(Context& ctx) {
  // Read before the push-to-talk check, so a call without `traceId` gets the argument error even
  // when there is no history at all.
  const std::string& trace_id = ctx.args.get<std::string>("traceId");
  auto hotkeys = ctx.state<app::hotkey::HotkeyState>();
  if (!hotkeys || !hotkeys->history) {
    return reject_with(
        "push-to-talk is not available this session (hotkey initialisation failed at startup); history is "
        "unavailable");
  }
  auto entry = hotkeys->history->by_id(trace_id);
  // The lookup has two layers: the outer one fails when the store could not answer, the inner one
  // is empty when the store answered but holds no such entry.
  if (!entry) return reject_with(entry.error().to_string());
  if (!*entry) return reject_with("no history entry found for trace_id " + log::quote_debug(trace_id));
  json::Writer w;
  w.begin_object();
  // A text that retention has cleared is written as null, while both keys stay in the reply.
  w.field("rawText", (*entry)->raw_text);
  w.field("cleanedText", (*entry)->cleaned_text);
  w.end_object();
  return w.text();
}

rt::Task<Outcome> set_meeting_assistant_access(Context& ctx) {
  const auto access = ctx.args.get<config::MeetingAssistantAccess>("access");
  // Refused before anything is saved or applied, so asking for it leaves both the file and the
  // connection alone.
  if (access == config::MeetingAssistantAccess::ReadWrite)
    co_return reject_with("Read and write is not available yet.");
  auto state = ctx.state<app::AppState>();
  // The save runs as blocking work. It captures the state and the access by value, so it needs
  // nothing from the Context while it runs.
  auto save = run_blocking(ctx.runtime, [state, access]() -> Outcome {
    auto guard = state->config_for_write();
    if (!guard) return reject_with(guard.error());
    config::AppConfig copy = guard->current();
    copy.meeting_assistant_access = access;
    if (auto done = guard->commit(std::move(copy)); !done) return reject_with(done.error());
    return reply_null();
  });
  Outcome saved = co_await std::move(save);
  // A failed save ends the command here, so the connection is not switched to an access that the
  // settings do not hold.
  if (!saved) co_return saved;
  if (auto connection = ctx.state<AssistantConnection>()) {
    auto apply = run_blocking(ctx.runtime, [connection, access]() -> Outcome {
      // The setting is already saved by now, so a connection that will not open is only logged.
      // The command still succeeds and the view shows the new access.
      if (auto opened = connection->apply(access); !opened)
        log::warn(kAssistantLog, "assistant connection not opened", {{"error", opened.error()}});
      return reply_null();
    });
    (void)co_await std::move(apply);
  }
  // Comes after the save and the apply, so the refresh is asked for once both have finished.
  if (auto attention = ctx.state<AttentionRefresh>()) attention->publish_soon();
  co_return settings_view_reply(ctx, *state);
}

// Before assistant access exists in this run the facts are those of a service never opened.
Outcome assistant_connections(Context& ctx) {
  if (auto connection = ctx.state<AssistantConnection>()) return connection->connections_json();
  return std::string(R"({"listener":{"state":"off"},"rows":[]})");
}

// A reachable notification server counts as authorised here, so the request has
// nothing to ask; the reply is the fresh snapshot.
rt::Task<Outcome> request_notification_permission(Context& ctx) {
  auto snapshot = permission_snapshot(ctx);
  co_return co_await std::move(snapshot);
}

// Without a registered guidance source the caller gets an error saying that the command is not
// available in this build yet, not an empty snapshot.
rt::Task<Outcome> get_permission_guidance_snapshot(Context& ctx) {
  auto snapshot = permission_snapshot(ctx);
  co_return co_await std::move(snapshot);
}

// Listed for bodies that need the app state: the two meeting assistant setters dereference it
// without a null check. start_included_downloads copes with a missing state and is listed without
// it.
constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};

// Each row gives the command name, a plain body, a task body and the states it needs. Exactly one
// of the two bodies is set and the other is nullptr. Keep the array size equal to the number of
// rows: with a larger size the remaining rows would be silently empty.
constexpr std::array<Body, 15> kBodies{{
    {"quit_dravo", &quit_dravo, nullptr, {}},
    {"start_included_downloads", &start_included_downloads, nullptr, {}},
    {"cancel_scheduled_recording", &cancel_scheduled_recording, nullptr, {}},
    {"update_snippet", &update_snippet, nullptr, kAppState},
    {"update_vocabulary_entry", &update_vocabulary_entry, nullptr, kAppState},
    {"set_meeting_assistant_transcripts", &set_meeting_assistant_transcripts, nullptr, kAppState},
    {"get_diagnostics_history_entry", &get_diagnostics_history_entry, nullptr, {}},
    {"set_meeting_assistant_access", nullptr, &set_meeting_assistant_access, kAppState},
    {"assistant_connections", &assistant_connections, nullptr, {}},
    {"request_notification_permission", nullptr, &request_notification_permission, {}},
    {"get_permission_guidance_snapshot", nullptr, &get_permission_guidance_snapshot, {}},
    {"start_meeting", &start_meeting, nullptr, {}},
    {"stop_meeting", &stop_meeting, nullptr, {}},
    {"pause_meeting", &pause_meeting, nullptr, {}},
    {"resume_meeting", &resume_meeting, nullptr, {}},
}};

}  // namespace

// The span points at a constant with static lifetime, so callers may keep it.
std::span<const Body> in_router_bodies() { return kBodies; }

}  // namespace dravo::commands
