// The Linux Notifier: freedesktop notifications on the session D-Bus
// (org.freedesktop.Notifications). A notice with a target page or a click callback
// carries a "default" action, and an "open" action when it has an action label; the
// server's ActionInvoked signal for either runs its click job once (the notice's own
// callback, else the click handler with its page) until NotificationClosed, and only a
// signal sent by the very connection that answered the Notify call is believed. A
// notice with an identifier is sent as the replacement of the one last shown under that
// identifier (until the server reports it closed). Notices carry the application's icon
// name and desktop entry, "dravo", and their thread id as hint "x-dravo-thread-id".
//
// A thumbnail is never handed over itself: it is copied to a file of our own,
// "dravo-notice-{pid}-{n}.{ext}" in the picture folder ($XDG_RUNTIME_DIR/dravo, made
// 0700, owned by us), created exclusively without following links, mode 0600, and sent
// as hint "image-path". The copy is deleted when the notice closes, is replaced or
// withdrawn, and when the notifier goes. A thumbnail without an extension, or one that
// cannot be copied, leaves the notice without a picture.
//
// The bus is reached on the first `show` (a later call tries again when that failed);
// without a notification server the call fails with kind NoServer and nothing else
// happens; a bus or server that answers AccessDenied gives NotAllowed, and a server that
// does not answer within the call timeout gives Refused. Click signals are received on
// a thread of its own ("dravo-notices"), where the click handler runs. Safe for
// concurrent use; `show` blocks on D-Bus for at most the call timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "notice/notifier.h"

namespace dravo::notice {

struct LinuxNotifierOptions {
  std::string bus_address;  // empty: this login's session bus
  std::chrono::milliseconds call_timeout{5000};
  std::filesystem::path picture_dir{};  // empty: $XDG_RUNTIME_DIR/dravo (none without it)
};

// The extension a picture copy keeps: the part of the file name after its last dot,
// where that dot is not the name's first character; none for "..", a name without one,
// or one that is not UTF-8.
std::optional<std::string> picture_extension(const std::filesystem::path& path);

class LinuxNotifier final : public Notifier {
 public:
  explicit LinuxNotifier(ClickHandler on_click, LinuxNotifierOptions options = {});
  ~LinuxNotifier() override;
  LinuxNotifier(const LinuxNotifier&) = delete;
  LinuxNotifier& operator=(const LinuxNotifier&) = delete;

  Result<NoticeId, NoticeError> show(const NoticeRequest& request) override;
  // Withdraws a delivered notice by the id its server gave it (CloseNotification); an
  // id the server no longer knows is no error.
  Status<NoticeError> withdraw(NoticeId id) override;
  // GetServerInformation answered: allowed; refused with AccessDenied: denied; no bus, no
  // server or no answer within the call timeout: unreadable.
  NoticePermission permission() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::notice
