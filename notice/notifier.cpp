/*
 * Turns page codes and permission values into names, compares notice requests, and offers two
 * helpers around a `Notifier`. `show_plain` fills a request and hands it to whichever notifier it
 * is given, returning that notifier's id or error unchanged. `on_main_thread` wraps a job in a
 * callback that can serve as a request's `on_click`, so the click thread only posts the work.
 * Nothing here keeps state between calls.
 */
#include "notice/notifier.h"

#include <array>

#include "core/base/log.h"

namespace dravo::notice {

std::optional<std::string_view> page_name(uint8_t code) {
  // The position in the array is the page code, so reordering or inserting an entry changes what
  // existing codes open.
  static constexpr std::array<std::string_view, 14> kPages = {"home",
                                                              "dictation_history",
                                                              "dictation_words",
                                                              "dictation_settings",
                                                              "meetings_recorder",
                                                              "meetings_past",
                                                              "meetings_voices",
                                                              "meetings_settings",
                                                              "settings_general",
                                                              "settings_devices",
                                                              "settings_models",
                                                              "settings_integrations",
                                                              "settings_privacy",
                                                              "settings_about"};
  // Code 13 gives "settings_about"; 14 and `kNoClickAction` (255) both end here.
  if (code >= kPages.size()) return std::nullopt;
  return kPages[code];
}

std::string_view permission_name(NoticePermission p) {
  switch (p) {
    case NoticePermission::Allowed: return "allowed";
    case NoticePermission::Denied: return "denied";
    case NoticePermission::NotDetermined: return "not_determined";
    case NoticePermission::Unreadable: break;
  }
  // Also reached by a value outside the enum.
  return "unreadable";
}

// Written by hand because `std::function` compares only with null; a new field must be added here
// too.
bool NoticeRequest::operator==(const NoticeRequest& o) const {
  return title == o.title && body == o.body && target_page == o.target_page && identifier == o.identifier &&
         action == o.action && thumbnail == o.thumbnail && thread_id == o.thread_id &&
         stays_until_answered == o.stays_until_answered && static_cast<bool>(on_click) == static_cast<bool>(o.on_click);
}

Result<NoticeId, NoticeError> show_plain(Notifier& notifier, std::string title, std::string body,
                                         std::optional<uint8_t> page) {
  // Positional: title, body, target_page, identifier, so this line depends on the field order in
  // `NoticeRequest`.
  NoticeRequest request{std::move(title), std::move(body), page, std::string(kDeliveryIdentifier)};
  return notifier.show(request);
}

ClickCallback on_main_thread(MainThreadPost post, std::function<void()> job) {
  return [post = std::move(post), job = std::move(job)] {
    // The callback returns nothing, so this log line is its only report of a failed post.
    if (auto posted = post(job); !posted)
      log::warn("dravo_app::notice", "a notice click could not reach the main thread", {{"err", posted.error()}});
  };
}

}  // namespace dravo::notice
