// The Linux Notifier: freedesktop notifications on the session D-Bus
// (org.freedesktop.Notifications). A notice with a target page carries a "default"
// action; the server's ActionInvoked signal for it runs the click handler, and only a
// signal sent by the very connection that answered the Notify call is believed. A
// notice with an identifier is sent as the replacement of the one last shown under that
// identifier (until the server reports it closed). Notices carry the application's icon
// name and desktop entry, "dravo".
//
// The bus is reached on the first `show` (a later call tries again when that failed);
// without a notification server the call fails with kind NoServer and nothing else
// happens. Click signals are received on a thread of its own ("dravo-notices"), where
// the click handler runs. Safe for concurrent use; `show` blocks on D-Bus for at most
// the call timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "notice/notifier.h"

namespace dravo::notice {

struct LinuxNotifierOptions {
  std::string bus_address;  // empty: this login's session bus
  std::chrono::milliseconds call_timeout{5000};
};

class LinuxNotifier final : public Notifier {
 public:
  explicit LinuxNotifier(ClickHandler on_click, LinuxNotifierOptions options = {});
  ~LinuxNotifier() override;
  LinuxNotifier(const LinuxNotifier&) = delete;
  LinuxNotifier& operator=(const LinuxNotifier&) = delete;

  Status<NoticeError> show(const NoticeRequest& request) override;
  // Withdraws a delivered notice by the id its server gave it (CloseNotification); an
  // id the server no longer knows is no error.
  Status<NoticeError> withdraw(uint32_t id);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::notice
