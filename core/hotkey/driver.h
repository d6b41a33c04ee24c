// The hotkey driver: the one thread ("dravo-hotkey-driver") that turns hotkey events
// into dictations. For each event it asks the coordinator what to do and starts,
// stops or cancels the capture; between events it runs the no-sound countdown. It is
// the only owner of a dictation's capture, session latch and countdown.
//
// `HotkeyDriver` itself is single-threaded: `handle` and `tick` run on the driver
// thread (tests call them directly with a fake clock).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/orphan_gauge.h"
#include "core/base/result.h"
#include "core/base/runtime.h"
#include "core/hotkey/capture_finish.h"
#include "core/hotkey/coordinator.h"
#include "core/hotkey/dictation_state.h"
#include "core/hotkey/hold_session.h"
#include "core/hotkey/neighbours.h"
#include "core/hotkey/no_sound.h"
#include "core/hotkey/seams.h"
#include "core/hotkey/session.h"

namespace dravo::hotkey {

// One dictation model the catalogue knows.
struct CatalogueEntry {
  std::string model_id;
  uint8_t engine_choice = 0;  // 0 live streaming, 1 segment by segment
  bool dictation = true;      // may be used for dictation
};
std::vector<CatalogueEntry> dictation_catalogue();

struct DriverContext {
  std::shared_ptr<SharedCoordinator> coordinator;
  EventReceiver events;
  EventSender sender;
  std::shared_ptr<EnginePrewarmer> prewarmer;
  std::shared_ptr<CaptureSink> sink;
  std::shared_ptr<LiveRecognizer> recognizer;
  std::shared_ptr<DictationCapture> capture;
  std::shared_ptr<std::atomic<bool>> remove_all_data;
  std::shared_ptr<HoldUiProbe> probe;
  std::shared_ptr<OrphanGauge> background;
  std::shared_ptr<std::atomic<uint64_t>> keep_recording;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<CancelShortcut> cancel_shortcut;
  std::shared_ptr<DictationHost> host;
  OverlayContext overlay;
  Sleeper notice_sleep = real_sleeper();  // the deferred refusal notice's polls
  std::shared_ptr<const dravo::Clock> clock = dravo::Clock::system_shared();
  rt::Handle runtime = rt::Runtime::shared().handle();
  std::vector<CatalogueEntry> catalogue = dictation_catalogue();
};

// The bodies of the notices that name why nothing was recorded.
inline constexpr std::string_view kModelDownloadFailed =
    "The dictation model couldn't be downloaded, so nothing was recorded. Check your internet connection, then "
    "choose Try again in Settings \u203a Models.";
inline constexpr std::string_view kModelNeedsSpace =
    "There isn't enough free space to download the dictation model, so nothing was recorded. Settings \u203a Models "
    "says how much is needed.";
inline constexpr std::string_view kNoMicrophoneBody =
    "No microphone found, so nothing was recorded. Connect a microphone, or choose one in Settings \u203a Devices.";
// How the capture names a missing microphone (its "no input device" error).
inline constexpr std::string_view kNoInputDevicePrefix = "no input device:";

// Tells the user once that a live dictation failed, and shows the failed stage. A
// capture that found no microphone says so instead of asking for a bug report.
void notify_live_failure(Notifier& notifier, const OverlayContext& overlay, const std::string& trace_id,
                         SessionFailure failure);

// The no-sound countdown of the recording in progress.
struct NoSoundCountdown {
  std::string trace_id;
  NoSoundMonitor monitor;
  Clock::time_point next_tick;
  uint64_t epoch = 0;
  uint64_t started_at_ms = 0;
  UiTrigger trigger = UiTrigger::Chord;
  bool can_click = false;
  HotkeyRole role = HotkeyRole::Dictate;
};

class HotkeyDriver {
 public:
  explicit HotkeyDriver(DriverContext ctx);

  // One received (or made) event: main loop steps from the coordinator on.
  void handle(const HotkeyEvent& event);
  // When the countdown wants its next tick; nothing while no countdown exists.
  std::optional<Clock::time_point> next_tick() const;
  // The countdown tick; a synthetic Ended event when the countdown ran out.
  std::optional<HotkeyEvent> tick();
  // The thread body: waits for events and countdown ticks until the channel ends.
  void run();

  bool holds_capture() const { return live_.has_value(); }
  bool has_countdown() const { return countdown_.has_value(); }
  uint64_t epoch() const { return epoch_->load(std::memory_order_acquire); }
  std::optional<std::string> session_trace_id() const;

 private:
  struct Session {
    std::string trace_id;
    SessionFailure failure;
    std::shared_ptr<FastPathSlot> fast_path;
    uint64_t epoch = 0;
    HotkeyRole role = HotkeyRole::Dictate;
  };
  struct Live {
    std::unique_ptr<LiveCapture> capture;
    std::shared_ptr<std::atomic<uint64_t>> progress;
  };

  void start(const HotkeyEvent& event);
  void stop(const HotkeyEvent& event);
  void cancel(bool provisional);
  void back_to_idle();
  void refuse_for_meeting(const std::string& trace_id, std::unique_ptr<LiveCapture> opened);
  void refuse_previous_work(const Notice& notice, bool restart_needed, std::optional<uint64_t> provisional);
  void notify(Notice notice);
  void emit_recording(const NoSoundCountdown& c, std::optional<NoSoundView> no_sound);
  void tell_declined_press();
  void end_declined_press();

  DriverContext ctx_;
  std::shared_ptr<std::atomic<uint64_t>> epoch_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::optional<Session> session_;
  std::optional<Live> live_;
  std::optional<RecordingFacts> recording_;
  std::optional<NoSoundCountdown> countdown_;
  // Whether the last stop showed the overlay with its transcribing stage.
  bool transcribing_shown_ = false;
};

// Starts the driver thread; it runs for the rest of the process.
Result<rt::JoinHandle<void>, Error> spawn_hotkey_driver(DriverContext ctx);

}  // namespace dravo::hotkey
