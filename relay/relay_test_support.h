// Test rigs of the relay: a fake application serving the assistant endpoint with a
// scripted answer per line, and a relay run over socket pairs standing in for
// standard input, output and error.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/runtime.h"
#include "core/base/runtime_io.h"
#include "relay/endpoint.h"
#include "relay/relay.h"

namespace dravo::relay::testing {

// A listening socket of user 65534 at `path`, held by a child process (the caller
// must be root and the folder writable by that user); the child is killed when this
// is dropped. The child makes raw calls only: a child of a threaded process must not
// start threads.
class OtherUserListener {
 public:
  explicit OtherUserListener(const std::filesystem::path& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
      ::chmod(a.sun_path, 0666);
      (void)!::write(ready[1], "r", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    listening_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~OtherUserListener() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }
  bool listening() const { return listening_; }

 private:
  pid_t child_ = -1;
  bool listening_ = false;
};

// Reads whole lines from a blocking descriptor.
class BlockingLines {
 public:
  explicit BlockingLines(int fd) : fd_(fd) {}
  // The next line with its line feed, or "" at the end of the stream.
  std::string next() {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl + 1);
        buf_.erase(0, nl + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
};

// The application's side of the endpoint: every line received is recorded, and the
// script's lines for it are sent back.
class FakeApp {
 public:
  using Script = std::function<std::vector<std::string>(const std::string& line)>;
  // `farewell`: lines sent on a connection once its requests ended.
  FakeApp(std::filesystem::path dir, Script script, std::vector<std::string> farewell = {})
      : script_(std::move(script)), farewell_(std::move(farewell)) {
    auto bound = rt_.block_on([&]() -> rt::Task<bool> {
      auto l = endpoint::Listener::bind(dir);
      if (!l) co_return false;
      listener_ = std::make_unique<endpoint::Listener>(std::move(*l));
      co_return true;
    });
    ok_ = bound && *bound;
    if (ok_) (void)rt_.spawn(serve());
  }
  ~FakeApp() { quit(); }

  bool ok() const { return ok_; }

  // Closes the listener and every connection, as a quitting application does.
  void quit() {
    stop_.cancel();
    rt_.shutdown(std::chrono::milliseconds(0));
  }

  // Blocks until `count` lines have arrived; all lines so far.
  std::vector<std::string> wait_for_lines(std::size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return lines_.size() >= count; });
    return lines_;
  }
  // Blocks until a connection saw the end of the requests (the relay's shutdown).
  void wait_for_end_of_requests() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_; });
  }

 private:
  rt::Task<void> serve() {
    for (;;) {
      auto accepting = listener_->accept();
      auto conn = co_await rt::until_cancelled(stop_.token(), std::move(accepting));
      if (!conn || !*conn) co_return;
      (void)rt::spawn([this, stream = std::make_shared<rt::AsyncFd>(std::move(**conn))]() -> rt::Task<void> {
        auto running = talk(*stream);
        co_await rt::until_cancelled(stop_.token(), std::move(running));
      });
    }
  }
  rt::Task<void> talk(rt::AsyncFd& stream) {
    std::string buf;
    char chunk[4096];
    for (;;) {
      auto read = stream.read_some(chunk);
      auto n = co_await std::move(read);
      if (!n || *n == 0) break;
      buf.append(chunk, *n);
      for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
        std::string line = buf.substr(0, nl + 1);
        buf.erase(0, nl + 1);
        {
          std::lock_guard lock(mu_);
          lines_.push_back(line);
        }
        cv_.notify_all();
        for (const auto& answer : script_(line)) {
          auto w = stream.write_all(answer);
          co_await std::move(w);
        }
      }
    }
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    cv_.notify_all();
    for (const auto& line : farewell_) {
      auto w = stream.write_all(line);
      co_await std::move(w);
    }
  }

  Script script_;
  std::vector<std::string> farewell_;
  rt::Runtime rt_{rt::RuntimeOptions{.name = "fake-app", .worker_threads = 1}};
  rt::CancelSource stop_;
  std::unique_ptr<endpoint::Listener> listener_;
  bool ok_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

// A relay on its own thread over socket pairs.
class RelayRun {
 public:
  RelayRun(RelayOptions options, std::optional<std::filesystem::path> dir) {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_);
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out_);
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, err_);
    out_lines_ = BlockingLines(out_[0]);
    err_lines_ = BlockingLines(err_[0]);
    code_ = std::async(std::launch::async, [=, this] {
      const int code = run_with(options, dir, in_[1], out_[1], err_[1]);
      ::close(in_[1]);
      ::close(out_[1]);
      ::close(err_[1]);
      return code;
    });
  }
  ~RelayRun() {
    end_input();
    if (code_.valid()) code_.wait();
    ::close(out_[0]);
    ::close(err_[0]);
  }
  void send(std::string_view bytes) { (void)!::write(in_[0], bytes.data(), bytes.size()); }
  void end_input() {
    if (in_[0] >= 0) ::close(std::exchange(in_[0], -1));
  }
  std::string next_line() { return out_lines_.next(); }
  std::string next_error_line() { return err_lines_.next(); }
  int exit_code() { return code_.get(); }

 private:
  int in_[2]{-1, -1};
  int out_[2]{-1, -1};
  int err_[2]{-1, -1};
  BlockingLines out_lines_{-1};
  BlockingLines err_lines_{-1};
  std::future<int> code_;
};

}  // namespace dravo::relay::testing
