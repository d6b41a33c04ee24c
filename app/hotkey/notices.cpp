#include "app/hotkey/notices.h"

#include <fmt/format.h>

#include "core/base/log.h"

namespace dravo::app::hotkey {
namespace {

constexpr std::string_view kNoticeTarget = "dravo_app::notice";
constexpr std::string_view kHotkeyTarget = "dravo_app::hotkey";

void post(std::shared_ptr<notice::Notifier> layer, const rt::Handle& runtime, std::string_view target,
          std::string trace_id, std::string title, std::string body, uint8_t click_action, std::string kind) {
  if (!layer) {
    log::debug(target, fmt::format("skipped the {} notification", kind), {{"trace_id", trace_id}});
    return;
  }
  std::optional<uint8_t> page;
  if (notice::page_name(click_action)) page = click_action;
  // Dropping the handle detaches the work: the caller never waits for the desktop.
  (void)runtime.spawn_blocking([layer = std::move(layer), target, trace_id = std::move(trace_id),
                                request = notice::NoticeRequest{std::move(title), std::move(body), page, kind},
                                kind] {
    auto shown = layer->show(request);
    if (shown) return;
    const log::Level level =
        shown.error().kind == notice::NoticeError::Kind::NoServer ? log::Level::Debug : log::Level::Warn;
    log::emit(level, target, fmt::format("failed to show the {} notification", kind),
              {{"trace_id", trace_id}, {"err", shown.error().message}});
  });
}

}  // namespace

void post_notice(std::shared_ptr<notice::Notifier> layer, const rt::Handle& runtime, std::string trace_id,
                 std::string title, std::string body, uint8_t click_action, std::string kind) {
  post(std::move(layer), runtime, kNoticeTarget, std::move(trace_id), std::move(title), std::move(body), click_action,
       std::move(kind));
}

void emit_notification(std::shared_ptr<notice::Notifier> layer, const rt::Handle& runtime,
                       dravo::hotkey::Notice notice) {
  post(std::move(layer), runtime, kHotkeyTarget, std::move(notice.trace_id), std::move(notice.title),
       std::move(notice.body), notice.click_action, std::move(notice.code));
}

void DesktopNotices::emit_notification(dravo::hotkey::Notice notice) {
  hotkey::emit_notification(layer_, runtime_, std::move(notice));
}

pipeline_runner::NoticePoster DesktopNotices::poster() const {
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

notice::ClickHandler log_notice_navigation() {
  return [](uint8_t page) {
    log::info(kNoticeTarget, "a notice was clicked; the main window is not part of this build, so no page opens",
              {{"page", std::string(notice::page_name(page).value_or("unknown"))}});
  };
}

}  // namespace dravo::app::hotkey
