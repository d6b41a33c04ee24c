/*
 * Checks how named threads cut their OS name, keep their full one, and hand back a result, an
 * exception's text or a timeout through the join handle. The bodies run on real threads, and a
 * latch rather than a sleep decides when the slow one may finish.
 */
#include "core/base/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <latch>
#include <stdexcept>

namespace dravo {
namespace {

using namespace std::chrono_literals;

TEST(ThreadName, TheOsNameIsCutOnACharacterBoundary) {
  struct Case {
    std::string_view name, os;
  };
  const Case cases[] = {
      {"dravo-hotkey", "dravo-hotkey"},
      {"dravo-meeting-boundary-mic", "dravo-meeting-b"},
      {"dravo-spool-ab\xC3\xA9", "dravo-spool-ab"},  // "é" would straddle byte 15
      {"", ""},
  };
  for (const Case& k : cases) EXPECT_EQ(os_thread_name(k.name), k.os) << k.name;
}

TEST(NamedThread, KeepsTheFullNameAndSetsTheOsName) {
  auto handle = spawn_thread("dravo-meeting-track-system", [] {
    // Fifteen name bytes and the terminating zero; a smaller buffer makes the read fail.
    char os[16] = {};
    pthread_getname_np(pthread_self(), os, sizeof os);
    return current_thread_name() + "|" + os;
  });
  ASSERT_TRUE(handle);
  EXPECT_EQ(*handle->join(), "dravo-meeting-track-system|dravo-meeting-t");
}

TEST(NamedThread, AThrowingBodyIsAReportedFailure) {
  auto handle = spawn_thread("dravo-audio-worker", []() -> int { throw std::runtime_error("device vanished"); });
  ASSERT_TRUE(handle);
  auto r = handle->join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_panic());
  EXPECT_EQ(r.error().message, "device vanished");
}

TEST(NamedThread, JoinWithADeadline) {
  std::latch release(1);
  auto handle = spawn_thread("dravo-slow", [&] { release.wait(); });
  ASSERT_TRUE(handle);
  // The body cannot end before the latch opens, so this wait must time out however slow the
  // machine is.
  EXPECT_EQ(handle->join_for(1ms), std::nullopt);
  EXPECT_FALSE(handle->is_finished());
  release.count_down();
  EXPECT_TRUE(handle->join_for(10s).has_value());
}

}  // namespace
}  // namespace dravo
