// A GLib main context of our own, run by a loop on a thread of its own. Subscribe to
// signals with `context()` pushed as thread-default (nobody runs it before `start`),
// then `start`; `stop` (or the destructor) queues the quit on the context itself, so it
// cannot be lost before the loop runs, and joins the thread. The context and loop are
// released by the destructor. Owned and driven by one thread at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/base/join_handle.h"
#include "core/base/result.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace dravo::glib {

class LoopThread {
 public:
  // Whether the loop thread makes the context its thread-default while it runs it.
  enum class ThreadDefault { Leave, Push };

  LoopThread();
  ~LoopThread();
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  GMainContext* context() const { return ctx_; }
  // Starts the thread `name` running the loop. On that thread `before` runs first (the
  // context pushed, where asked) and the loop runs only when it returns true; `after`
  // runs there once the loop has ended (or did not run). The error carries the OS text.
  Status<Error> start(std::string name, ThreadDefault thread_default, std::function<bool()> before = {},
                      std::function<void()> after = {});
  // Quits the loop and waits for its thread; nothing when it never started.
  void stop();

 private:
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::optional<rt::JoinHandle<void>> thread_;
};

}  // namespace dravo::glib
