// The notices of dictation control: every notice the driver, the key sources and the
// pipeline post goes through `DesktopNotices`, which hands it to the dictation notice
// task (app/hotkey/notice_task.h) on the blocking pool and returns at once. A notice that
// cannot be shown is logged and counted there; nothing here fails its caller.
//
// The click target page is kept with the notice; what a click does is the click
// handler's, injected by the application when it builds the notice sender.
//
// Safe for concurrent use from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/runtime.h"
#include "core/hotkey/neighbours.h"
#include "core/pipeline_runner/blocking_tasks.h"
#include "notice/notifier.h"

namespace dravo::app::hotkey {

// Queues the notice on the blocking pool and returns at once. `layer` null: the notice
// is skipped. Click code 255 (or a code that names no page) shows the notice without a
// click action.
void post_notice(std::shared_ptr<notice::Notifier> layer, const rt::Handle& runtime, std::string trace_id,
                 std::string title, std::string body, uint8_t click_action, std::string kind);

// The same for a notice of the dictation code, whose kind is its notice code.
void emit_notification(std::shared_ptr<notice::Notifier> layer, const rt::Handle& runtime,
                       dravo::hotkey::Notice notice);

class DesktopNotices final : public dravo::hotkey::Notifier {
 public:
  explicit DesktopNotices(std::shared_ptr<notice::Notifier> layer, rt::Handle runtime = rt::Runtime::shared().handle())
      : layer_(std::move(layer)), runtime_(std::move(runtime)) {}

  void emit_notification(dravo::hotkey::Notice notice) override;
  // The pipeline's notice poster (trace id, title, body, click action, kind).
  pipeline_runner::NoticePoster poster() const;
  // What the key sources call (`AppHooks::notify`).
  std::function<void(const dravo::hotkey::Notice&)> app_hook() const;

 private:
  std::shared_ptr<notice::Notifier> layer_;
  rt::Handle runtime_;
};

}  // namespace dravo::app::hotkey
