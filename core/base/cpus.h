// The CPUs this process may run on: the calling thread's affinity mask, which is what
// `taskset` or a container's cpuset gives the process (threads started afterwards
// inherit it). Worker pools are sized from it, not from the machine's CPU count.
//
// Safe to call from any thread.
#pragma once

#include <optional>

namespace dravo {

// The CPUs in the calling thread's affinity mask; none when it cannot be read.
std::optional<unsigned> affinity_cpus();
// `affinity_cpus()`, else the online processors, at least 1.
unsigned usable_cpus();
// `usable` CPUs at most `cap` (none: no cap), at least 1.
unsigned threads_within(unsigned usable, std::optional<unsigned> cap);

}  // namespace dravo
