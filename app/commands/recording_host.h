// A CommandHost without windows, for the headless command driver and tests: events
// go to a callback, main-thread work runs in order on a thread of its own
// ("driver-main", awaited as the shell's main thread is), and window, exit, restart
// and quit requests are only recorded. Safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/host.h"

namespace dravo::commands {

class RecordingHost final : public CommandHost {
 public:
  using EventSink = std::function<void(std::string_view event, const std::string& payload_json)>;
  explicit RecordingHost(EventSink on_event);
  ~RecordingHost() override;

  void emit(std::string_view event, std::string payload_json) override;
  void run_on_main(std::function<void()> work) override;
  void show_app_window() override;
  void request_exit(int code) override;
  void request_restart() override;
  void quit_with_confirm() override;

  struct Requests {
    int show_app_window = 0;
    std::vector<int> exits;
    int restarts = 0;
    int quits = 0;
    int quits_off_main = 0;  // quit requests that did not come on the main thread
  };
  Requests requests() const;
  // Waits up to `limit` until `count` exit requests have come; whether they have.
  bool wait_for_exits(size_t count, std::chrono::milliseconds limit) const;
  // True while work handed to `run_on_main` is running on the main thread.
  bool on_main_thread() const;

 private:
  void main_loop();
  EventSink on_event_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  mutable std::condition_variable exit_cv_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  Requests requests_;
  std::thread main_;
};

}  // namespace dravo::commands
