// The desktop's notices as the private session bus carries them, recorded by
// dbus-monitor while the watch lives.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/testing/app_process_test_support.h"

namespace dravo::app::testing {

class NoticeWatch {
 public:
  explicit NoticeWatch(const std::filesystem::path& out) : out_(out) {
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* f = std::fopen(out.c_str(), "w");
      if (f) ::dup2(::fileno(f), 1);
      ::execlp("dbus-monitor", "dbus-monitor", "--session",
               "type='method_call',interface='org.freedesktop.Notifications',member='Notify'", nullptr);
      ::_exit(127);
    }
    wait_until(std::chrono::seconds(5),
               [&] { return std::filesystem::exists(out) && std::filesystem::file_size(out) > 0; });
  }
  ~NoticeWatch() { stop(); }
  NoticeWatch(const NoticeWatch&) = delete;
  NoticeWatch& operator=(const NoticeWatch&) = delete;

  // What was recorded so far.
  std::string text() const { return read_file(out_); }
  // Stops watching; how many notices carried `title`.
  size_t count(const std::string& title) {
    stop();
    const std::string recorded = text();
    size_t n = 0;
    for (size_t at = 0; (at = recorded.find("string \"" + title + "\"", at)) != std::string::npos; ++at) ++n;
    return n;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::filesystem::path out_;
  pid_t pid_ = -1;
};

}  // namespace dravo::app::testing
