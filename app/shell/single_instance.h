// One running copy per user: `flock` on instance.lock in the runtime folder
// ($XDG_RUNTIME_DIR/dravo, 0700, ours, never a link) plus a Unix socket beside it.
//
// The copy that holds the lock listens on the socket and calls `on_show` for each
// "show" request from a peer whose SO_PEERCRED uid is ours; requests from any other
// uid are refused and logged. A later copy finds the lock taken, sends "show" and is
// told to exit. A socket file left by a killed copy is unlinked while the lock is held.
// The listener runs on its own thread; `on_show` is called there.
//
// The same socket carries push-to-talk requests ("ptt press", "ptt release", "ptt
// toggle", "ptt cancel"), which `dravo-app --ptt VERB` sends from a compositor's key
// binding where no portal reports the hold key. They go to the handler set with
// `set_ptt_handler` (called on the listener thread; it must return quickly).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/shell/ptt_client.h"
#include "core/base/result.h"

namespace dravo::shell {

// Accepts or refuses one push-to-talk request (refused: nothing can take it now).
using PttHandler = std::function<bool(PttVerb)>;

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

  // Sends one push-to-talk request to the copy that holds the lock in `dir`; never takes
  // the lock. The error says why the request was not taken (no copy running, refused).
  static Status<std::string> send_ptt(const std::filesystem::path& dir, PttVerb verb) {
    return send_ptt_request(dir, verb);
  }

  const std::filesystem::path& socket_path() const { return socket_path_; }
  // Safe from any thread; until it is set (or with an empty handler) requests are refused.
  void set_ptt_handler(PttHandler handler);

 private:
  SingleInstance() = default;
  void serve();
  std::string answer(const std::string& request);
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  std::function<void()> on_show_;
  std::mutex ptt_mu_;
  PttHandler on_ptt_;
  std::thread listener_;
};

}  // namespace dravo::shell
