// The tests' PowerWatch: keeps the handler and runs it on the caller's thread when a
// test announces a sleep or a wake. `refuse` makes `watch` fail with that error.
#pragma once

#include <mutex>
#include <optional>

#include "power/power_watch.h"

namespace dravo::power {

class FakePowerWatch final : public PowerWatch {
 public:
  Status<PowerError> watch(PowerHandler handler) override {
    std::lock_guard lock(mu_);
    if (refuse) return Err(*refuse);
    if (handler_) return Err(PowerError::already_watched());
    handler_ = std::move(handler);
    return {};
  }

  // Runs the handler as the system would; false when none is installed.
  bool announce(bool awake) {
    PowerHandler handler;
    {
      std::lock_guard lock(mu_);
      handler = handler_;
    }
    if (!handler) return false;
    handler(awake);
    return true;
  }

  std::optional<PowerError> refuse;

 private:
  std::mutex mu_;
  PowerHandler handler_;
};

}  // namespace dravo::power
