/*
 * Brings the differing notice forms of the driver, the key sources and the pipeline down to one
 * `DictationNotice` and queues it. Everything passes through `post_notice`, where the click code
 * becomes an optional page.
 */
#include "app/hotkey/notices.h"

#include "app/hotkey/notice_task.h"

namespace dravo::app::hotkey {

void post_notice(std::shared_ptr<notice::Notifier> layer, const rt::Handle& runtime, std::string trace_id,
                 std::string title, std::string body, uint8_t click_action, std::string kind) {
  std::optional<uint8_t> page;
  // A code without a page name leaves `page` empty, so the notice is still shown.
  if (notice::page_name(click_action)) page = click_action;
  emit_notification(std::move(layer), runtime,
                    DictationNotice{std::move(trace_id), std::move(title), std::move(body), page, std::move(kind)});
}

void emit_notification(std::shared_ptr<notice::Notifier> layer, const rt::Handle& runtime,
                       dravo::hotkey::Notice notice) {
  post_notice(std::move(layer), runtime, std::move(notice.trace_id), std::move(notice.title), std::move(notice.body),
              notice.click_action, std::move(notice.code));
}

void DesktopNotices::emit_notification(dravo::hotkey::Notice notice) {
  // The qualifier is needed: inside the class the plain name finds this member, not the free
  // function.
  hotkey::emit_notification(layer_, runtime_, std::move(notice));
}

pipeline_runner::NoticePoster DesktopNotices::poster() const {
  // Captures copies, so the poster may outlive this object. The views become strings because the
  // queued job can run after the caller's text is gone.
  return [layer = layer_, runtime = runtime_](const std::string& trace_id, std::string_view title,
                                              std::string_view body, uint8_t click_action, std::string_view kind) {
    post_notice(layer, runtime, trace_id, std::string(title), std::string(body), click_action, std::string(kind));
  };
}

std::function<void(const dravo::hotkey::Notice&)> DesktopNotices::app_hook() const {
  return [layer = layer_, runtime = runtime_](const dravo::hotkey::Notice& notice) {
    hotkey::emit_notification(layer, runtime, notice);
  };
}

}  // namespace dravo::app::hotkey
