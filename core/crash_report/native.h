// Native crash capture: a handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP
// that writes one crash report in the ".ips" form (a one-line JSON header, a line feed,
// a JSON body) into the native reports folder, as "dravo-app-{ms}-{pid}.ips", then
// restores the default action and raises the signal again, so the process still dies by
// its signal.
//
// The handler runs on an alternate signal stack (so a stack overflow is reported too)
// and uses only async-signal-safe calls: every buffer and every constant text is made at
// install, the file is created with O_EXCL and written with write(2), and the image
// offsets come from /proc/self/maps read with read(2). Threads started through
// core/base/thread get an alternate stack of their own; other threads of the process
// are covered unless they overflow their stack.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace dravo::crash_report::native {

struct NativeIdentity {
  std::string app_version;  // "2.10.4"
  std::string os_version;
  std::string build_id;   // the executable's ELF build id, hexadecimal
  std::string proc_name;  // the process's name
};

// Installs the handlers once per process; later calls change nothing.
Status<std::string> install(const std::filesystem::path& native_dir, const NativeIdentity& identity);
// Gives the calling thread its own alternate signal stack (freed at its exit).
void prepare_thread();

// The running executable's ELF build id (GNU note) in hexadecimal; empty without one.
std::string executable_build_id();

}  // namespace dravo::crash_report::native
