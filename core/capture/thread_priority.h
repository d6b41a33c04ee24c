// Scheduling priority of capture and background threads: capture workers raise
// themselves (nice -10), background analysis runs lowered (nice +10). A refused change
// is logged and the thread carries on at normal priority. Acts on the calling thread only.
#pragma once

#include <exception>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/base/result.h"
#include "core/capture/capture_types.h"

namespace dravo::capture {

void raise_current_thread(const std::string& thread_name);
void lower_current_thread(const std::string& thread_name);

// The nice value change and its outcome (0 or an errno), for tests of the logging.
using SetNiceFn = int (*)(int nice_value);
void adjust_current_thread(const std::string& thread_name, int nice_value, SetNiceFn set_nice);

// Sets the OS name of the calling thread (cut to 15 bytes).
void name_current_thread(const std::string& name);

// Runs `work` on a lowered thread named `thread_name` and waits for it. A spawn failure
// or an exception escaping the work becomes the error text.
template <typename F>
auto run_lowered(const std::string& thread_name, F&& work) -> Result<std::invoke_result_t<F>, std::string> {
  using R = std::invoke_result_t<F>;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr failure;
  try {
    std::thread t([&] {
      name_current_thread(thread_name);
      lower_current_thread(thread_name);
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          value.emplace(true);
        } else {
          value.emplace(work());
        }
      } catch (...) {
        failure = std::current_exception();
      }
    });
    t.join();
  } catch (const std::system_error& e) {
    return Err(std::string(e.code().message()));
  }
  if (failure) return Err(panic_message(failure));
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(*value);
  }
}

}  // namespace dravo::capture
