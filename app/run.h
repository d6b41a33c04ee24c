// The application's run: the build banner, the single-instance guard, the application
// context (built on its own 8 MiB thread), the shell and its start-up sequence, the
// GTK event loop on the main thread, and the exit order when the loop ends. SIGINT and
// SIGTERM ask the loop to end.
//
// Also the background-start test (the stand-down signal is app/base/stand_down.h).
#pragma once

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

// Runs the application; returns only to exit the process with that code (a missing
// display, a second copy, a failed start), otherwise ends the process itself.
int run(int argc, char** argv);

}  // namespace dravo::app
