/*
 * Decides when a bounded join gives up, and logs a worker that panicked or was left running.
 */
#include "core/meeting/base/deadline.h"

namespace dravo::meeting {

bool Deadline::passed() {
  uint64_t now = clock_->mono_ms();
  // Testing the order first keeps the unsigned difference from wrapping; a 5,000 ms gap moves a
  // deadline of 5,500 to 10,500.
  if (now >= last_check_ && now - last_check_ >= 1'000) at_ += now - last_check_;
  last_check_ = now;
  return now >= at_;
}

namespace detail {

void log_worker_panic(const std::string& text) {
  // The payload is dropped; only the fact is logged.
  (void)text;
  log::error("dravo_core::meeting", "a meeting worker thread panicked");
}

void log_worker_detached(uint64_t waited_ms) {
  log::error("dravo_core::meeting",
             "a meeting worker thread did not stop in time; detaching it so the stop sequence continues",
             {{"waited_ms", waited_ms}});
}

}  // namespace detail
}  // namespace dravo::meeting
