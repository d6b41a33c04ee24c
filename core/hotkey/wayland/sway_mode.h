// The dictation mode of sway's bindings (docs/desktop-keys.md): the press binding enters
// the mode "dictating", in which Escape cancels, and the release binding leaves it. sway
// drops a release binding when another key comes between the press and the release, so
// the mode can outlast the dictation and keep Escape from every window. When a dictation
// ends, `leave_dictation_mode` asks sway over its IPC socket ($SWAYSOCK) which mode it is
// in and, while that is still "dictating", switches back to the default mode. Blocking,
// bounded by `limit` per exchange; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo::hotkey::wayland {

inline constexpr std::string_view kSwayDictationMode = "dictating";

// Whether a mode was left: false when sway was in another mode already.
Result<bool, std::string> leave_dictation_mode(const std::string& socket_path,
                                               std::chrono::milliseconds limit = std::chrono::milliseconds(500));

}  // namespace dravo::hotkey::wayland
