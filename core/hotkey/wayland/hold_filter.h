// Turns a portal's Activated and Deactivated signals into one press and one release per
// hold. Some desktops repeat a held shortcut as Deactivated followed at once by
// Activated; a Deactivated is therefore held back for a short window, and an Activated
// of the same shortcut inside it continues the hold instead of starting a new one.
//
// Plain value; the caller serialises access (the portal's thread).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dravo::hotkey::wayland {

class HoldFilter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit HoldFilter(std::chrono::milliseconds repeat_window) : window_(repeat_window) {}

  // True when this Activated is a new press (false: a repeat inside a hold).
  bool activated(const std::string& id, Clock::time_point at);
  // Holds the release back until `at` + the window.
  void deactivated(const std::string& id, Clock::time_point at);
  // The shortcuts whose release is due by `now` (each once).
  std::vector<std::string> due(Clock::time_point now);
  std::optional<Clock::time_point> next_deadline() const;
  bool held(const std::string& id) const;

 private:
  std::chrono::milliseconds window_;
  std::map<std::string, bool> down_;                    // id -> held
  std::map<std::string, Clock::time_point> releasing_;  // id -> release deadline
};

}  // namespace dravo::hotkey::wayland
