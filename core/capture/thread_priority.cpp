/*
 * Changes the nice value of the calling thread, logs whether it worked, and sets the thread's
 * name. Raising and lowering share one routine that takes the system call as a function pointer,
 * so the logging can run with a substitute.
 */
#include "core/capture/thread_priority.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/log.h"

namespace dravo::capture {

namespace {
constexpr std::string_view kTarget = "dravo_core::capture";
constexpr int kInteractiveNice = -10;
constexpr int kUtilityNice = 10;

int set_thread_nice(int nice_value) {
  // On Linux a nice value belongs to a single thread, so passing the thread id leaves the rest of
  // the process alone.
  auto tid = static_cast<id_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, tid, nice_value) == 0 ? 0 : errno;
}
}  // namespace

void adjust_current_thread(const std::string& thread_name, int nice_value, SetNiceFn set_nice) {
  bool raise = nice_value < 0;
  std::string level = fmt::format("nice {}", nice_value);
  int err = set_nice(nice_value);
  if (err == 0) {
    log::info(kTarget, raise ? "capture worker thread priority raised" : "background thread priority lowered",
              {{"thread", thread_name}, {"level", level}});
    return;
  }
  log::warn(kTarget,
            raise ? "could not raise the capture worker thread's priority; it runs at normal priority"
                  : "could not lower a background thread's priority; it runs at normal priority",
            {{"thread", thread_name}, {"err", std::string(std::strerror(err))}});
}

void raise_current_thread(const std::string& thread_name) {
  adjust_current_thread(thread_name, kInteractiveNice, set_thread_nice);
}

void lower_current_thread(const std::string& thread_name) {
  adjust_current_thread(thread_name, kUtilityNice, set_thread_nice);
}

// Linux allows 16 bytes including the terminator and rejects longer names, so "dravo-track-worker"
// is set as "dravo-track-wor".
void name_current_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace dravo::capture
