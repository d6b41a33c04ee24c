/*
 * Reads the calling thread's own CPU clock and turns the time since an earlier reading into whole
 * milliseconds. A mark is meaningful only on the thread that took it.
 */
#include "core/base/thread_cpu.h"

#include <time.h>

namespace dravo {

std::optional<std::chrono::nanoseconds> thread_cpu_now() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return std::nullopt;
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::optional<uint64_t> thread_cpu_ms_since(std::optional<std::chrono::nanoseconds> mark) {
  auto now = thread_cpu_now();
  if (!now || !mark) return std::nullopt;
  // Tested before the unsigned cast, which would turn a negative difference into a huge count.
  if (*now < *mark) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*now - *mark).count());
}

}  // namespace dravo
