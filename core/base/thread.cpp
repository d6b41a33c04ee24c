#include "core/base/thread.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/unicode.h"

namespace dravo {
namespace {

thread_local std::string tl_name;
thread_local bool tl_named = false;

}  // namespace

std::string os_thread_name(std::string_view name) {
  return std::string(unicode::truncate_bytes(name, kOsThreadNameBytes));
}

void set_current_thread_name(std::string name) {
  // A refusal only costs the name in debuggers and `top`; logs keep the full one.
  pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
  tl_name = std::move(name);
  tl_named = true;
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

Status<Error> start_named_thread(std::string name, std::unique_ptr<rt::detail::BlockingJob> body) {
  // The job is released to the thread only once the thread exists; when the OS refuses
  // a thread, the job is dropped here, which leaves its handle unfinished and unseen.
  auto job = std::shared_ptr<rt::detail::BlockingJob>(std::move(body));
  try {
    std::thread([job, name = std::move(name)]() mutable {
      set_current_thread_name(std::move(name));
      job->run();
    }).detach();
  } catch (const std::system_error& e) {
    return Err(Error{os_error_message(e.code().value())});
  }
  return {};
}

}  // namespace detail
}  // namespace dravo
