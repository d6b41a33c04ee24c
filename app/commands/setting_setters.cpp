// The simple setters: each changes one field of the settings on a copy, saves it and
// only then makes it live, runs its live effect, logs and replies with the settings
// view. A refused or failed save changes nothing, live effect and log line included.
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "app/base/neighbours.h"
#include "app/commands/bodies.h"
#include "app/commands/setting_support.h"
#include "app/hotkey/hotkey_state.h"
#include "app/settings/user_name.h"
#include "app/shell/autostart.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/config/config_json.h"
#include "core/pipeline_runner/delivery/x11/text_injector.h"

namespace dravo::commands {
namespace {

using config::AppConfig;

// Saves `change` and replies with the view; `after` runs only once it is saved.
Outcome save_and_reply(Context& ctx, const std::function<void(AppConfig&)>& change,
                       const std::function<void()>& after = {}) {
  auto state = ctx.state<app::AppState>();
  // `update_config` reports a failed or refused save here, and the return keeps `after` from
  // running. Its error becomes the reply.
  if (auto saved = state->update_config(change); !saved) return reject_with(saved.error());
  // Many setters pass no effect, and calling an empty `std::function` would throw.
  if (after) after();
  return settings_view_reply(ctx, *state);
}

// Does by hand what `save_and_reply` does for the others, because the trace sink has to be swapped
// while the write guard is still held.
Outcome set_telemetry_enabled(Context& ctx) {
  const bool enabled = ctx.args.get<bool>("enabled");
  auto state = ctx.state<app::AppState>();
  {
    auto guard = state->config_for_write();
    if (!guard) return reject_with(guard.error());
    // The change is made on a copy, so a failed commit leaves the current settings as they were.
    AppConfig copy = guard->current();
    copy.telemetry_enabled = enabled;
    if (auto saved = guard->commit(std::move(copy)); !saved) return reject_with(saved.error());
    // Rebuilt while the settings still hold this switch, so two toggles cannot
    // leave the sink of the older one in place.
    if (auto hotkeys = ctx.state<app::hotkey::HotkeyState>())
      hotkeys->swap_trace_sink(guard->current().telemetry_enabled, guard->current().telemetry_endpoint);
  }
  // Reached once the guard's block has ended, so the log line and the reply do not keep other
  // writers waiting.
  log::info(kSettingsLog, "telemetry publication toggle changed", {{"enabled", enabled}});
  return settings_view_reply(ctx, *state);
}

// Translates the runner's combo into the one the settings store. Anything but `Terminal` becomes
// `Standard`, so a further runner value would be stored as `Standard` unless it gets a case here.
config::PasteCombo config_combo(pipeline_runner::PasteCombo combo) {
  return combo == pipeline_runner::PasteCombo::Terminal ? config::PasteCombo::TerminalCtrlShiftV
                                                        : config::PasteCombo::Standard;
}

Outcome set_paste_combo(Context& ctx) {
  // Parsed before anything is saved. "Terminal_Ctrl_Shift_V" is accepted in any letter case, while
  // "Foo" ends here with the parser's sentence as the reply.
  auto parsed = pipeline_runner::paste_combo_from_str(ctx.args.get<std::string>("combo"));
  if (!parsed) return reject_with(parsed.error());
  const config::PasteCombo combo = config_combo(*parsed);
  // Both lambdas may hold references to locals, because `save_and_reply` runs them before it
  // returns.
  return save_and_reply(
      ctx, [&](AppConfig& c) { c.paste_combo = combo; },
      [&] {
        log::info(kSettingsLog, "paste combo changed", {{"combo", config::word(combo)}});
      });
}

Outcome clear_calendar_muted_series(Context& ctx) {
  // An empty list is cleared and saved like any other, so repeating the command still succeeds.
  return save_and_reply(ctx, [](AppConfig& c) { c.calendar_muted_series.clear(); });
}

Outcome set_calendar_prompts(Context& ctx) {
  const bool value = ctx.args.get<bool>("value");
  return save_and_reply(
      ctx, [&](AppConfig& c) { c.calendar_prompts = value; },
      [&] {
        // Only turning prompts off withdraws one that may be showing. Without a registered
        // `CalendarPrompt` the setting is still saved and logged.
        if (auto prompt = ctx.state<CalendarPrompt>(); prompt && !value) prompt->withdraw();
        log::info(kSettingsLog, "calendar prompts changed", {{"value", value}});
      });
}

Outcome dismiss_home_intro(Context& ctx) {
  // Takes no arguments and can only set the flag; a second call saves the same value again.
  return save_and_reply(ctx, [](AppConfig& c) { c.home_intro_dismissed = true; });
}

Outcome set_home_stats_visible(Context& ctx) {
  const bool value = ctx.args.get<bool>("value");
  return save_and_reply(ctx, [&](AppConfig& c) { c.home_stats_visible = value; });
}

Outcome set_show_in_dock_while_open(Context& ctx) {
  const bool value = ctx.args.get<bool>("value");
  return save_and_reply(
      ctx, [&](AppConfig& c) { c.show_in_dock_while_open = value; },
      [&] {
        // The presence is applied through the host's main thread, and only after the save, so it
        // can go by the new setting. When none is registered this step is left out.
        if (auto presence = ctx.state<DockPresence>()) ctx.host.run_on_main([&] { presence->apply_for_main_window(); });
        log::info(kSettingsLog, "show-in-dock-while-open changed", {{"value", value}});
      });
}

// The autostart entry's bytes before a change: none when there was no entry.
struct EntryBefore {
  bool known = true;  // false: it could not be read, so it cannot be put back
  std::optional<std::string> bytes;
};

// Tells three cases apart: an entry with its bytes, no entry at all (`known`, no bytes), and an
// entry that could not be opened (`known` false).
EntryBefore read_entry(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Only "no such file" proves that there was no entry. Any other error, such as a denied
  // permission, leaves the earlier state unknown.
  if (!in) return EntryBefore{errno == ENOENT, std::nullopt};
  std::ostringstream text;
  text << in.rdbuf();
  return EntryBefore{true, text.str()};
}

void put_entry_back(const std::filesystem::path& path, const EntryBefore& before) {
  // Without knowing what was there, writing or removing could destroy a good entry, so the path is
  // left alone.
  if (!before.known) return;
  std::string err;
  // Earlier bytes are written back whole; if there was no entry, the new one is removed. `remove`
  // returning false without an error code means that the file was already gone, which is the
  // wanted result.
  if (before.bytes) {
    if (auto written = write_file_atomic(path, *before.bytes, 0600); !written) err = written.error().to_string();
  } else if (std::error_code ec; !std::filesystem::remove(path, ec) && ec) {
    err = ec.message();
  }
  // Logged and not returned, because the caller already replies with the error of the failed save.
  if (!err.empty())
    log::warn(kSettingsLog, "could not put the launch-at-login entry back after a failed save", {{"err", err}});
}

// The login item changes first; the setting follows it, and when it cannot be saved
// the entry goes back to what it was, so entry, file and memory agree.
Outcome set_launch_at_login(Context& ctx) {
  const bool enabled = ctx.args.get<bool>("enabled");
  auto state = ctx.state<app::AppState>();
  // Asked before the entry is touched. With a settings file that may not be written, the entry
  // would otherwise be changed and put back for nothing.
  if (auto refused = write_refused(*state)) return reject_with(*refused);
  auto managed = ctx.state<shell::LaunchAtLogin>();
  // A registered entry takes precedence, which lets a caller choose the path; otherwise the entry
  // of the running session is used.
  const shell::LaunchAtLogin entry = managed ? *managed : shell::LaunchAtLogin::for_this_session();
  // Has to be read before `enable` or `disable`, which overwrite or remove what is there.
  const EntryBefore before = read_entry(entry.entry());
  // A failure to change the entry ends the command with the setting still unsaved, so there is
  // nothing to put back in the settings.
  if (auto changed = enabled ? entry.enable() : entry.disable(); !changed) return reject_with(changed.error());
  if (auto saved = state->update_config([&](AppConfig& c) { c.launch_at_login = enabled; }); !saved) {
    // For example, switching off removes the entry; if the save then fails, the bytes read above
    // are written again and the setting stays on.
    put_entry_back(entry.entry(), before);
    return reject_with(saved.error());
  }
  log::info(kSettingsLog, "launch-at-login changed", {{"enabled", enabled}});
  return settings_view_reply(ctx, *state);
}

Outcome set_asr_idle_unload_minutes(Context& ctx) {
  // The type sets the range: 0 and 4294967295 are accepted, while -1 and 2.5 are rejected in
  // decoding, before any save.
  const uint32_t minutes = ctx.args.get<uint32_t>("minutes");
  return save_and_reply(
      ctx, [&](AppConfig& c) { c.asr_idle_unload_minutes = minutes; },
      [&] {
        log::info(kSettingsLog, "asr idle-unload timeout changed", {{"minutes", minutes}});
      });
}

Outcome set_user_name(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  // Tidying the name is left to `save_user_name`: "  Ada Lovelace  " is stored without its outer
  // spaces, a blank name as no name, and one of 50 letters is cut to 40.
  if (auto saved = app::settings::save_user_name(*state, ctx.args.get<std::string>("name"), false); !saved)
    return reject_with(saved.error());
  return settings_view_reply(ctx, *state);
}

Outcome set_meeting_remember_voices(Context& ctx) {
  const bool enabled = ctx.args.get<bool>("enabled");
  return save_and_reply(ctx, [&](AppConfig& c) { c.meeting_remember_voices = enabled; });
}

Outcome set_meeting_audio_retention(Context& ctx) {
  // Decoding accepts only the known words, so "forever" is rejected before the settings are
  // touched.
  const auto retention = ctx.args.get<config::MeetingAudioRetention>("retention");
  return save_and_reply(ctx, [&](AppConfig& c) { c.meeting_audio_retention = retention; });
}

// Names the state that every body here needs. That is why the bodies use `AppState` without a null
// check, while they test optional neighbours such as `CalendarPrompt` first.
constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};

// Each row ties a command name to its body. The count is part of the type: a row too many does not
// compile, but a row too few leaves an empty entry at the end, so change both together.
constexpr std::array<Body, 12> kBodies{{
    {"set_telemetry_enabled", &set_telemetry_enabled, nullptr, kAppState},
    {"set_paste_combo", &set_paste_combo, nullptr, kAppState},
    {"clear_calendar_muted_series", &clear_calendar_muted_series, nullptr, kAppState},
    {"set_calendar_prompts", &set_calendar_prompts, nullptr, kAppState},
    {"dismiss_home_intro", &dismiss_home_intro, nullptr, kAppState},
    {"set_home_stats_visible", &set_home_stats_visible, nullptr, kAppState},
    {"set_show_in_dock_while_open", &set_show_in_dock_while_open, nullptr, kAppState},
    {"set_launch_at_login", &set_launch_at_login, nullptr, kAppState},
    {"set_asr_idle_unload_minutes", &set_asr_idle_unload_minutes, nullptr, kAppState},
    {"set_user_name", &set_user_name, nullptr, kAppState},
    {"set_meeting_remember_voices", &set_meeting_remember_voices, nullptr, kAppState},
    {"set_meeting_audio_retention", &set_meeting_audio_retention, nullptr, kAppState},
}};

}  // namespace

// The span points at a constant table that lives as long as the program, so callers may keep it.
std::span<const Body> setting_setter_bodies() { return kBodies; }

}  // namespace dravo::commands
