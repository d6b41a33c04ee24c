// The RemoteDesktop portal's restore token in the desktop's Secret Service (service
// "dravo", account "portal:remote_desktop"): read at start, replaced by the token the
// desktop hands back. A locked or missing key ring reads as no token; nothing is logged
// of the token itself.
#pragma once

#include "core/hotkey/wayland/remote_desktop_keyboard.h"

namespace dravo::hotkey::wayland {

RestoreTokenStore secret_service_token_store();

}  // namespace dravo::hotkey::wayland
