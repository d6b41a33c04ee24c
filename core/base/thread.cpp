#include "core/base/thread.h"

#include <pthread.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/unicode.h"

namespace dravo {
namespace {

thread_local std::string tl_name;
thread_local bool tl_named = false;
thread_local bool tl_given = false;
const std::string kNoName;

std::atomic<void (*)()> g_on_start{nullptr};
std::atomic<void (*)(std::exception_ptr)> g_on_panic{nullptr};

}  // namespace

std::string os_thread_name(std::string_view name) {
  return std::string(unicode::truncate_bytes(name, kOsThreadNameBytes));
}

void set_current_thread_name(std::string name) {
  // A refusal only costs the name in debuggers and `top`; logs keep the full one.
  pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
  tl_name = std::move(name);
  tl_named = true;
  tl_given = true;
}

const std::string& given_thread_name() { return tl_given ? tl_name : kNoName; }

void set_thread_hooks(ThreadHooks hooks) {
  g_on_start.store(hooks.on_start, std::memory_order_release);
  g_on_panic.store(hooks.on_panic, std::memory_order_release);
}

const std::string& current_thread_name() {
  if (!tl_named) {
    char buf[kOsThreadNameBytes + 1] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) tl_name = buf;
    tl_named = true;
  }
  return tl_name;
}

namespace detail {

void report_thread_panic(std::exception_ptr e) {
  if (auto hook = g_on_panic.load(std::memory_order_acquire)) hook(std::move(e));
}

Status<Error> start_named_thread(std::string name, std::unique_ptr<rt::detail::BlockingJob> body) {
  // The job is released to the thread only once the thread exists; when the OS refuses
  // a thread, the job is dropped here, which leaves its handle unfinished and unseen.
  auto job = std::shared_ptr<rt::detail::BlockingJob>(std::move(body));
  try {
    std::thread([job, name = std::move(name)]() mutable {
      set_current_thread_name(std::move(name));
      if (auto hook = g_on_start.load(std::memory_order_acquire)) hook();
      job->run();
    }).detach();
  } catch (const std::system_error& e) {
    return Err(Error{os_error_message(e.code().value())});
  }
  return {};
}

}  // namespace detail
}  // namespace dravo
