/*
 * Connects failing threads and std::terminate to the crash report writer. Installation publishes
 * one process-wide record, then sets the terminate handler, the thread hooks and the native
 * handler. A panic on either path goes through the same steps: load that record, capture the
 * exception on the failing thread, write the file and log the outcome. Control then returns to the
 * thread code or passes to the earlier terminate handler.
 */
#include "core/crash_report/crash_hook.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/panic.h"
#include "core/base/runtime.h"
#include "core/base/thread.h"
#include "core/base/time.h"
#include "core/crash_report/native.h"
#include "core/pipeline_runner/reports/machine_facts.h"

namespace dravo::crash_report {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "dravo_core::crash_report";
constexpr int kMaxFrames = 64;

struct Installed {
  fs::path dir;
  std::string build;
  std::terminate_handler previous = nullptr;
};
// Null until install publishes a record with release order; readers load it with acquire and so
// see its folder and build filled in. A published record is not freed, which lets handlers use it
// without a lock at any time.
std::atomic<Installed*> g_installed{nullptr};

// Numbered frames, each with its symbol (demangled) and offset where the loader knows
// one, else the image and offset.
std::string render_backtrace(void* const* frames, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    Dl_info info{};
    std::string what;
    // dladdr can find the image and still have no symbol for the address, so success alone does
    // not mean there is a name to print.
    if (::dladdr(frames[i], &info) && info.dli_sname) {
      int status = -1;
      char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      // The offset counts from the symbol's start: an address of 0x1040 in a function that starts
      // at 0x1000 prints as "name+0x40".
      what = fmt::format("{}+0x{:x}", status == 0 && demangled ? demangled : info.dli_sname,
                         uintptr_t(frames[i]) - uintptr_t(info.dli_saddr));
      // __cxa_demangle returns a malloc'd buffer, or null on failure, which free accepts. The text
      // has been copied into `what` by now.
      std::free(demangled);
    } else if (info.dli_fname) {
      what = fmt::format("{}+0x{:x}", info.dli_fname, uintptr_t(frames[i]) - uintptr_t(info.dli_fbase));
    } else {
      what = fmt::format("0x{:x}", uintptr_t(frames[i]));
    }
    out += fmt::format("{:>4}: {}\n", i, what);
  }
  return out;
}

std::string format_location(const std::source_location& at) {
  return fmt::format("{}:{}:{}", at.file_name(), at.line(), at.column());
}

void record_panic(const std::exception_ptr& e, std::source_location caught_at) {
  Installed* in = g_installed.load(std::memory_order_acquire);
  // Without an installed record there is no folder to write to, so the panic goes on unrecorded.
  if (!in) return;
  CrashReport report = capture_panic(e, in->build, caught_at);
  auto written = write_crash_report(in->dir, report);
  if (written) {
    log::error(kTarget, "panic captured; local crash report written",
               {{"path", written->string()}, {"thread", report.thread_name}, {"message", report.message}});
  } else {
    log::error(kTarget, "panic captured but failed to write the local crash report",
               {{"err", written.error().to_string()}, {"thread", report.thread_name}, {"message", report.message}});
  }
}

// current() is evaluated on this line, so an exception that carries no location of its own is
// reported as coming from here.
void on_thread_panic(std::exception_ptr e) { record_panic(e, std::source_location::current()); }

void on_thread_start() { native::prepare_thread(); }

[[noreturn]] void on_terminate() {
  record_panic(std::current_exception(), std::source_location::current());
  Installed* in = g_installed.load(std::memory_order_acquire);
  // The earlier handler runs after the report is on disk, since it normally does not return. The
  // abort below covers having none, or one that does return.
  if (in && in->previous) in->previous();
  std::abort();
}

}  // namespace

std::string crash_thread_name() {
  const std::string& given = given_thread_name();
  if (!given.empty()) return given;
  // On Linux the first thread's id equals the process id; other threads have ids of their own.
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  return "<unnamed>";
}

CrashReport capture_panic(const std::exception_ptr& e, const std::string& build, std::source_location caught_at) {
  CrashReport r;
  r.unix_ms = unix_ms_now();
  r.build = build;
  r.thread_name = crash_thread_name();
  r.message = rt::describe_exception(e);
  const Panic* panic = nullptr;
  if (e) {
    // Rethrowing is the way to reach the object behind an exception_ptr. The second handler
    // swallows everything that is not a Panic, so nothing escapes from the capture.
    try {
      std::rethrow_exception(e);
    } catch (const Panic& p) {
      panic = &p;
      r.location = format_location(p.where());
      r.backtrace = render_backtrace(p.frames(), p.frame_count());
    } catch (...) {
    }
  }
  // Other exceptions carry no trace, so the stack is taken here. It shows where the exception was
  // caught, not where it was thrown.
  if (!panic) {
    r.location = format_location(caught_at);
    void* frames[kMaxFrames];
    r.backtrace = render_backtrace(frames, ::backtrace(frames, kMaxFrames));
  }
  r.pid = uint32_t(::getpid());
  r.capability = activity::current_capability();
  r.message_static = panic && panic->is_static();
  return r;
}

fs::path native_reports_dir(const fs::path& crashes_dir) { return crashes_dir / "native"; }

void install(const fs::path& crashes_dir, const std::string& build) {
  auto* in = new Installed{crashes_dir, build, nullptr};
  Installed* expected = nullptr;
  // The first caller wins. A later one frees its own record and returns before touching any
  // handler, so on_terminate cannot be saved as its own predecessor.
  if (!g_installed.compare_exchange_strong(expected, in, std::memory_order_acq_rel)) {
    delete in;
    return;
  }
  in->previous = std::set_terminate(on_terminate);
  set_thread_hooks(ThreadHooks{on_thread_start, on_thread_panic});

  native::NativeIdentity id;
  // "2.10.4+abc1234" becomes "2.10.4". With no '+', find gives npos and the whole build string is
  // kept.
  id.app_version = build.substr(0, build.find('+'));
  id.os_version = pipeline_runner::machine_facts().os_version.value_or("");
  id.build_id = native::executable_build_id();
  id.proc_name = program_invocation_short_name;
  // A failure here is only logged; the terminate and thread hooks set above stay in force.
  if (auto done = native::install(native_reports_dir(crashes_dir), id); !done)
    log::warn(kTarget, "could not install the native crash handler; native crashes leave no report",
              {{"err", done.error()}});
}

}  // namespace dravo::crash_report
