// One running copy per user: `flock` on instance.lock in the runtime folder
// ($XDG_RUNTIME_DIR/dravo, 0700, ours, never a link) plus a Unix socket beside it.
//
// The copy that holds the lock listens on the socket and calls `on_show` for each
// "show" request from a peer whose SO_PEERCRED uid is ours; requests from any other
// uid are refused and logged. A later copy finds the lock taken, sends "show" and is
// told to exit. A socket file left by a killed copy is unlinked while the lock is held.
// The listener runs on its own thread; `on_show` is called there.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/base/result.h"

namespace dravo::shell {

class SingleInstance {
 public:
  enum class Outcome { Primary, ShownOther };

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Primary: `instance` holds the lock and listens. ShownOther: another copy holds it
  // and was asked to show its window; this copy should exit 0.
  struct Acquired {
    Outcome outcome;
    std::unique_ptr<SingleInstance> instance;
  };
  static Result<Acquired, std::string> acquire(const std::filesystem::path& dir, std::function<void()> on_show);

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  SingleInstance() = default;
  void serve();
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  std::function<void()> on_show_;
  std::thread listener_;
};

// $XDG_RUNTIME_DIR/dravo, or none when the variable is unset or not absolute.
std::optional<std::filesystem::path> runtime_lock_dir();

}  // namespace dravo::shell
