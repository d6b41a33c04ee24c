/*
 * Keeps two copies of each window's app id and state: the events write the pending one, and done()
 * copies it to the one focused() reads.
 */
#include "core/pipeline_runner/delivery/wayland/toplevel_focus.h"

namespace dravo::pipeline_runner::wayland {

uint64_t ToplevelFocus::add() {
  const uint64_t id = next_++;
  // Indexing creates the entry, inactive and without an app id.
  windows_[id];
  return id;
}

void ToplevelFocus::app_id(uint64_t id, std::string app_id) {
  if (auto it = windows_.find(id); it != windows_.end()) it->second.pending_app_id = std::move(app_id);
}

void ToplevelFocus::activated(uint64_t id, bool on) {
  if (auto it = windows_.find(id); it != windows_.end()) it->second.pending_active = on;
}

void ToplevelFocus::done(uint64_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  // Copied, not moved: a later done that follows only a state change must still find the app id
  // pending.
  it->second.app_id = it->second.pending_app_id;
  it->second.active = it->second.pending_active;
}

void ToplevelFocus::closed(uint64_t id) { windows_.erase(id); }

std::optional<FocusedWindow> ToplevelFocus::focused() const {
  // A compositor activates one window per seat; with several seats the newest counts.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (it->second.active) return FocusedWindow{it->first, it->second.app_id, it->second.app_id};
  return std::nullopt;
}

}  // namespace dravo::pipeline_runner::wayland
