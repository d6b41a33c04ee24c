// The paste keystroke on GNOME and KDE Plasma under Wayland, through the desktop's
// RemoteDesktop portal (keyboard only): one portal session for the whole run, started
// in the background at start-up (the desktop asks the user; with interface version 2 or
// later the session persists, and the restore token the desktop hands back is kept in
// the key store, replaced at every start and never logged), then each key edge sent
// with NotifyKeyboardKeysym. The text itself goes through the X clipboard, which the
// compositor bridges to XWayland.
//
// The desktop does not say which window has the focus: `focus` answers none.
// Safe for concurrent use; the portal's work runs on its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/hotkey/wayland/portal_client.h"
#include "core/pipeline_runner/delivery/x11/paste_keys.h"

namespace dravo::hotkey::wayland {

// Where the restore token lives (the Secret Service in the application).
struct RestoreTokenStore {
  std::function<std::optional<std::string>()> load;
  std::function<void(const std::string&)> save;
};

struct RemoteDesktopOptions {
  std::chrono::milliseconds request_timeout{10'000};
  // Start waits for the user's answer to the desktop's dialog.
  std::chrono::milliseconds start_timeout{120'000};
};

class RemoteDesktopKeyboard final : public pipeline_runner::PasteKeyboard {
 public:
  enum class State : uint8_t { Starting, Ready, Refused, Unavailable };

  // Returns at once; the session starts on the portal's thread.
  static std::shared_ptr<RemoteDesktopKeyboard> start(RestoreTokenStore tokens, RemoteDesktopOptions options = {});
  // The keyboard started last in this process, while it lives (the permission rows).
  static std::shared_ptr<RemoteDesktopKeyboard> current();
  ~RemoteDesktopKeyboard() override;

  // Always true: a keystroke the desktop does not allow fails in `open` with its reason.
  bool accessibility_trusted() override;
  Result<std::unique_ptr<pipeline_runner::KeySession>, std::string> open() override;
  std::optional<pipeline_runner::FocusedWindow> focus() override { return std::nullopt; }

  State state() const { return state_.load(std::memory_order_acquire); }
  // Blocks until the session has started or failed (tests, and the first paste).
  State wait_started(std::chrono::milliseconds limit);
  // Why no keystroke can be sent now, in the user's words ("" when one can).
  std::string unavailable_reason() const;

  // One key edge: `keysym` pressed (true) or released.
  Status<std::string> send_keysym(uint32_t keysym, bool down);

 private:
  explicit RemoteDesktopKeyboard(RestoreTokenStore tokens, RemoteDesktopOptions options);
  void begin();
  void finish(State state, std::string reason);

  RestoreTokenStore tokens_;
  RemoteDesktopOptions options_;
  PortalClient client_{"dravo-portal-paste"};
  std::string session_;  // on the portal's thread only
  std::atomic<State> state_{State::Starting};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string reason_;
};

}  // namespace dravo::hotkey::wayland
