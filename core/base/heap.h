// The process's heap policy, set once at the start of dravo-app (every role) and by the
// benchmarks that measure what the application does.
//
// glibc hands the free top of a heap back to the kernel once it passes 128 KB (until a
// freed mapped block raises that), so a large short-lived structure is faulted in again
// page by page each time it is built: the tree read from a megabyte of JSON is 5 MB in
// 20,000 blocks, and at that default each read took some 40 brk calls and 1,300 page
// faults, two thirds of its time. The policy keeps the free top up to kTrimThreshold.
// Blocks above 128 KB are still mapped on their own and unmapped when freed (setting one
// threshold stops glibc moving the other; a mapping threshold of 8 MB left 5 MB more
// resident at idle).
#pragma once

#include <cstddef>

namespace dravo::heap {

inline constexpr std::size_t kTrimThreshold = std::size_t{16} << 20;

// Sets the threshold; false when the allocator refused it.
bool apply_policy();

}  // namespace dravo::heap
