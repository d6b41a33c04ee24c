/*
 * Reads the system clock as Unix milliseconds, signed or as a count clamped at zero.
 */
#include "core/base/time.h"

namespace dravo {

int64_t unix_millis_now() { return to_unix_millis(std::chrono::system_clock::now()); }

uint64_t unix_ms_now() {
  const int64_t ms = unix_millis_now();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

}  // namespace dravo
