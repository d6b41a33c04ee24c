/*
 * Prefixes an error's message with the stage that failed, either hotkey registration or the
 * listener install.
 */
#include "core/hotkey/x11/hotkey_source.h"

#include <fmt/format.h>

namespace dravo::hotkey {

std::string HotkeyError::to_string() const {
  return kind == Kind::Registration ? fmt::format("hotkey registration failed: {}", message)
                                    : fmt::format("hotkey listener install failed: {}", message);
}

}  // namespace dravo::hotkey
