// The command bodies' host over the desktop shell: events to every web view, work on
// the shell's main thread, the main window's opening and the application's exit, each
// through `Shell`. Safe to call from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/base/host.h"
#include "app/shell/shell.h"
#include "app/shell/windows.h"

namespace dravo::shell {

// What command bodies get of the shell.
class ShellCommandHost final : public commands::CommandHost {
 public:
  // `quit`: the application's quit with confirmation (none: exit at once).
  ShellCommandHost(Shell& shell, WindowStates& states, WindowNeighbours neighbours, std::function<void()> quit = {})
      : shell_(shell), states_(states), neighbours_(std::move(neighbours)), quit_(std::move(quit)) {}
  void emit(std::string_view event, std::string payload_json) override;
  void run_on_main(std::function<void()> work) override;
  void show_app_window() override;
  void request_exit(int code) override;
  void request_restart() override;
  void quit_with_confirm() override {
    if (quit_) quit_();
    else request_exit(0);
  }

 private:
  Shell& shell_;
  WindowStates& states_;
  WindowNeighbours neighbours_;
  std::function<void()> quit_;
};

}  // namespace dravo::shell
