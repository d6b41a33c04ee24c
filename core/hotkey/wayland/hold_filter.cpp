/*
 * Keeps two maps: down_ marks a running hold, and releasing_ has an entry only while a release
 * waits. The hold stays down through the wait and ends when due collects it.
 */
#include "core/hotkey/wayland/hold_filter.h"

namespace dravo::hotkey::wayland {

bool HoldFilter::activated(const std::string& id, Clock::time_point) {
  if (releasing_.erase(id) > 0) return false;  // the release was a repeat: the hold goes on
  bool& down = down_[id];
  if (down) return false;
  down = true;
  return true;
}

void HoldFilter::deactivated(const std::string& id, Clock::time_point at) {
  auto it = down_.find(id);
  if (it == down_.end() || !it->second) return;  // a release without a press
  // A further release before the deadline moves it: with a 100 ms window, one at 500 ms is due at
  // 600.
  releasing_[id] = at + window_;
}

std::vector<std::string> HoldFilter::due(Clock::time_point now) {
  std::vector<std::string> out;
  for (auto it = releasing_.begin(); it != releasing_.end();) {
    // A release is due at its exact deadline.
    if (it->second <= now) {
      down_[it->first] = false;
      out.push_back(it->first);
      it = releasing_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::optional<HoldFilter::Clock::time_point> HoldFilter::next_deadline() const {
  std::optional<Clock::time_point> next;
  for (const auto& [id, at] : releasing_)
    if (!next || at < *next) next = at;
  return next;
}

bool HoldFilter::held(const std::string& id) const {
  auto it = down_.find(id);
  return it != down_.end() && it->second;
}

}  // namespace dravo::hotkey::wayland
