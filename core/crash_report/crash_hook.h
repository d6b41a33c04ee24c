// The crash hook: installed once at start-up, it turns every panic into a local crash
// report file and every fatal signal into a native report (native.h).
//
// A panic here is an exception that reaches a named thread's top (core/base/thread) or
// std::terminate. The hook runs on the failing thread, writes "crash-{ms}.json" into the
// crashes folder, logs that it did (target "dravo_core::crash_report"), and then lets
// the failure go on as before: the thread's handle reports it, or the previous
// terminate handler prints it and aborts. It takes no lock; several threads may run it
// at once.
#pragma once

#include <exception>
#include <filesystem>
#include <source_location>
#include <string>

#include "core/crash_report/crash_file.h"

namespace dravo::crash_report {

// Installs the panic hook and the fatal-signal handlers; native reports go to the
// "native" folder inside `crashes_dir`. Once per process; later calls change nothing.
void install(const std::filesystem::path& crashes_dir, const std::string& build);

// The native reports folder for a crashes folder.
std::filesystem::path native_reports_dir(const std::filesystem::path& crashes_dir);

// The record of the panic `e` on the calling thread, as the hook writes it: the panic's
// own location and backtrace for a `dravo::Panic`, else `caught_at` and a backtrace
// taken now.
CrashReport capture_panic(const std::exception_ptr& e, const std::string& build, std::source_location caught_at);
// The calling thread's name as a crash report gives it: the name it was given, else
// "main" on the main thread, else "<unnamed>".
std::string crash_thread_name();

}  // namespace dravo::crash_report
