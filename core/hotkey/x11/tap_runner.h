// The life of a key tap on its own named thread, shared by the hold-to-talk key and the
// tier-1 shortcut: install with a deadline, a loop of short turns that re-enables a lost
// tap within its budget, and a prompt stop. A tap that finishes installing after
// `start` gave up is uninstalled at once: no tap ever runs without an owner.
//
// `start` and `stop` are called from one thread at a time; the hooks run on the tap thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/join_handle.h"
#include "core/base/result.h"
#include "core/hotkey/hotkey_event.h"
#include "core/hotkey/x11/key_tap.h"

namespace dravo::hotkey {

inline constexpr std::chrono::milliseconds kTapTurn{250};
inline constexpr std::chrono::seconds kTapInstallTimeout{3};
inline constexpr std::chrono::seconds kReenableWindow{30};

// At most three re-enables within any 30 s; the fourth disable inside that span is refused.
class ReenableBudget {
 public:
  bool try_take(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

struct TapRunnerConfig {
  std::string thread_name;
  std::string spawn_failed;    // prefix of the spawn error: "{prefix}: {os error}"
  std::string timed_out;       // the install-timeout error
  std::string install_failed;  // prefix of the tap's install error: "{prefix}: {reason}"
  std::chrono::nanoseconds install_timeout = kTapInstallTimeout;
  std::chrono::milliseconds turn = kTapTurn;
};

struct TapLoopHooks {
  std::function<void(Clock::time_point)> each_turn;  // before each wait
  std::function<void()> reenabled;                   // a lost tap was re-enabled
  std::function<void()> abandon;                     // the budget refused: the tap ends
  std::function<void()> stopped;                     // `stop` ended the loop
  std::function<void()> late_install;                // installed after `start` gave up
};

class TapRunner {
 public:
  TapRunner() = default;
  ~TapRunner();
  TapRunner(const TapRunner&) = delete;
  TapRunner& operator=(const TapRunner&) = delete;

  // Spawns the thread and waits for the install. `sink` must outlive the thread: it is
  // kept alive by the shared pointer until the thread ends.
  Status<std::string> start(const TapRunnerConfig& config, KeyTapFactory factory, TapSpec spec,
                            std::shared_ptr<TapSink> sink, TapLoopHooks hooks);
  // Stops and joins the thread; nothing when it already ended.
  void stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::optional<rt::JoinHandle<void>> thread_;
};

}  // namespace dravo::hotkey
