// The desktop shell over GTK 3 and WebKitGTK 4.1 on X11.
//
// Windows are built from the context's definitions, each a GtkWindow holding one web
// view that loads the embedded interface from the dravo:// scheme (exact keys of the
// index, each response with the content policy; any other address, and every new
// window, is refused; links in the open scope go to xdg-open). Pages reach commands
// through the script message handler "dravo" (`postMessage({cmd, args})`, answered once
// on the main thread) and get events as `window.__dravo_event(name, payload)`;
// `window.__DRAVO_WINDOW__` names the window from document start.
//
// Create, run and destroy on the thread that called `init_display` (the main thread);
// the `Shell` operations may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/context.h"
#include "app/shell/shell.h"

namespace dravo::shell {

// The shell's insides (app/shell/linux_window.h).
struct ShellCore;

class LinuxShell final : public Shell {
 public:
  // Opens the X display for GTK; false (and nothing else happens) when there is none.
  // `x11_only`: GTK opens the X display (XWayland on a Wayland desktop), not Wayland,
  // unless GDK_BACKEND names a backend.
  static bool init_display(bool x11_only = false);
  // Runs the main loop's pending work until `done` answers true or `limit` passes
  // (tests and benchmarks, on the main thread); the last answer of `done`.
  static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Queues `work` for the main loop, from any thread, before or after the shell exists.
  static void post(std::function<void()> work);
  // After init_display, on the same thread. From then on SIGINT and SIGTERM on this
  // thread ask the loop to end (request_exit(0)).
  static std::unique_ptr<LinuxShell> create(AppContext context, BridgeCall dispatch);
  ~LinuxShell() override;

  void set_window_event_handler(WindowEventHandler handler);
  // Runs the event loop until request_exit; the exit code asked for.
  int run();
  bool restart_requested() const;

  // Runs `body` as an async function in the page of window `label` and hands its
  // awaited result as JSON (ok) or its error text; called on the main thread.
  void call_script(std::string_view label, std::string body, std::function<void(bool ok, std::string)> done);
  // The page of `label` is made at its window's first show instead of when the window is
  // built (a background start keeps the main window's web view, and its processes, for
  // when the user opens it). Call before the window is built.
  void defer_page(std::string_view label);
  // Whether the page of `label` has finished loading.
  bool page_loaded(std::string_view label);
  // The GtkWindow* of `label` (nullptr when not built), for the application's own GTK
  // parts (accelerators, dialogs); main thread only.
  void* native_window(std::string_view label);
  // The X window id of `label`'s toplevel (0 when not realised).
  unsigned long x11_window(std::string_view label);

  ShellStatus build_window(std::string_view label) override;
  ShellWindow* window(std::string_view label) override;
  ShellResult<std::vector<Monitor>> monitors() override;
  ShellResult<std::optional<Monitor>> primary_monitor() override;
  ShellResult<PhysicalPoint> cursor_position() override;
  ShellResult<std::optional<Monitor>> monitor_from_point(PhysicalPoint point) override;
  ShellStatus emit(std::string_view event, std::string payload_json) override;
  void run_on_main(std::function<void()> work) override;
  void post_to_main(std::function<void()> work) override;
  void request_exit(int code) override;
  void request_restart() override;
  ShellStatus set_regular_presence(bool regular) override;
  bool reduce_transparency_preferred() override;

  using Impl = ShellCore;

 private:
  explicit LinuxShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::shell
