// The application's run: the build banner, the single-instance guard, the application
// context (built on its own 8 MiB thread), the shell and its start-up sequence, the
// GTK event loop on the main thread, and the exit order when the loop ends. SIGINT and
// SIGTERM ask the loop to end.
//
// Also the process-wide stand-down signal that tells background work to get out of
// the way, and the background-start test.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace dravo::app {

// Remembers the process arguments for `launched_in_background` (main calls it first).
void record_process_arguments(int argc, char** argv);
// Whether any argument, the program's path included, is exactly "--background".
bool launched_in_background();

// The arguments a restart runs the program with: the same ones without "--background"
// (the user asked for the restart, so the new copy shows its window). The program's
// path is kept as it is.
std::vector<std::string> restart_arguments(const std::vector<std::string>& args);

// Sends on the stand-down signal: its version moves on and every waiter wakes.
void yield_background_work();
uint64_t stand_down_version();
// Waits until the version differs from `seen` or `deadline` passes; true when it moved.
bool wait_for_stand_down(uint64_t seen, std::chrono::steady_clock::time_point deadline);

// Runs the application; returns only to exit the process with that code (a missing
// display, a second copy, a failed start), otherwise ends the process itself.
int run(int argc, char** argv);

}  // namespace dravo::app
