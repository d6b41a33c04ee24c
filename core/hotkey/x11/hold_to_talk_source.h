// The hold-to-talk key source: a key tap on its own thread recognises the configured key
// (Right Ctrl, Right Alt or Numpad Enter; Fn is not seen on X and never reacts), feeds a
// HoldToTalkSession, holds Numpad Enter back from other applications while it may be a
// dictation and replays it when the press turns out to be a tap or is declined, keeps
// the tap alive within its re-enable budget, and logs a health heartbeat every minute.
//
// `start` and `stop` are called from one thread at a time; HookHealth is lock-free.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/hotkey/coordinator.h"
#include "core/hotkey/hold_session.h"
#include "core/hotkey/x11/hotkey_source.h"
#include "core/hotkey/x11/key_tap.h"
#include "core/hotkey/x11/tap_runner.h"

namespace dravo::hotkey {

struct HookHealth {
  std::atomic<uint64_t> key_events{0};
  std::atomic<uint64_t> trigger_edges{0};
  std::atomic<uint64_t> injected{0};
  std::atomic<uint64_t> own_replay{0};
  std::atomic<uint64_t> foreign_key{0};
  std::atomic<uint64_t> numpad_no_extended{0};
  std::atomic<uint64_t> max_callback_ns{0};
  std::atomic<uint64_t> last_heartbeat_ns{0};
  const Clock::time_point epoch = Clock::now();
};

// The tap callback's work: routes one key event to the session. On the tap thread.
class HoldKeyHandler : public TapSink {
 public:
  enum class Verdict { Keep, Drop };
  HoldKeyHandler(HoldToTalkKey key, std::shared_ptr<HookHealth> health, std::unique_ptr<HoldToTalkSession> session);

  Verdict handle_event(const TapEvent& event, KeyTap& tap);
  void poll(Clock::time_point now);
  void on_key(const TapEvent& event, KeyTap& tap) override { handle_event(event, tap); }
  void on_disabled() override {}

 private:
  void note_trigger_edge(std::string_view direction, bool consumed);

  HoldToTalkKey key_;
  std::shared_ptr<HookHealth> health_;
  std::mutex mu_;
  std::unique_ptr<HoldToTalkSession> session_;
};

struct HoldSourceParts {
  HoldToTalkKey key = HoldToTalkKey::RightCtrl;
  EventSender edges;
  std::shared_ptr<SharedCoordinator> coordinator;
  std::shared_ptr<HoldUiProbe> probe;
  std::shared_ptr<HookHealth> health;
  std::shared_ptr<std::atomic<bool>> alive;  // the hold binding works
  AppHooks app;
  KeyTapFactory taps;
  std::chrono::nanoseconds install_timeout = kTapInstallTimeout;
  std::chrono::nanoseconds heartbeat_every = std::chrono::seconds(60);
};

class HoldToTalkSource : public HotkeySource {
 public:
  explicit HoldToTalkSource(HoldSourceParts parts);
  ~HoldToTalkSource() override;

  Status<HotkeyError> start() override;
  void stop() override;

  struct Heartbeat;

 private:
  void abandon();

  HoldSourceParts parts_;
  TapRunner runner_;
  std::shared_ptr<Heartbeat> heartbeat_;
};

}  // namespace dravo::hotkey
