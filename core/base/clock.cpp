/*
 * Backs the system clock with the standard steady clock, the wall-clock helper and thread sleep,
 * through one shared stateless instance.
 */
#include "core/base/clock.h"

#include <thread>

#include "core/base/time.h"

namespace dravo {
namespace {

class SystemClocks final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  uint64_t unix_ms() const override { return unix_ms_now(); }
  void sleep_for(std::chrono::nanoseconds d) const override { std::this_thread::sleep_for(d); }  // resumes after EINTR
};

}  // namespace

const Clock& Clock::system() {
  static const SystemClocks clock;
  return clock;
}

// Aliases an empty owner: the pointer is usable, but nothing is counted or deleted.
std::shared_ptr<const Clock> Clock::system_shared() { return {std::shared_ptr<const Clock>(), &system()}; }

}  // namespace dravo
