// An in-memory KeyTap for tests. The test drives it through FakeKeyTapControl from its
// own thread: key events, disables, a held-back or failing install; the tap delivers them
// on the tap thread inside `run_for`. Replays are recorded and come back marked `own`.
// FakeKeyTapControl is safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/hotkey/x11/key_tap.h"

namespace dravo::hotkey {

class FakeKeyTapControl : public std::enable_shared_from_this<FakeKeyTapControl> {
 public:
  static std::shared_ptr<FakeKeyTapControl> create() { return std::make_shared<FakeKeyTapControl>(); }
  KeyTapFactory factory();

  void fail_install(std::string reason);
  void hold_install();  // install blocks until release_install
  void release_install();
  void fail_reenable(bool fail);
  // While held, the tap thread stays inside `run_for` delivering nothing, as a thread
  // the scheduler does not run.
  void hold_delivery();
  void release_delivery();

  // `at`: when the key moved, as a platform that timestamps its events reports it.
  void down(uint16_t key, bool autorepeat = false, std::optional<std::chrono::steady_clock::time_point> at = {});
  void up(uint16_t key, std::optional<std::chrono::steady_clock::time_point> at = {});
  void disable();
  // The focused window the tap reports with the key events queued from now on.
  void set_focus(std::optional<uint64_t> window);
  // Waits until every queued report was handed to the sink.
  bool wait_delivered(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until the tap is installed (true) or the timeout passes.
  bool wait_installed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until the tap was uninstalled at least once.
  bool wait_uninstalled(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Loses the tap `times` times, each after the previous one was re-enabled (or the tap
  // given up), as separate losses happen on separate turns; then waits for the tap to
  // be uninstalled when the last loss was refused.
  void lose(int times);

  std::vector<uint16_t> replays() const;
  std::optional<TapSpec> spec() const;
  int installs() const;
  int uninstalls() const;
  int reenables() const;
  bool installed() const;

  // Used by the fake tap.
  struct Item {
    bool disabled = false;
    TapEvent event;
    std::optional<uint64_t> focus{};
  };
  Status<std::string> do_install(const TapSpec& spec);
  std::optional<Item> next(std::chrono::milliseconds max);
  void delivered();
  void wake();
  bool do_reenable();
  void do_replay(uint16_t key);
  void do_uninstall();

 private:
  void push(Item item);
  template <typename T>
  T locked(const T& value) const {
    std::lock_guard lock(mu_);
    return value;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  size_t in_hand_ = 0;
  bool woken_ = false;
  bool hold_install_ = false;
  bool hold_delivery_ = false;
  bool installed_ = false;
  bool fail_reenable_ = false;
  std::optional<std::string> install_error_;
  std::optional<uint64_t> focus_;
  std::optional<TapSpec> spec_;
  std::vector<uint16_t> replays_;
  int installs_ = 0, uninstalls_ = 0, reenables_ = 0;
};

}  // namespace dravo::hotkey
