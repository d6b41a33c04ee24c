/*
 * Answers the shell's queries from public fields a test sets, and logs events and presence changes
 * in order. A name in `fail` turns the matching call into an error before anything is recorded.
 * Both windows exist from construction and share that same set.
 */
#include "app/shell/fake_shell.h"

namespace dravo::shell {

FakeShell::FakeShell() {
  windows_.emplace("main", std::make_unique<FakeWindow>("main", PhysicalSize{1180, 760}, fail));
  windows_.emplace("overlay", std::make_unique<FakeWindow>("overlay", PhysicalSize{400, 140}, fail));
  main().monitor = screens.front();
}

// Creates nothing: it succeeds for a window that is present and fails once remove_window() has
// taken it away.
ShellStatus FakeShell::build_window(std::string_view label) {
  if (window(label) == nullptr)
    return Err("no window with label `" + std::string(label) + "` is declared in " + std::string(kShellConfigName));
  return {};
}

ShellWindow* FakeShell::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

ShellResult<std::vector<Monitor>> FakeShell::monitors() {
  if (fail.count("monitors")) return Err(std::string("monitors failed"));
  return screens;
}

ShellResult<std::optional<Monitor>> FakeShell::primary_monitor() {
  if (fail.count("primary")) return Err(std::string("primary failed"));
  // An unset or out-of-range index is a successful answer of no monitor, unlike a failure.
  if (!primary || *primary >= screens.size()) return std::optional<Monitor>{};
  return std::optional<Monitor>(screens[*primary]);
}

ShellResult<PhysicalPoint> FakeShell::cursor_position() {
  if (!cursor) return Err(std::string("no pointer"));
  return *cursor;
}

ShellResult<std::optional<Monitor>> FakeShell::monitor_from_point(PhysicalPoint p) {
  for (const Monitor& m : screens) {
    // Right and bottom edges are exclusive: on a 1280-wide screen at x 0, 1279 is inside and 1280
    // is not.
    if (p.x >= m.x && p.x < m.x + double(m.width) && p.y >= m.y && p.y < m.y + double(m.height))
      return std::optional<Monitor>(m);
  }
  return std::optional<Monitor>{};
}

ShellStatus FakeShell::emit(std::string_view event, std::string payload_json) {
  if (fail.count("emit")) return Err(std::string("emit failed"));
  events.emplace_back(std::string(event), std::move(payload_json));
  return {};
}

ShellStatus FakeShell::set_regular_presence(bool regular) {
  presence.push_back(regular);
  return {};
}

}  // namespace dravo::shell
