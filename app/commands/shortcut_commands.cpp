// The shortcut commands: the dictate, re-paste, clean-to-Markdown and meeting chords.
//
// Dictate and re-paste change the live binding first and then the setting; when that
// save fails the previous binding comes back, so the key that works, the file and the
// settings view agree. Clean-to-Markdown saves first and binds second; when binding
// fails the settings are rolled back and the restored binding is made again, so the
// key that worked keeps working. The meeting chord is saved, then registered.
#include <fmt/format.h>

#include <array>

#include "app/base/neighbours.h"
#include "app/commands/bodies.h"
#include "app/commands/setting_support.h"
#include "app/hotkey/bindings.h"
#include "app/hotkey/collisions.h"
#include "core/base/log.h"

namespace dravo::commands {
namespace {

using config::AppConfig;
// Binding failures are logged under this target; the successful setting changes below go under
// kSettingsLog.
constexpr std::string_view kHotkeyLog = "dravo_app::hotkey";
constexpr std::string_view kMeetingLog = "dravo_app::meeting";

// Each early return leaves a known state: the two checks come before anything is touched, a
// refused rebind leaves the file alone, and a refused save is undone on the live side.
Outcome set_dictate_shortcut(Context& ctx) {
  const std::string& requested = ctx.args.get<std::string>("shortcut");
  auto state = ctx.state<app::AppState>();
  if (auto refused = write_refused(*state)) return reject_with(*refused);
  auto ptt = push_to_talk(ctx);
  if (!ptt) return Err(ptt.error());
  // Copied before the rebind, because this text is what gets bound again if the save fails.
  const std::string previous = state->dictate_shortcut();

  app::hotkey::DictateRebindReport report;
  auto rebound = app::hotkey::rebind_dictate_shortcut(*ptt->state, *ptt->bindings, requested, &report);
  // Sent before the result is looked at, since a failed rebind can change the warning too.
  if (report.warning_changed) emit_settings_changed(ctx);
  if (!rebound) {
    // Without a registration attempt the old key was never disturbed, so the plain reason is
    // enough, such as "Add Ctrl, Alt or Super to this key." for KeyA.
    if (!report.registration_failed) return reject_with(rebound.error());
    if (!report.restore_error)
      return reject_with(fmt::format("{}. Your previous shortcut is still active.", rebound.error()));
    return reject_with(fmt::format(
        "{}. The previous shortcut could not be restored either ({}). Dictation is off until you set a working "
        "shortcut or restart Dravo.",
        rebound.error(), *report.restore_error));
  }
  // Saves the canonical text from the report, not the typed one: "Ctrl + Alt + d" is stored as
  // "control+alt+KeyD".
  if (auto saved = state->update_config([&](AppConfig& c) { c.dictate_shortcut = report.stored_text; }); !saved) {
    // The file still names the previous chord: that one is bound again.
    if (auto back = app::hotkey::rebind_dictate_shortcut(*ptt->state, *ptt->bindings, previous); !back)
      log::warn(kHotkeyLog, "the previous dictate shortcut could not be bound again after a failed save",
                {{"err", back.error()}});
    // The caller hears of the save error alone; a failure to bind the old chord again goes only to
    // the log.
    return reject_with(saved.error());
  }
  log::info(kSettingsLog, "dictate shortcut changed", {{"requested", requested}});
  return settings_view_reply(ctx, *state);
}

// A null or absent shortcut arrives as nullopt and turns the binding off.
Outcome set_repaste_shortcut(Context& ctx) {
  const auto& requested = ctx.args.get<std::optional<std::string>>("shortcut");
  auto state = ctx.state<app::AppState>();
  if (auto refused = write_refused(*state)) return reject_with(*refused);
  auto ptt = push_to_talk(ctx);
  if (!ptt) return Err(ptt.error());
  app::hotkey::HotkeyState& hotkeys = *ptt->state;
  // Taken from the live hotkey state, not from the settings, so the undo brings back the chord
  // that was really bound, or none.
  const std::optional<std::string> previous = hotkeys.repaste_chord.get();

  // The press handler is passed through unchanged; only the chord is replaced.
  if (auto bound = app::hotkey::set_repaste_binding(hotkeys, *ptt->bindings, requested, hotkeys.repaste_press); !bound)
    return reject_with(bound.error());
  // Read back after binding so the file gets the canonical form: "alt+shift+KeyV" becomes
  // "shift+alt+KeyV".
  const std::optional<std::string> stored = hotkeys.repaste_chord.get();
  if (auto saved = state->update_config([&](AppConfig& c) { c.repaste_shortcut = stored; }); !saved) {
    if (auto back = app::hotkey::set_repaste_binding(hotkeys, *ptt->bindings, previous, hotkeys.repaste_press); !back)
      log::warn(kHotkeyLog, "the previous re-paste shortcut could not be bound again after a failed save",
                {{"err", back.error()}});
    return reject_with(saved.error());
  }
  log::info(kSettingsLog, "re-paste shortcut changed",
            {{"requested", requested ? log::FieldValue(*requested) : log::FieldValue::raw("none")}});
  return settings_view_reply(ctx, *state);
}

// Both clean-to-Markdown commands: save `change`, bind what the settings now say, and
// on a failed binding roll back and bind the restored settings again.
Outcome change_markdown(Context& ctx, const std::function<void(AppConfig&)>& change,
                        const std::function<void()>& log_success) {
  auto state = ctx.state<app::AppState>();
  if (auto refused = write_refused(*state)) return reject_with(*refused);
  auto ptt = push_to_talk(ctx);
  if (!ptt) return Err(ptt.error());
  const AppConfig before = state->config();
  // The chord is not checked before this save, so with the binding off even "not a chord" is
  // stored; the error appears once the binding is switched on.
  if (auto saved = state->update_config(change); !saved) return reject_with(saved.error());

  auto bound = app::hotkey::apply_markdown_binding(*ptt->state, *ptt->bindings, std::nullopt);
  if (bound) {
    log_success();
    return settings_view_reply(ctx, *state);
  }
  bool restored = false;
  // Restores just the two markdown fields, so other settings keep their current values. The
  // returned text is the binding error, extended when the rollback itself cannot be saved.
  std::string reply = roll_back(
      *state, bound.error(),
      [&](AppConfig& c) {
        c.markdown_enabled = before.markdown_enabled;
        c.markdown_shortcut = before.markdown_shortcut;
      },
      restored);
  // If the rollback was not saved, the settings still hold the refused change, and binding from
  // them would only try it again.
  if (restored) {
    if (auto again = app::hotkey::apply_markdown_binding(*ptt->state, *ptt->bindings, std::nullopt); !again)
      log::warn(kHotkeyLog, "the previous clean-to-Markdown shortcut could not be bound again",
                {{"err", again.error()}});
  }
  return reject_with(reply);
}

// The lambdas refer to values owned by this call, so change_markdown must be done with them before
// it returns.
Outcome set_markdown_shortcut(Context& ctx) {
  const std::string& shortcut = ctx.args.get<std::string>("shortcut");
  return change_markdown(
      ctx, [&](AppConfig& c) { c.markdown_shortcut = shortcut; },
      [] { log::info(kSettingsLog, "clean-to-Markdown shortcut changed"); });
}

Outcome set_markdown_enabled(Context& ctx) {
  const bool enabled = ctx.args.get<bool>("enabled");
  return change_markdown(
      ctx, [&](AppConfig& c) { c.markdown_enabled = enabled; },
      [&] {
        log::info(kSettingsLog, "clean-to-Markdown binding toggled", {{"enabled", enabled}});
      });
}

// Does not ask for push-to-talk, so it still works when the hotkey setup failed at startup.
Outcome set_meeting_shortcut(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  // The state is passed for the collision check: super+shift+KeyR is refused while it is the
  // re-paste chord.
  auto chord = app::hotkey::parse_and_validate_meeting_shortcut(ctx.args.get<std::string>("shortcut"), *state);
  if (!chord) return reject_with(chord.error());
  if (auto saved = state->update_config([&](AppConfig& c) { c.meeting_shortcut = chord->display(); }); !saved)
    return reject_with(saved.error());
  // With no MeetingShortcut present the command still succeeds, leaving a warning in the log. A
  // refused registration is reported, but the new chord stays saved.
  if (auto meeting = ctx.state<MeetingShortcut>()) {
    if (auto registered = meeting->register_chord(*chord); !registered) return reject_with(registered.error());
  } else {
    log::warn(kMeetingLog, "the meeting shortcut was saved but could not be installed this session");
  }
  return settings_view_reply(ctx, *state);
}

// Names AppState alone; push-to-talk and MeetingShortcut can be absent, so the bodies look them up
// and handle that themselves.
constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};

// The names must match rows of the command table, where all five are Kind::Sync.
constexpr std::array<Body, 5> kBodies{{
    {"set_dictate_shortcut", &set_dictate_shortcut, nullptr, kAppState},
    {"set_repaste_shortcut", &set_repaste_shortcut, nullptr, kAppState},
    {"set_markdown_shortcut", &set_markdown_shortcut, nullptr, kAppState},
    {"set_markdown_enabled", &set_markdown_enabled, nullptr, kAppState},
    {"set_meeting_shortcut", &set_meeting_shortcut, nullptr, kAppState},
}};

}  // namespace

// The span views a constant with static lifetime, so callers may keep it.
std::span<const Body> shortcut_bodies() { return kBodies; }

}  // namespace dravo::commands
