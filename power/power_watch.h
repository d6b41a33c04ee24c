// Sleep and wake of the computer, as the application hears of them.
//
// A `PowerWatch` installs the application's handler once and then delivers to it, on a
// thread of its own, `false` when the system is about to sleep and `true` when it has
// woken. The sleep waits until the handler returns (bounded by the system's own delay
// limit), so the handler can seal a recording before the computer goes down; the
// program never vetoes a sleep.
//
// `LinuxLogindPowerWatch` (linux_logind_power_watch.h) listens to systemd-logind;
// `FakePowerWatch` (fake_power_watch.h) is the tests' double. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/result.h"

namespace dravo::power {

enum class PowerEvent : uint8_t { WillSleep = 0, HasWoken = 1 };

// The handler: awake false before a sleep, true after a wake.
using PowerHandler = std::function<void(bool awake)>;

class PowerError {
 public:
  enum class Kind : uint8_t { NotSupported, AlreadyWatched, Other };

  // The system cannot tell this program about sleep (no system bus, no logind).
  static PowerError not_supported(std::string why) { return {Kind::NotSupported, std::move(why)}; }
  static PowerError already_watched() { return {Kind::AlreadyWatched, "sleep notifications are already watched"}; }
  static PowerError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& to_string() const { return text_; }

 private:
  PowerError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

class PowerWatch {
 public:
  virtual ~PowerWatch() = default;
  // Installs `handler` and starts watching. A second call fails with AlreadyWatched
  // and keeps the first handler.
  virtual Status<PowerError> watch(PowerHandler handler) = 0;
};

}  // namespace dravo::power
