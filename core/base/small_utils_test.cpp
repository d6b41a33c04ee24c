// The small-utility floor: ASCII text, saturating arithmetic, the clocks (the thread's
// CPU clock too) and the CPUs the process may use.
#include <gtest/gtest.h>

#include <sched.h>

#include <limits>

#include "core/base/ascii.h"
#include "core/base/clock.h"
#include "core/base/cpus.h"
#include "core/base/saturating.h"
#include "core/base/thread_cpu.h"

namespace dravo {
namespace {

TEST(Ascii, LowersAndTrimsOnlyAsciiAndLeavesOtherBytes) {
  struct Case {
    std::string_view in, lower, trimmed;
  };
  // The escapes are UTF-8 bytes: lowering changes just A to Z and trimming strips just ASCII
  // whitespace, so an all-blank text trims to the empty one and a two-byte character at either end
  // survives whole.
  const Case cases[] = {
      {"Content-Type", "content-type", "Content-Type"},
      {" \t\n\v\f\rKey\r\n", " \t\n\v\f\rkey\r\n", "Key"},
      {"\xC3\x89t\xC3\xA9 ", "\xC3\x89t\xC3\xA9 ", "\xC3\x89t\xC3\xA9"},  // É is not ASCII: kept
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},    // no-break space is not trimmed
      {"   ", "   ", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(ascii::lower(c.in), c.lower);
    EXPECT_EQ(ascii::trim(c.in), c.trimmed);
  }
  EXPECT_TRUE(ascii::equal_ignoring_case("ETag", "etag"));
  EXPECT_FALSE(ascii::equal_ignoring_case("etag", "etags"));
  // These are the UTF-8 forms of É and é: they differ in their second byte, and case folding stops
  // at ASCII, so they count as different.
  EXPECT_FALSE(ascii::equal_ignoring_case("\xC3\x89", "\xC3\xA9"));
}

TEST(Cpus, CountTheAffinityMaskWithinACap) {
  struct Case {
    unsigned usable;
    std::optional<unsigned> cap;
    unsigned threads;
  };
  // The result is the smaller of the usable CPUs and the cap, but at least 1: 15 usable with cap 6
  // gives 6, 2 with cap 6 stays 2, and both 0 usable and a cap of 0 give 1.
  for (const Case& c : {Case{1, std::nullopt, 1}, Case{2, std::nullopt, 2}, Case{15, std::nullopt, 15}, Case{2, 6, 2},
                        Case{6, 6, 6}, Case{15, 6, 6}, Case{15, 4, 4}, Case{0, std::nullopt, 1}, Case{3, 0, 1}}) {
    // The 99 only marks "no cap" in a failure message; no case uses it as a real cap.
    EXPECT_EQ(threads_within(c.usable, c.cap), c.threads) << c.usable << " cap " << c.cap.value_or(99);
  }
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(affinity_cpus(), static_cast<unsigned>(CPU_COUNT(&all)));
  // Takes the lowest CPU in the current mask rather than CPU 0, which this process may not be
  // allowed to use. The loop ends because a running thread's mask has at least one CPU.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);  // as under `taskset -c <first>`
  EXPECT_EQ(affinity_cpus(), 1u);
  EXPECT_EQ(usable_cpus(), 1u);
  // Puts the first mask back, or later tests on this thread would stay pinned to one CPU.
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
}

TEST(Saturating, StopsAtTheEndsInsteadOfWrapping) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Lands exactly on the maximum by plain addition; the next line is the one that clamps.
  EXPECT_EQ(saturating_add(kMax - 1, uint64_t{1}), kMax);
  EXPECT_EQ(saturating_add(kMax, kMax), kMax);
  // Two 32-bit operands keep a 32-bit result, so the limit is 2^32-1 and not the 64-bit one.
  EXPECT_EQ(saturating_add(uint32_t{4294967295u}, 1u), 4294967295u);
  EXPECT_EQ(saturating_add(uint32_t{7}, 1u), 8u);
  EXPECT_EQ(saturating_sub(uint64_t{3}, uint64_t{5}), 0u);
  EXPECT_EQ(saturating_sub(uint64_t{5}, uint64_t{3}), 2u);
  // kMax / (kMax / 2) is 2, and 3 is above it, so the product is clamped.
  EXPECT_EQ(saturating_mul(kMax / 2, uint64_t{3}), kMax);
  // A zero first operand must skip the overflow test, which divides by it.
  EXPECT_EQ(saturating_mul(uint64_t{0}, kMax), 0u);
  EXPECT_EQ(saturating_mul(uint64_t{6}, uint64_t{7}), 42u);
  EXPECT_EQ(saturating_cast<uint32_t>(uint64_t{1} << 40), 4294967295u);
  EXPECT_EQ(saturating_cast<uint32_t>(int64_t{-5}), 0u);
  EXPECT_EQ(saturating_cast<uint32_t>(int64_t{12}), 12u);
}

TEST(ManualClock, MovesBothReadingsOnlyWhenTold) {
  ManualClock clock(1'700'000'000'000);
  const auto start = clock.now();
  EXPECT_EQ(clock.now(), start);
  clock.sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.unix_ms(), 1'700'000'001'500u);
  EXPECT_NE(Clock::system_shared(), nullptr);
  EXPECT_EQ(Clock::system_shared().get(), &Clock::system());
}

TEST(ThreadCpu, NeedsAMark) {
  EXPECT_FALSE(thread_cpu_ms_since(std::nullopt));
  auto mark = thread_cpu_now();
  ASSERT_TRUE(mark);
  EXPECT_TRUE(thread_cpu_ms_since(mark).has_value());
  // A mark one hour ahead stands for a clock that reads earlier than its mark: the answer is 0,
  // not a wrapped count.
  EXPECT_EQ(thread_cpu_ms_since(*mark + std::chrono::hours(1)), 0u);
}

}  // namespace
}  // namespace dravo
