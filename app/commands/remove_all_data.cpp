// `remove_all_data`: refuses while a meeting or dictation runs, stops every part that
// could write new data, removes the data, models, secrets, autostart entry and logs,
// answers what was freed and what stayed, and quits 600 ms later.
#include <array>

#include "app/base/neighbours.h"
#include "app/commands/bodies.h"
#include "app/hotkey/hotkey_state.h"
#include "app/lifecycle/quit.h"
#include "app/settings/remove_all_data.h"
#include "app/shell/autostart.h"
#include "app/state/app_state.h"
#include "asr/included_downloads.h"
#include "core/asr/lifecycle.h"
#include "core/base/log.h"
#include "core/capture/capture.h"
#include "core/config/key_store.h"

namespace dravo::commands {
namespace {

constexpr std::string_view kTarget = "dravo_app::settings";

std::optional<std::string_view> refusal(Context& ctx) {
  if (capture::MEETING_ACTIVE.load(std::memory_order_acquire) != 0) return "Stop the meeting first.";
  if (auto meetings = ctx.state<MeetingWipe>(); meetings && meetings->recovering())
    return "Dravo is finishing a meeting.";
  auto push_to_talk = ctx.state<app::hotkey::HotkeyState>();
  const bool dictating = capture::DICTATION_ACTIVE.load(std::memory_order_acquire) != 0 ||
                         (push_to_talk && push_to_talk->coordinator &&
                          push_to_talk->coordinator->state() != dravo::hotkey::CoordinatorState::Idle);
  if (dictating) return "Finish the dictation first.";
  return std::nullopt;
}

// Everything that writes into the folders about to go stops first.
void stop_writers(Context& ctx) {
  // The assistants' tool calls read the meeting store: they stop before it closes.
  if (auto assistants = ctx.state<AssistantWipe>()) assistants->stop_for_wipe();
  if (auto meetings = ctx.state<MeetingWipe>()) meetings->stop_for_wipe();
  if (auto push_to_talk = ctx.state<app::hotkey::HotkeyState>()) {
    push_to_talk->remove_all_data->store(true, std::memory_order_release);
    push_to_talk->shutdown_local_cleanup();
    if (push_to_talk->asr) {
      auto held = push_to_talk->asr->lock_state();
      (void)asr::unload_locked(*held, asr::UnloadReason::Released);
    }
  }
  // A download running now, or started before the quit, would refill the caches.
  if (auto runner = ctx.state<IncludedDownloadsRunner>(); runner && runner->state) runner->state->stop();
  if (auto calendar = ctx.state<CalendarWipe>()) calendar->stop_for_wipe();
}

std::shared_ptr<config::KeyStore> key_store(Context& ctx) {
  if (auto keys = ctx.state<config::KeyStore>()) return keys;
  if (auto push_to_talk = ctx.state<app::hotkey::HotkeyState>(); push_to_talk && push_to_talk->keys)
    return push_to_talk->keys;
  return config::default_key_store();
}

std::string outcome_json(const app::settings::RemovalOutcome& out) {
  json::Writer w;
  w.begin_object();
  w.field("freedBytes", out.freed_bytes);
  w.field("notRemoved", out.not_removed);
  w.end_object();
  return w.text();
}

rt::Task<Outcome> remove_all_data(Context& ctx) {
  if (auto refused = refusal(ctx)) co_return reject_with(*refused);
  auto state = ctx.state<app::AppState>();
  auto keys = key_store(ctx);
  auto files = ctx.state<app::settings::WipeFileSystem>();
  auto speech = ctx.state<app::settings::SpeechModelCache>();
  auto local = ctx.state<app::settings::LocalModelCache>();
  std::shared_ptr<shell::LaunchAtLogin> entry = ctx.state<shell::LaunchAtLogin>();
  if (!entry) entry = std::make_shared<shell::LaunchAtLogin>(shell::LaunchAtLogin::for_this_session());
  auto wipe = run_blocking(ctx.runtime, [&ctx, state, keys, files, speech, local, entry]() -> Outcome {
    stop_writers(ctx);
    app::settings::WipeFileSystem plain_files;
    auto hub_speech = app::settings::hub_speech_model_cache();
    auto hub_local = app::settings::hub_local_model_cache();
    const app::settings::RemovalParts parts{
        app::settings::wipe_targets(*state), entry->entry(), files ? *files : plain_files,
        speech ? *speech : *hub_speech,      *keys,          local ? local.get() : hub_local.get()};
    return outcome_json(app::settings::remove_all_data_files(*state, parts));
  });
  Outcome answer = co_await std::move(wipe);
  // The reply goes out first; the quit follows it after 600 ms.
  app::lifecycle::QuitEnv quit;
  quit.request_exit = [host = &ctx.host](int code) { host->request_exit(code); };
  if (auto started = app::lifecycle::exit_after_removal(app::lifecycle::with_defaults(std::move(quit))); !started)
    log::error(kTarget, "remove-all-data: could not start the quit", {{"err", started.error()}});
  co_return answer;
}

constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};

constexpr std::array<Body, 1> kBodies{{
    {"remove_all_data", nullptr, &remove_all_data, kAppState},
}};

}  // namespace

std::span<const Body> removal_bodies() { return kBodies; }

}  // namespace dravo::commands
