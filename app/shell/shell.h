// What the application asks of its desktop shell: windows by label, the monitors and
// the pointer, events to every web view, work on the main thread and the exit.
//
// `LinuxShell` (linux_shell.h) implements it over GTK 3 and WebKitGTK; `FakeShell`
// (fake_shell.h) is the scripted double of the tests. Every window operation may be
// called from any thread: the real shell runs it on its main thread and waits.
// Positions and sizes are physical pixels unless a name says logical.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace dravo::shell {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kOverlayLabel = "overlay";
// Named in the error of a window lookup that finds nothing.
inline constexpr std::string_view kShellConfigName = "the shell configuration";

// A monitor's work area (without panels), physical pixels, and its scale factor.
struct Monitor {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

struct PhysicalPoint {
  double x = 0;
  double y = 0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

template <typename T>
using ShellResult = Result<T, std::string>;
using ShellStatus = Status<std::string>;

class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual const std::string& label() const = 0;

  virtual ShellStatus show() = 0;
  virtual ShellStatus hide() = 0;
  virtual ShellStatus focus() = 0;
  virtual ShellStatus unminimize() = 0;
  virtual ShellStatus maximize() = 0;
  virtual ShellResult<bool> is_visible() = 0;
  virtual ShellResult<bool> is_minimized() = 0;
  virtual ShellResult<bool> is_fullscreen() = 0;
  virtual ShellResult<bool> is_maximized() = 0;

  virtual ShellResult<double> scale_factor() = 0;
  // The top-left corner of the window's outer frame (decorations included).
  virtual ShellResult<PhysicalPosition> outer_position() = 0;
  virtual ShellResult<PhysicalSize> inner_size() = 0;
  virtual ShellResult<PhysicalSize> outer_size() = 0;
  virtual ShellStatus set_position(PhysicalPosition position) = 0;
  virtual ShellStatus set_logical_position(double x, double y) = 0;
  virtual ShellStatus set_logical_size(double width, double height) = 0;
  // The monitor holding the window; none when the shell cannot say.
  virtual ShellResult<std::optional<Monitor>> current_monitor() = 0;

  virtual ShellStatus set_always_on_top(bool on) = 0;
  // true: pointer events pass through the window to what lies below it.
  virtual ShellStatus set_ignore_cursor_events(bool ignore) = 0;
  // Whether the window can never take the keyboard focus (the overlay's native tag);
  // none when the native window is not available.
  virtual std::optional<bool> native_non_activating() = 0;
};

// Events of a window that the application handles.
enum class WindowEvent : uint8_t { CloseRequested, Focused };
using WindowEventHandler = std::function<void(const std::string& label, WindowEvent event)>;

// Hands one command call from a page (name, arguments as JSON text, window label) to
// the application; `answer` must be called once (ok = resolved; the JSON text of the
// value), from any thread.
using BridgeCall = std::function<void(std::string name, std::string args_json, std::string window,
                                      std::function<void(bool ok, std::string json)> answer)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Creates the window of the definition with this label, hidden. Fails when no
  // window with that label is declared.
  virtual ShellStatus build_window(std::string_view label) = 0;
  // The built window with exactly this label, or nullptr.
  virtual ShellWindow* window(std::string_view label) = 0;

  virtual ShellResult<std::vector<Monitor>> monitors() = 0;
  virtual ShellResult<std::optional<Monitor>> primary_monitor() = 0;
  virtual ShellResult<PhysicalPoint> cursor_position() = 0;
  virtual ShellResult<std::optional<Monitor>> monitor_from_point(PhysicalPoint point) = 0;

  // Sends `event` with its JSON payload to every web view, in call order. The last
  // "dictation-state" is given again to a page that loads after it was sent.
  virtual ShellStatus emit(std::string_view event, std::string payload_json) = 0;
  // Runs `work` on the main thread and returns once it has run.
  virtual void run_on_main(std::function<void()> work) = 0;
  // Queues `work` for the main thread and returns at once.
  virtual void post_to_main(std::function<void()> work) = 0;
  // Ends the event loop; the run's exit order follows, then the process exits with `code`.
  virtual void request_exit(int code) = 0;
  // Like request_exit(0), then the program starts itself again.
  virtual void request_restart() = 0;
  // The Dock presence of the macOS build; recorded only (true = regular).
  virtual ShellStatus set_regular_presence(bool regular) = 0;
  // The desktop's reduce-transparency preference.
  virtual bool reduce_transparency_preferred() = 0;
};

// "{label} window missing from the shell configuration"
std::string missing_window_text(std::string_view label);

}  // namespace dravo::shell
