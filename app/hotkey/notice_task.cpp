/*
 * Sends a notice to the desktop from a blocking thread and sorts the outcome into silence, a debug
 * line or a counted warning. `emit_notification` deals with a missing layer itself, then moves the
 * layer and the notice into a job that runs `show_dictation_notice`. The failure counter is the
 * only state the jobs share.
 */
#include "app/hotkey/notice_task.h"

#include <fmt/format.h>

#include "core/base/log.h"

namespace dravo::app::hotkey {

std::atomic<uint64_t> NOTIFICATION_EMIT_FAILURES{0};

namespace {

constexpr std::string_view kLog = "dravo_app::hotkey";

void skipped(const DictationNotice& n, std::string_view err) {
  log::debug(kLog, fmt::format("skipped the {} notification", n.kind), {{"trace_id", n.trace_id}, {"err", err}});
}

}  // namespace

void emit_notification(std::shared_ptr<notice::Notifier> layer, const rt::Handle& runtime, DictationNotice notice) {
  if (!layer) {
    skipped(notice, "OS notices are not supported in this build");
    return;
  }
  // The handle is dropped at once: the notice task is detached.
  (void)runtime.spawn_blocking(
      [layer = std::move(layer), notice = std::move(notice)] { show_dictation_notice(*layer, notice); });
}

void show_dictation_notice(notice::Notifier& layer, const DictationNotice& notice) {
  auto shown = notice::show_plain(layer, notice.title, notice.body, notice.target_page);
  if (shown) return;
  // A desktop that cannot or may not show notices is a condition, not a failure, so both kinds
  // leave the counter alone.
  if (shown.error().kind == notice::NoticeError::Kind::NoServer ||
      shown.error().kind == notice::NoticeError::Kind::NotAllowed) {
    skipped(notice, shown.error().message);
    return;
  }
  NOTIFICATION_EMIT_FAILURES.fetch_add(1);
  log::warn(kLog, fmt::format("failed to show the {} notification", notice.kind),
            {{"trace_id", notice.trace_id}, {"err", shown.error().message}});
}

}  // namespace dravo::app::hotkey
