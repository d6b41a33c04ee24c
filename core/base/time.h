// Wall-clock time as the system stores it: Unix milliseconds.
#pragma once

#include <chrono>
#include <cstdint>

namespace dravo {

// Milliseconds since the Unix epoch, from the system clock.
int64_t unix_millis_now();

// The same as a count: 0 when the clock reads before the epoch.
uint64_t unix_ms_now();

inline int64_t to_unix_millis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

inline std::chrono::system_clock::time_point from_unix_millis(int64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace dravo
