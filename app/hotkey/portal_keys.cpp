/*
 * Turns the shortcuts in the settings into named bindings for the desktop's shortcut portal, opens
 * the portal with them and tells the user when a dictation key got no binding. open_portal_keys()
 * takes its list from portal_shortcuts_of(), and the ids in that list are later matched against
 * those the portal left unbound. desktop_keys_of() reports, for shortcuts that are already open,
 * which route they use and which triggers the desktop chose. Nothing is kept here between calls;
 * settings are read anew from `app`.
 */
#include "app/hotkey/portal_keys.h"

#include <algorithm>
#include <cstdlib>

#include "app/hotkey/collisions.h"
#include "app/state/app_state.h"
#include "core/base/log.h"
#include "core/hotkey/wayland/command_shortcuts.h"
#include "core/hotkey/wayland/portal_hotkey_source.h"

namespace dravo::app::hotkey {

namespace hk = dravo::hotkey;
namespace wl = dravo::hotkey::wayland;

namespace {

constexpr std::string_view kTarget = "dravo_app::hotkey";

// The dictate rules are applied to the Markdown, repaste and meeting shortcuts as well; one that
// fails them gives nullopt and so is left out of the portal's list.
std::optional<hk::Chord> chord_of(std::string_view text) {
  auto chord = hk::parse_and_validate_dictate_shortcut(text);
  if (!chord) return std::nullopt;
  return *chord;
}

}  // namespace

// The first match wins, so a chord set for both dictation and meetings is described as dictation.
// The "Dictate:" at the start is more than wording: unbound_keys_warning() looks for it.
std::string portal_description(const AppState& app, const hk::Chord& chord) {
  const auto config = app.config();
  if (chord_of(app.dictate_shortcut()) == chord) return "Dictate: hold to talk, or press to start and stop";
  if (config.markdown_enabled && chord_of(app.markdown_shortcut()) == chord) return "Dictate and clean up as Markdown";
  if (auto repaste = app.repaste_shortcut(); repaste && chord_of(*repaste) == chord)
    return "Paste the last dictation again";
  if (chord_of(app.meeting_shortcut()) == chord) return "Start or stop a meeting";
  return "Dravo shortcut";
}

wl::PortalShortcut portal_hold_shortcut(config::HoldToTalkKey key) {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // getenv() gives null for an unset variable, so an empty name is passed instead.
  return wl::hold_key_shortcut(wl::portal_hold_key(key, desktop ? desktop : ""));
}

std::vector<wl::PortalShortcut> portal_shortcuts_of(const AppState& app) {
  std::vector<wl::PortalShortcut> out;
  std::vector<hk::Chord> chords;
  const auto config = app.config();
  // The default must itself pass chord_of(): the argument of value_or() is evaluated, and
  // dereferenced, even when the user's shortcut is fine.
  chords.push_back(chord_of(app.dictate_shortcut()).value_or(*chord_of(kDefaultDictateShortcut)));
  if (config.markdown_enabled)
    if (auto c = chord_of(app.markdown_shortcut())) chords.push_back(*c);
  if (auto repaste = app.repaste_shortcut())
    if (auto c = chord_of(*repaste)) chords.push_back(*c);
  if (auto c = chord_of(app.meeting_shortcut())) chords.push_back(*c);
  for (const auto& c : chords) {
    if (!wl::portal_bindable(c)) continue;
    const std::string id = wl::portal_shortcut_id(c);
    // Equal chords give equal ids, and an id goes in once. With dictation and meetings on one
    // chord, the list gets a single entry, described as dictation.
    bool seen = false;
    for (const auto& s : out) seen = seen || s.id == id;
    if (!seen) out.push_back({id, portal_description(app, c), wl::portal_trigger(c)});
  }
  // The cancel shortcut is added only beside a hold key, so with Fn or no hold key chosen neither
  // goes in.
  if (config.hold_to_talk_key && *config.hold_to_talk_key != config::HoldToTalkKey::Fn) {
    out.push_back(portal_hold_shortcut(*config.hold_to_talk_key));
    out.push_back(wl::cancel_shortcut());
  }
  return out;
}

std::optional<std::string> unbound_keys_warning(const std::vector<wl::PortalShortcut>& wanted,
                                                const std::vector<std::string>& unbound) {
  std::vector<std::string> names;
  for (const auto& s : wanted) {
    // Both tests mean "starts with". The colon keeps "Dictate and clean up as Markdown" out, so an
    // unbound Markdown, repaste or meeting key gives no warning.
    const bool key = s.id.rfind("hold:", 0) == 0 || s.description.rfind("Dictate:", 0) == 0;
    if (key && std::find(unbound.begin(), unbound.end(), s.id) != unbound.end()) names.push_back(s.description);
  }
  if (names.empty()) return std::nullopt;
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) list += (i ? "; " : "") + names[i];
  return "The desktop gave no key to " + list +
         " (another program may hold it). Choose a key for it under Dravo in the desktop's shortcut settings, or add "
         "a custom shortcut there that runs the command dravo-app --ptt toggle.";
}

DesktopKeys desktop_keys_of(const AppState& app, const std::shared_ptr<hk::GlobalShortcuts>& shortcuts, bool wayland,
                            std::string_view current_desktop) {
  DesktopKeys out;
  // Searches within the name because it can be a colon-separated list: "ubuntu:GNOME" gives
  // "gnome". Case counts, and a later match overrides an earlier one.
  if (current_desktop.find("KDE") != std::string_view::npos) out.desktop = "kde";
  if (current_desktop.find("GNOME") != std::string_view::npos) out.desktop = "gnome";
  if (current_desktop.find("sway") != std::string_view::npos) out.desktop = "sway";
  // The route is told from the object's actual type. A null `shortcuts` fails both casts and ends
  // in the last branch.
  if (std::dynamic_pointer_cast<wl::CommandOnlyShortcuts>(shortcuts)) {
    out.route = "commands";
  } else if (auto portal = std::dynamic_pointer_cast<wl::PortalShortcuts>(shortcuts)) {
    out.route = "portal";
    // Built as in portal_shortcuts_of(), fallback included, or the id would not match the one that
    // was registered.
    const std::string dictate =
        wl::portal_shortcut_id(chord_of(app.dictate_shortcut()).value_or(*chord_of(kDefaultDictateShortcut)));
    for (const auto& b : portal->triggers()) {
      if (b.id.rfind("hold:", 0) == 0) out.hold_trigger = b.trigger;
      if (b.id == dictate) out.dictate_trigger = b.trigger;
      if (b.id == wl::kCancelShortcutId) out.cancel_trigger = b.trigger;
    }
  } else {
    out.route = wayland ? "xwayland_only" : "own";
  }
  return out;
}

namespace {

// The warning is stored in the state first, so it is there even when no `notify` was given.
void tell(AppState& app, const std::function<void(const hk::Notice&)>& notify, const std::string& sentence) {
  app.set_push_to_talk_warning(0, sentence);
  if (notify) notify(hk::Notice{"", "Dravo: no dictation key", sentence, hk::click::kHome, "portal-keys-unbound"});
}

}  // namespace

Result<std::shared_ptr<wl::PortalShortcuts>, std::string> open_portal_keys(
    AppState& app, std::shared_ptr<hk::GlobalShortcuts> x11, std::function<void(const hk::Notice&)> notify,
    wl::PortalOptions options) {
  const auto wanted = portal_shortcuts_of(app);
  // The callback holds a reference to `app`, which must therefore outlive the opened shortcuts.
  auto opened = wl::PortalShortcuts::open(
      wanted, std::move(x11), [&app](const hk::Chord& c) { return portal_description(app, c); }, options);
  if (!opened) {
    log::warn(kTarget,
              "the desktop's shortcut portal did not bind the dictation keys; a key the desktop binds to the "
              "command dravo-app --ptt toggle dictates meanwhile",
              {{"err", opened.error()}});
    tell(app, notify, wl::portal_refusal_warning(opened.error()));
    return Err(opened.error());
  }
  // Missing keys are no failure: the user is warned, and the caller still gets the open shortcuts.
  if (auto warning = unbound_keys_warning(wanted, (*opened)->unbound())) {
    log::warn(kTarget, "the desktop gave a dictation key no key",
              {{"unbound", static_cast<uint64_t>((*opened)->unbound().size())}});
    tell(app, notify, *warning);
  }
  return *opened;
}

}  // namespace dravo::app::hotkey
