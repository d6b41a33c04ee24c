// PowerWatch over systemd-logind on the system D-Bus (DBUS_SYSTEM_BUS_ADDRESS when set).
//
// While the computer is awake it holds a delay inhibitor ("sleep", mode "delay"), so a
// sleep waits for it. logind's PrepareForSleep(true) runs the handler with false on the
// thread "dravo-power" (its own GLib main context), then closes the inhibitor, which
// lets the sleep go on; PrepareForSleep(false) runs the handler with true and takes a
// new inhibitor, so the next sleep is delayed too. Only signals sent by the current
// owner of org.freedesktop.login1 count (its owner changes are followed); anything
// else on the bus that sends PrepareForSleep is ignored.
//
// `watch` fails with NotSupported when there is no system bus or nobody owns
// org.freedesktop.login1.
#pragma once

#include <memory>

#include "power/power_watch.h"

namespace dravo::power {

class LinuxLogindPowerWatch final : public PowerWatch {
 public:
  LinuxLogindPowerWatch();
  ~LinuxLogindPowerWatch() override;
  LinuxLogindPowerWatch(const LinuxLogindPowerWatch&) = delete;
  LinuxLogindPowerWatch& operator=(const LinuxLogindPowerWatch&) = delete;

  Status<PowerError> watch(PowerHandler handler) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::power
