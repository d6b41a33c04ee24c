// What command bodies need of the desktop shell, without reaching for GTK: events to
// every web view, work on the shell's main thread, and the application's exit.
//
// The GTK shell implements it for the real windows; the headless command driver and
// the tests use a recording fake. Safe to call from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace dravo::commands {

class CommandHost {
 public:
  virtual ~CommandHost() = default;

  // Sends `event` with its JSON payload (text) to every web view.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Runs `work` on the shell's main thread and returns once it has run.
  virtual void run_on_main(std::function<void()> work) = 0;
  // Shows, unminimises and focuses the main window.
  virtual void show_app_window() = 0;
  // Asks the application to quit with `code`, through its normal exit order.
  virtual void request_exit(int code) = 0;
  // Asks the application to restart itself (after its normal exit order).
  virtual void request_restart() = 0;
  // Quits the way the application menu's Quit does: while a meeting records it asks
  // first (on a dialog that answers later), otherwise it exits at once. Returns without
  // waiting for the user. Runs on the main thread.
  virtual void quit_with_confirm() { request_exit(0); }
};

}  // namespace dravo::commands
