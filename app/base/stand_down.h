// The process-wide stand-down signal that tells background work to get out of the way
// (a dictation starts, the application exits). Safe to use from any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace dravo::app {

// Sends on the stand-down signal: its version moves on and every waiter wakes.
void yield_background_work();
uint64_t stand_down_version();
// Waits until the version differs from `seen` or `deadline` passes; true when it moved.
bool wait_for_stand_down(uint64_t seen, std::chrono::steady_clock::time_point deadline);

}  // namespace dravo::app
