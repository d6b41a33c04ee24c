/*
 * Turns the edges of one desktop portal shortcut into hotkey events for the dictation. start()
 * registers a handler with PortalShortcuts, which calls it with presses and releases; the handler
 * sends a press on as it is and a release as the end of the hold, or as a cancel when a modifier
 * was held too briefly. If the desktop also bound the cancel shortcut, start() registers that as
 * well. stop() takes the handlers back, and the destructor calls it.
 */
#include "core/hotkey/wayland/portal_hotkey_source.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/hotkey/hold_session.h"

namespace dravo::hotkey::wayland {

namespace {
constexpr std::string_view kTarget = "dravo_core::hotkey::portal";
}  // namespace

PortalShortcut hold_key_shortcut(config::HoldToTalkKey key) {
  // The key's own keysym, so the desktop gives the hold that key (a bind with none gives it no key).
  std::string trigger;
  switch (key) {
    case config::HoldToTalkKey::RightCtrl: trigger = "Control_R"; break;
    case config::HoldToTalkKey::RightAlt: trigger = "Alt_R"; break;
    case config::HoldToTalkKey::NumpadEnter: trigger = "KP_Enter"; break;
    // Fn gets no trigger, so the desktop is given no preferred key for it.
    case config::HoldToTalkKey::Fn: break;
  }
  return {"hold:" + std::string(log_name(key)), "Hold to dictate (" + std::string(display_name(key)) + ")", trigger};
}

config::HoldToTalkKey portal_hold_key(config::HoldToTalkKey key, std::string_view current_desktop) {
  const bool modifier = key == config::HoldToTalkKey::RightCtrl || key == config::HoldToTalkKey::RightAlt;
  // Matched as a substring, since the variable can be a colon-separated list. Right Alt on "KDE"
  // gives Numpad Enter, on "GNOME" it stays Right Alt; Fn is unchanged on both.
  if (modifier && current_desktop.find("KDE") != std::string_view::npos) return config::HoldToTalkKey::NumpadEnter;
  return key;
}

PortalShortcut cancel_shortcut() {
  return {std::string(kCancelShortcutId), "Cancel the dictation", "SHIFT+LOGO+BackSpace"};
}

PortalHotkeySource::PortalHotkeySource(std::shared_ptr<PortalShortcuts> portal, PortalShortcut shortcut,
                                       HotkeyRole role, EventSender events, Focus focus)
    : portal_(std::move(portal)),
      shortcut_(std::move(shortcut)),
      role_(role),
      events_(std::move(events)),
      focus_(std::move(focus)) {}

PortalHotkeySource::~PortalHotkeySource() { stop(); }

std::string portal_refusal_warning(const std::string& reason) {
  return "The desktop did not give Dravo its dictation keys (" + reason +
         "). In the desktop's keyboard settings, add a custom shortcut that runs the command dravo-app --ptt toggle "
         "to start and stop dictation.";
}

Status<HotkeyError> PortalHotkeySource::start() {
  if (registered_) return {};
  // The handler gets copies and not `this`, because PortalShortcuts calls it outside its lock and
  // a call may still be under way when this object goes.
  auto events = events_;
  auto role = role_;
  const std::string id = shortcut_.id;
  // A modifier's trigger is every key of that name (Left Ctrl too), and its shortcut ends
  // as soon as another key joins: a hold that short was another shortcut (Ctrl+C), not speech.
  const bool modifier = shortcut_.preferred_trigger == "Control_R" || shortcut_.preferred_trigger == "Alt_R";
  // Shared because PortalShortcuts copies the handler for each edge: a time stored in the handler
  // itself would be gone by the release.
  auto pressed_at = std::make_shared<std::optional<Clock::time_point>>();
  auto done =
      portal_->register_shortcut(shortcut_, [events, role, id, modifier, pressed_at, focus = focus_](HotkeyEdge edge) {
        log::info(kTarget, "hold-to-talk trigger edge",
                  {{"shortcut", id}, {"direction", std::string(edge == HotkeyEdge::Pressed ? "down" : "up")}});
        const auto now = Clock::now();
        // The release ends the hold in toggle mode too, as the X hold key's release does.
        HotkeyEdge sent = edge == HotkeyEdge::Released ? HotkeyEdge::Ended : edge;
        if (edge == HotkeyEdge::Pressed) *pressed_at = now;
        // A Right Ctrl hold of 180 ms is cancelled, one of exactly 250 ms is ended. Numpad Enter
        // has no such limit.
        if (edge == HotkeyEdge::Released && modifier && *pressed_at && now - **pressed_at < kModifierChordWindow) {
          log::info(kTarget, "a hold of the modifier this short was another shortcut; discarded", {{"shortcut", id}});
          sent = HotkeyEdge::Cancelled;
        }
        (void)events.try_send(HotkeyEvent{std::nullopt, now, role, sent, focus ? focus() : std::nullopt});
      });
  if (!done) return Err(HotkeyError{HotkeyError::Kind::Registration, done.error()});
  registered_ = true;
  const auto bound = portal_->bound();
  // Looked up first, because registering an id the session does not know would ask the desktop for
  // a new bind.
  if (std::find(bound.begin(), bound.end(), kCancelShortcutId) != bound.end()) {
    auto cancel = portal_->register_shortcut(cancel_shortcut(), [events](HotkeyEdge edge) {
      if (edge != HotkeyEdge::Pressed) return;
      log::info(kTarget, "cancel shortcut pressed");
      (void)events.try_send(
          HotkeyEvent{std::nullopt, Clock::now(), HotkeyRole::Cancel, HotkeyEdge::Pressed, std::nullopt});
    });
    // A cancel that fails to register does not fail start(); the hold key works without it.
    cancel_registered_ = static_cast<bool>(cancel);
  }
  return {};
}

void PortalHotkeySource::stop() {
  if (!registered_) return;
  // This drops the handler but not the desktop's binding, so a later start() needs no new bind.
  portal_->unregister_shortcut(shortcut_.id);
  if (cancel_registered_) portal_->unregister_shortcut(std::string(kCancelShortcutId));
  registered_ = cancel_registered_ = false;
}

}  // namespace dravo::hotkey::wayland
