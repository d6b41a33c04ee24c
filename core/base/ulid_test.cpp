/*
 * Checks ULIDs against fixed texts, exact error sentences and hand-fed times and randomness, then
 * runs the real process-wide generator from several threads. The generator tests inject their
 * inputs, so carry, a clock stepping back and exhaustion happen on demand instead of by chance.
 */
#include "core/base/ulid.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace dravo {
namespace {

TEST(Ulid, TextFormRoundTripsAndSortsLikeTheValue) {
  const Ulid a = *Ulid::from_parts(1469918176385, 0x1234, 0x56789abcdef01234);
  EXPECT_EQ(a.to_string(), "01ARYZ6S4128T5CY4TQKFF04HM");
  EXPECT_EQ(a.timestamp_ms(), 1469918176385u);
  EXPECT_EQ(*Ulid::parse("01ARYZ6S4128T5CY4TQKFF04HM"), a);
  EXPECT_EQ(*Ulid::parse("01aryz6s4128t5cy4tqkff04hm"), a);
  EXPECT_EQ(Ulid::from_bytes(a.to_bytes()), a);
  EXPECT_EQ(Ulid().to_string(), "00000000000000000000000000");
  // The largest text that parses: 7 gives three one-bits and each Z five, so all 128 bits are set
  // and the time reads as its maximum.
  EXPECT_EQ(Ulid::parse("7ZZZZZZZZZZZZZZZZZZZZZZZZZ")->timestamp_ms(), Ulid::kMaxTimestamp);

  // `b` exceeds `a` only in the upper random bits while its lower 64 are zero, and `c` is one
  // millisecond later with no random bits at all. The order thus holds only if time outranks the
  // upper bits and those outrank the lower, in the value, the text and the bytes.
  const Ulid b = *Ulid::from_parts(1469918176385, 0x1235, 0);
  const Ulid c = *Ulid::from_parts(1469918176386, 0, 0);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(a.to_string(), b.to_string());
  EXPECT_LT(b.to_string(), c.to_string());
  EXPECT_LT(a.to_bytes(), b.to_bytes());
}

TEST(Ulid, ParseErrorsNameTheFault) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Length is judged first, then characters from the left, and overflow last, so the overflow
  // cases need 26 valid digits. Positions count from 0, and a byte outside printable ASCII is
  // reported in hex.
  const Case cases[] = {
      {"", "invalid ULID length 0, expected 26"},
      {"01ARYZ6S4194P7HF6WQW0K2G9", "invalid ULID length 25, expected 26"},
      {"01ARYZ6S4194P7HF6WQW0K2G9MM", "invalid ULID length 27, expected 26"},
      {"01ARYZ6S4194P7HF6WQW0K2G9U", "invalid ULID character 'U' at position 25"},
      {"I1ARYZ6S4194P7HF6WQW0K2G9M", "invalid ULID character 'I' at position 0"},
      {"01ARYZ6S4194P7HF-WQW0K2G9M", "invalid ULID character '-' at position 16"},
      {"01ARYZ6S4194P7HF\xFFWQW0K2G9M", "invalid ULID byte 0xff at position 16"},
      {"80000000000000000000000000", "ULID overflows 128 bits: the first character must be 0 to 7"},
      {"ZZZZZZZZZZZZZZZZZZZZZZZZZZ", "ULID overflows 128 bits: the first character must be 0 to 7"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    auto r = Ulid::parse(k.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), k.error);
  }
  // One past the maximum is 2^48, the first time that needs a 49th bit.
  EXPECT_EQ(Ulid::from_parts(Ulid::kMaxTimestamp + 1, 0, 0).error().to_string(),
            "ULID timestamp does not fit in 48 bits");
}

TEST(UlidGenerator, MonotonicWithinAMillisecondAndFreshAfter) {
  UlidGenerator gen;
  // The low 64 bits start as all ones, so the next id has to carry: 0x0001 becomes 0x0002 and the
  // low part 0.
  const Ulid first = *gen.generate(1000, 0x0001, ~uint64_t{0});
  // Same millisecond: last + 1, carrying into the upper random bits; new randomness is ignored.
  const Ulid second = *gen.generate(1000, 0, 5);
  EXPECT_GT(second, first);
  EXPECT_EQ(second.timestamp_ms(), 1000u);
  EXPECT_EQ(second.random_hi(), 0x0002);
  EXPECT_EQ(second.random_lo(), 0u);
  // A clock that steps back keeps the last time and still counts up.
  const Ulid third = *gen.generate(999, 0, 0);
  EXPECT_EQ(third.timestamp_ms(), 1000u);
  EXPECT_GT(third, second);
  // A later millisecond takes the fresh randomness.
  const Ulid later = *gen.generate(1001, 7, 9);
  EXPECT_EQ(later, *Ulid::from_parts(1001, 7, 9));
}

TEST(UlidGenerator, ExhaustedRandomPartFailsUntilTheClockMoves) {
  UlidGenerator gen;
  // Starts with all 80 random bits set, so this time has no id after the first.
  ASSERT_TRUE(gen.generate(5, 0xFFFF, ~uint64_t{0}));
  auto r = gen.generate(5, 0, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, UlidError::Kind::RandomExhausted);
  // The failed call left the last id at time 5, so time 6 counts as later and takes the fresh
  // randomness.
  EXPECT_TRUE(gen.generate(6, 0, 0));
}

TEST(NewUlid, IdsFromManyThreadsAreUniqueAndOrderedPerThread) {
  constexpr int kThreads = 4, kEach = 2000;
  // Sized before the threads start: each appends to its own inner vector and the outer one never
  // moves, so no lock is needed.
  std::vector<std::vector<Ulid>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(new_ulid());
    });
  // The ids may be read only after every writer has finished.
  for (auto& th : threads) th.join();
  std::set<Ulid> all;
  for (const auto& ids : made) {
    // Strictly rising within one thread, even when other threads draw ids in between.
    for (size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]);
    all.insert(ids.begin(), ids.end());
  }
  // A set drops duplicates, so one id made twice would leave fewer than 4 * 2000 = 8000.
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(new_ulid_string().size(), 26u);
}

}  // namespace
}  // namespace dravo
