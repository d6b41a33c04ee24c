#include "core/hotkey/wayland/portal_hotkey_source.h"

namespace dravo::hotkey::wayland {

PortalHotkeySource::PortalHotkeySource(PortalShortcut shortcut, HotkeyRole role, EventSender events, AppHooks app,
                                       PortalOptions options)
    : shortcut_(std::move(shortcut)),
      role_(role),
      events_(std::move(events)),
      app_(std::move(app)),
      options_(options) {}

PortalHotkeySource::~PortalHotkeySource() { stop(); }

std::string portal_refusal_warning(const std::string& reason) {
  return "The desktop did not give Dravo its shortcut (" + reason +
         "). Allow it in the desktop's keyboard shortcut settings, or bind `dravo-app --ptt` to a key there.";
}

Status<HotkeyError> PortalHotkeySource::start() {
  if (portal_) return {};
  auto events = events_;
  auto role = role_;
  auto id = shortcut_.id;
  auto opened = GlobalShortcutsPortal::open(
      {shortcut_},
      [events, role, id](const std::string& which, HotkeyEdge edge) {
        if (which != id) return;
        (void)events.try_send(HotkeyEvent{std::nullopt, Clock::now(), role, edge});
      },
      options_);
  if (!opened) {
    if (app_.set_ptt_warning) app_.set_ptt_warning(0, portal_refusal_warning(opened.error()));
    return Err(HotkeyError{HotkeyError::Kind::Registration, opened.error()});
  }
  portal_ = std::move(*opened);
  return {};
}

void PortalHotkeySource::stop() { portal_.reset(); }

}  // namespace dravo::hotkey::wayland
