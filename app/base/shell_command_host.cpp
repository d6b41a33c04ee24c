/*
 * Forwards each call to the shell it was built with and returns no failure to the caller: the
 * result of an emit is dropped, a failed window opening is logged.
 */
#include "app/base/shell_command_host.h"

#include "core/base/log.h"

namespace dravo::shell {

namespace {

constexpr std::string_view kWindowTarget = "dravo_app::window";

}  // namespace

void ShellCommandHost::emit(std::string_view event, std::string payload_json) {
  (void)shell_.emit(event, std::move(payload_json));
}
void ShellCommandHost::run_on_main(std::function<void()> work) { shell_.run_on_main(std::move(work)); }
void ShellCommandHost::show_app_window() {
  // A failure ends here as a warning, and the command that asked carries on.
  if (auto r = shell::show_app_window(shell_, states_, neighbours_, std::nullopt); !r)
    log::warn(kWindowTarget, "could not show the app window", {{"err", r.error()}});
}
void ShellCommandHost::request_exit(int code) { shell_.request_exit(code); }
void ShellCommandHost::request_restart() { shell_.request_restart(); }

}  // namespace dravo::shell
