/*
 * Runs a private GLib context on a spawned thread: `start` hands the context and a new loop to the
 * thread, and `stop` joins it before the destructor releases either.
 */
#include "core/base/glib/loop_thread.h"

#include <glib.h>

#include <utility>

#include "core/base/thread.h"

namespace dravo::glib {

LoopThread::LoopThread() : ctx_(g_main_context_new()) {}

LoopThread::~LoopThread() {
  stop();
  if (loop_) g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
}

Status<Error> LoopThread::start(std::string name, ThreadDefault thread_default, std::function<bool()> before,
                                std::function<void()> after) {
  GMainLoop* loop = g_main_loop_new(ctx_, FALSE);
  GMainContext* context = ctx_;
  const bool push = thread_default == ThreadDefault::Push;
  auto started =
      spawn_thread(std::move(name), [loop, context, push, before = std::move(before), after = std::move(after)] {
        if (push) g_main_context_push_thread_default(context);
        if (!before || before()) g_main_loop_run(loop);
        if (after) after();
        if (push) g_main_context_pop_thread_default(context);
      });
  if (!started) {
    g_main_loop_unref(loop);
    return Err(std::move(started.error()));
  }
  // Kept only once the thread exists, so after a failed start `stop` finds nothing to join.
  loop_ = loop;
  thread_.emplace(std::move(*started));
  return {};
}

void LoopThread::stop() {
  if (!thread_) return;
  // g_main_loop_run marks the loop as running when it begins, so a quit called directly before
  // that would be overwritten.
  g_main_context_invoke(
      ctx_,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop_);
  (void)thread_->join();
  // Lets a later `stop`, such as the destructor's, return at once.
  thread_.reset();
}

}  // namespace dravo::glib
