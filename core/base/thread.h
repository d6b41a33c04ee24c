// Named threads. Linux keeps 15 bytes of a thread's name, so the OS name is the name
// cut on a character boundary, while the full name stays readable by the thread
// itself (`current_thread_name()`, for log lines).
//
// `spawn_thread` starts a thread whose result, or the text of an exception escaping
// its body, comes back through a JoinHandle (join_handle.h): a throwing thread is a
// reported failure, never std::terminate. Dropping the handle detaches the thread.
// Everything here is safe to call from any thread.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/join_handle.h"
#include "core/base/result.h"

namespace dravo {

inline constexpr size_t kOsThreadNameBytes = 15;

// The name the OS gets for `name`: at most 15 bytes, never splitting a character.
std::string os_thread_name(std::string_view name);

// Names the calling thread (OS name and full name).
void set_current_thread_name(std::string name);
// The full name given to this thread; for a thread never named by us, its OS name.
const std::string& current_thread_name();
// The name given with `set_current_thread_name` on this thread; empty when none was.
// Allocates nothing, so a fatal-signal handler may read it.
const std::string& given_thread_name();

// Process-wide observers of named threads, set once at start-up (crash capture):
// `on_start` runs first thing on every new named thread; `on_panic` runs on the failing
// thread with the exception that escaped its body, before its handle sees the failure.
struct ThreadHooks {
  void (*on_start)() = nullptr;
  void (*on_panic)(std::exception_ptr) = nullptr;
};
void set_thread_hooks(ThreadHooks hooks);

namespace detail {
void report_thread_panic(std::exception_ptr e);
// Starts a detached thread named `name` running `body`. The error carries the OS text.
Status<Error> start_named_thread(std::string name, std::unique_ptr<rt::detail::BlockingJob> body);
}  // namespace detail

// Starts `body` on a new thread called `name`. Fails when the OS refuses a thread.
template <typename F>
Result<rt::JoinHandle<std::invoke_result_t<F&>>, Error> spawn_thread(std::string name, F body) {
  using T = std::invoke_result_t<F&>;
  auto state = std::make_shared<rt::detail::JoinState<T>>();
  auto top = [body = std::move(body)]() mutable -> T {
    try {
      return body();
    } catch (...) {
      detail::report_thread_panic(std::current_exception());
      throw;
    }
  };
  auto job = std::make_unique<rt::detail::BlockingCall<T, decltype(top)>>(std::move(top), state);
  if (auto started = detail::start_named_thread(std::move(name), std::move(job)); !started) return Err(started.error());
  return rt::JoinHandle<T>(std::move(state));
}

}  // namespace dravo
