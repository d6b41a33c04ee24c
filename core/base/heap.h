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
//
// The threshold holds in every arena, while malloc_trim gives back the free top of the
// main one only; and glibc opens a new arena, up to eight per core, for each thread that
// finds the others busy. A dictation's threads (capture, denoiser, detector, recogniser
// and their pools) so spread over ever more arenas, each keeping a free top of up to
// kTrimThreshold: with one-minute idle unloads of the Standard model, dravo-app held
// 36.7 MB of anonymous memory after the first unload and 75.1 MB after the tenth. With
// kArenaMax arenas it held 34.3 MB and 37.3 MB (bench/idle_unload_app_bench.cpp), and the
// recogniser decoded as fast.
#pragma once

#include <cstddef>

namespace dravo::heap {

inline constexpr std::size_t kTrimThreshold = std::size_t{16} << 20;
inline constexpr int kArenaMax = 2;

// Sets the threshold and the arena limit; false when the allocator refused either.
bool apply_policy();

}  // namespace dravo::heap
