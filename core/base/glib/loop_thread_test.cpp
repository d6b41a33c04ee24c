#include "core/base/glib/loop_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace dravo::glib {
namespace {

struct Seen {
  std::thread::id thread;
  GMainContext* thread_default = nullptr;
};

// Runs one callback on the loop's context and answers where it ran.
Seen run_on(LoopThread& loop) {
  std::promise<Seen> seen;
  g_main_context_invoke(
      loop.context(),
      [](gpointer p) -> gboolean {
        static_cast<std::promise<Seen>*>(p)->set_value(
            {std::this_thread::get_id(), g_main_context_get_thread_default()});
        return G_SOURCE_REMOVE;
      },
      &seen);
  return seen.get_future().get();
}

TEST(LoopThread, RunsItsContextOnItsOwnThreadAsAskedForTheThreadDefault) {
  struct Case {
    LoopThread::ThreadDefault thread_default;
    bool pushed;
  };
  for (const Case& c : {Case{LoopThread::ThreadDefault::Push, true}, Case{LoopThread::ThreadDefault::Leave, false}}) {
    LoopThread loop;
    ASSERT_TRUE(loop.start("dravo-glib-test", c.thread_default).has_value());
    const Seen seen = run_on(loop);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(seen.thread_default, c.pushed ? loop.context() : nullptr);
    loop.stop();
    loop.stop();  // a second stop has nothing left to do
  }
}

TEST(LoopThread, AQuitQueuedBeforeTheLoopRunsIsNotLost) {
  // Stopping at once after the start: the quit waits on the context for the loop.
  for (int i = 0; i < 20; ++i) {
    LoopThread loop;
    ASSERT_TRUE(loop.start("dravo-glib-test", LoopThread::ThreadDefault::Leave).has_value());
  }
}

// The set-up and tear-down run on the loop's thread with its context pushed; a set-up
// that fails leaves the loop unrun (stop still returns) and the tear-down still runs.
TEST(LoopThread, SetUpAndTearDownRunOnTheLoopsThread) {
  for (const bool opened : {true, false}) {
    LoopThread loop;
    Seen before, after;
    ASSERT_TRUE(loop.start(
                        "dravo-glib-test", LoopThread::ThreadDefault::Push,
                        [&] {
                          before = {std::this_thread::get_id(), g_main_context_get_thread_default()};
                          return opened;
                        },
                        [&] {
                          after = {std::this_thread::get_id(), g_main_context_get_thread_default()};
                        })
                    .has_value());
    if (opened) EXPECT_EQ(run_on(loop).thread, before.thread);
    loop.stop();
    SCOPED_TRACE(opened);
    EXPECT_NE(before.thread, std::this_thread::get_id());
    EXPECT_EQ(after.thread, before.thread);
    EXPECT_EQ(before.thread_default, loop.context());
    EXPECT_EQ(after.thread_default, loop.context());
  }
}

TEST(LoopThread, ANeverStartedLoopOnlyReleasesItsContext) {
  LoopThread loop;
  EXPECT_NE(loop.context(), nullptr);
  loop.stop();
}

}  // namespace
}  // namespace dravo::glib
