// The devices page's microphone test: records 100 ms clips of the microphone a dictation
// would use, one after another, and reports each clip's level until it is stopped,
// preempted by a recording, fails, or two minutes have passed.
//
// LevelMeterState is safe for concurrent use; one monitor thread
// "dravo-diagnostics-level-monitor" runs at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/capture/capture.h"
#include "core/capture/sources.h"

namespace dravo::capture {

struct LevelMeterTick {
  double peak_dbfs = -120;
  double rms_dbfs = -120;
  bool is_silent = true;
  std::string state;  // "silent", "quiet", "good"
  bool heard = false;
  // The "diagnostics-level-meter-tick" payload.
  nlohmann::ordered_json payload() const;
};

// Levels of one clip as the meter shows them (`heard` left false).
LevelMeterTick meter_levels(const std::vector<float>& samples);

// Where the meter's events go (the application forwards them to every window).
class LevelMeterEvents {
 public:
  virtual ~LevelMeterEvents() = default;
  virtual void tick(const LevelMeterTick& tick) = 0;    // "diagnostics-level-meter-tick"
  virtual void error(const std::string& text) = 0;      // "diagnostics-level-meter-error"
  virtual void preempted(const std::string& text) = 0;  // "diagnostics-level-meter-preempted"
  virtual void ended() = 0;                             // "diagnostics-level-meter-ended"
};

class LevelMeterState {
 public:
  struct Deps {
    std::function<DeviceOrder()> input_order;  // the saved microphone order
    std::shared_ptr<LevelMeterEvents> events;
    // Builds the clip source for an order (a 100 ms MicSource by default).
    std::function<std::unique_ptr<AudioSource>(const DeviceOrder&)> make_source;
    std::function<Clock::time_point()> now;  // steady clock by default
    // Starts the monitor thread (std::thread by default); an error is the system's text.
    std::function<Result<std::thread, std::string>(std::function<void()>)> spawn;
  };
  explicit LevelMeterState(Deps deps);
  ~LevelMeterState();

  Status<std::string> start();
  // Clears the running monitor's flag; whether one was running. Emits nothing.
  bool stop();
  // The main window closed: stop, and emit "ended" when a monitor was running.
  void on_main_window_closed();
  // Stops the monitor and waits for its thread, as destroying the state does.
  void stop_and_join();

 private:
  void run(std::shared_ptr<std::atomic<bool>> flag, std::optional<std::thread> previous,
           std::unique_ptr<AudioSource> source);
  Deps deps_;
  std::mutex running_mu_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::mutex thread_mu_;
  std::optional<std::thread> thread_;
};

}  // namespace dravo::capture
