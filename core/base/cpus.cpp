/*
 * Works out how many CPUs this process may run on, preferring the affinity mask to the online
 * count, and turns that into a thread count of at least one.
 */
#include "core/base/cpus.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace dravo {

std::optional<unsigned> affinity_cpus() {
  // A mask for up to 1024 CPUs first, larger ones while the kernel's is bigger.
  for (size_t cpus = 1024; cpus <= 1u << 16; cpus *= 4) {
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    std::vector<unsigned char> storage(bytes);
    auto* set = reinterpret_cast<cpu_set_t*>(storage.data());
    if (::sched_getaffinity(0, bytes, set) == 0) {
      const int count = CPU_COUNT_S(bytes, set);
      if (count <= 0) return std::nullopt;
      return static_cast<unsigned>(count);
    }
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

unsigned usable_cpus() {
  if (auto mask = affinity_cpus()) return *mask;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

unsigned threads_within(unsigned usable, std::optional<unsigned> cap) {
  const unsigned n = cap ? std::min(usable, *cap) : usable;
  // A cap of 0 still gives one thread.
  return std::max(n, 1u);
}

}  // namespace dravo
