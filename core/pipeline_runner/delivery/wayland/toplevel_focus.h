// Which toplevel window is active, from the compositor's toplevel list: each window's
// app id and state arrive in pieces and hold from its next `done`; the active one is
// the window whose last state says activated. Windows are numbered in the order they
// appear, never reused, so a window that closed and a new one are never the same.
//
// Not safe for concurrent use: the owner serialises the calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/pipeline_runner/delivery/x11/paste_keys.h"

namespace dravo::pipeline_runner::wayland {

class ToplevelFocus {
 public:
  // A new window; its number.
  uint64_t add();
  void app_id(uint64_t id, std::string app_id);
  void activated(uint64_t id, bool on);
  void done(uint64_t id);
  void closed(uint64_t id);

  // The active window, its app id as both class names; none when no window is active.
  std::optional<FocusedWindow> focused() const;

 private:
  struct Window {
    std::string app_id, pending_app_id;
    bool active = false, pending_active = false;
  };
  std::map<uint64_t, Window> windows_;
  uint64_t next_ = 1;
};

}  // namespace dravo::pipeline_runner::wayland
