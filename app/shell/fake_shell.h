// The shell of the tests: scripted monitors and pointer, two windows that remember
// what was asked of them, and the events sent. Runs everything on the calling thread.
// Each query can be made to fail by naming it in `fail` ("monitors", "move", ...).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/shell.h"

namespace dravo::shell {

// Setters go through act() and most queries through ask(), which consult the shared failure set
// first. A failing setter therefore leaves the fields as they were, and a test can tell a refused
// request from one carried out.
class FakeWindow final : public ShellWindow {
 public:
  // Keeps a reference to `fail`, not a copy, so names added later take effect at once; the set
  // must outlive the window.
  explicit FakeWindow(std::string label, PhysicalSize size, std::set<std::string>& fail)
      : label_(std::move(label)), size_(size), fail_(fail) {}
  const std::string& label() const override { return label_; }

  ShellStatus show() override {
    return act("show", [&] { visible = true; });
  }
  ShellStatus hide() override {
    return act("hide", [&] { visible = false; });
  }
  ShellStatus focus() override {
    return act("focus", [&] { focused = true; });
  }
  ShellStatus unminimize() override {
    return act("unminimize", [&] { minimized = false; });
  }
  ShellStatus maximize() override {
    return act("maximize", [&] {
      maximized = true;
      // Counts repeated requests, which the flag alone would hide.
      ++maximize_calls;
    });
  }
  ShellResult<bool> is_visible() override { return ask("visible", visible); }
  ShellResult<bool> is_minimized() override { return ask("minimized", minimized); }
  ShellResult<bool> is_fullscreen() override { return ask("fullscreen", fullscreen); }
  ShellResult<bool> is_maximized() override { return ask("maximized", maximized); }
  ShellResult<double> scale_factor() override { return ask("scale", scale); }
  ShellResult<PhysicalPosition> outer_position() override { return ask("position", position); }
  ShellResult<PhysicalSize> inner_size() override { return ask("size", size_); }
  // There is no frame, so the outer size equals the inner one, and the name "size" fails both.
  ShellResult<PhysicalSize> outer_size() override { return ask("size", size_); }
  // Leaves `logical_position` alone, so a test can see which of the two setters was used; "move"
  // fails both.
  ShellStatus set_position(PhysicalPosition p) override {
    return act("move", [&] { position = p; });
  }
  ShellStatus set_logical_position(double x, double y) override {
    return act("move", [&] {
      logical_position = {x, y};
      // The cast drops the fraction: at scale 1.5, x = 101 gives 151.5 and is stored as 151.
      position = {int32_t(x * scale), int32_t(y * scale)};
    });
  }
  ShellStatus set_logical_size(double w, double h) override {
    return act("resize", [&] {
      logical_size = {w, h};
      // Uses the scale in force now: 400 wide at 1.25 becomes 500, and changing `scale` later does
      // not resize the window.
      size_ = {uint32_t(w * scale), uint32_t(h * scale)};
    });
  }
  ShellResult<std::optional<Monitor>> current_monitor() override { return ask("current_monitor", monitor); }
  ShellStatus set_always_on_top(bool on) override {
    return act("on_top", [&] { always_on_top = on; });
  }
  ShellStatus set_ignore_cursor_events(bool ignore) override {
    return act("ignore_cursor", [&] { ignores_cursor = ignore; });
  }
  // Answers directly from the field, so no name in `fail` affects it.
  std::optional<bool> native_non_activating() override { return native; }

  bool visible = false, focused = false, minimized = false, maximized = false, fullscreen = false;
  bool always_on_top = false, ignores_cursor = false;
  int maximize_calls = 0;
  double scale = 1.0;
  PhysicalPosition position;
  std::optional<std::pair<double, double>> logical_position, logical_size;
  std::optional<Monitor> monitor;
  std::optional<bool> native = true;

 private:
  // Runs `f` only when `what` is not listed; the error text is the name plus " failed", for
  // example "move failed".
  template <typename F>
  ShellStatus act(const std::string& what, F f) {
    if (fail_.count(what)) return Err(what + " failed");
    f();
    return {};
  }
  template <typename T>
  ShellResult<T> ask(const std::string& what, const T& v) {
    if (fail_.count(what)) return Err(what + " failed");
    return v;
  }
  std::string label_;
  PhysicalSize size_;
  std::set<std::string>& fail_;
};

// Owns the windows and the failure set they refer to. A name such as "move" applies to both
// windows, as they hold the same set.
class FakeShell final : public Shell {
 public:
  FakeShell();
  ShellStatus build_window(std::string_view label) override;
  ShellWindow* window(std::string_view label) override;
  // Throws std::out_of_range once the window has been removed; window() returns null instead.
  FakeWindow& main() { return *windows_.at("main"); }
  FakeWindow& overlay() { return *windows_.at("overlay"); }
  // Destroys the window, so pointers and references to it obtained earlier become invalid.
  void remove_window(const std::string& label) { windows_.erase(label); }

  ShellResult<std::vector<Monitor>> monitors() override;
  ShellResult<std::optional<Monitor>> primary_monitor() override;
  ShellResult<PhysicalPoint> cursor_position() override;
  ShellResult<std::optional<Monitor>> monitor_from_point(PhysicalPoint point) override;
  ShellStatus emit(std::string_view event, std::string payload_json) override;
  void run_on_main(std::function<void()> work) override { work(); }
  // Runs the work before returning, just like run_on_main(), so posted work is already done when
  // the caller goes on.
  void post_to_main(std::function<void()> work) override { work(); }
  void request_exit(int code) override { exit_code = code; }
  void request_restart() override { restarted = true; }
  ShellStatus set_regular_presence(bool regular) override;
  bool reduce_transparency_preferred() override { return reduce_transparency; }

  std::vector<Monitor> screens{Monitor{0, 0, 1280, 800, 1.0}};
  // An index into `screens`, not a monitor, so it follows changes to that list.
  std::optional<size_t> primary = 0;
  // Empty means there is no pointer, and cursor_position() then fails.
  std::optional<PhysicalPoint> cursor;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<bool> presence;
  std::optional<int> exit_code;
  bool restarted = false;
  bool reduce_transparency = false;
  // Declared before `windows_`, so it is built before the windows that refer to it and destroyed
  // after them.
  std::set<std::string> fail;

 private:
  // The transparent comparator lets window() search by string_view without building a string.
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
};

}  // namespace dravo::shell
