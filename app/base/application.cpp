/*
 * Opens the main window and makes the one notice sender, whose click callback turns a page code
 * into a navigation target and opens the window from a task on the shell's main thread.
 */
#include "app/base/application.h"

#include "core/base/log.h"
#include "notice/linux_notifier.h"

namespace dravo::app {

Status<std::string> Application::show_main(std::optional<shell::NavTarget> target) {
  return shell::show_app_window(*shell, windows, neighbours, target);
}

std::shared_ptr<notice::Notifier> notice_sender(Application& app) {
  if (app.notifier) return app.notifier;
  // `app` outlives the sender: both last until the process ends.
  app.notifier = std::make_shared<notice::LinuxNotifier>([&app](uint8_t page) {
    const std::optional<shell::NavTarget> target = shell::nav_target_from_code(page);
    // The opening runs later, in the posted task, so its failure can only be logged.
    app.shell->post_to_main([&app, target, page] {
      if (auto shown = app.show_main(target); !shown)
        log::warn("dravo_app::notice", "a notice click could not open its page",
                  {{"err", shown.error()}, {"page", std::string(notice::page_name(page).value_or("unknown"))}});
    });
  });
  return app.notifier;
}

}  // namespace dravo::app
