// The calling thread's CPU time, for the cost figures that stages and workers report.
// Safe to call from any thread; each call reads the caller's own clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace dravo {

// The calling thread's CPU-time clock; none when the system has none.
std::optional<std::chrono::nanoseconds> thread_cpu_now();
// Whole ms of the calling thread's CPU time since a mark taken from it (none without a
// mark or a clock; 0 when the clock reads earlier than the mark).
std::optional<uint64_t> thread_cpu_ms_since(std::optional<std::chrono::nanoseconds> mark);

}  // namespace dravo
