/*
 * Runs real sockets and files through AsyncFd and LineReader, then checks that long bursts of
 * awaits that finish at once do not grow the stack. Raw descriptors opened with system calls go to
 * AsyncFd::adopt, which owns them from then on, and the I/O runs in a coroutine given to block_on.
 * The outer result of block_on tells whether the task ended normally; the value inside is compared
 * back in the test body. Coroutines use EXPECT, since a fatal ASSERT expands to a plain return,
 * which a coroutine may not contain.
 */
#include "core/base/runtime_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/channel.h"
#include "core/base/runtime_test_support.h"

namespace dravo::rt {
namespace {

using namespace std::chrono_literals;

class RuntimeIoTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's, so the template has to be a writable array.
    char tmpl[] = "/tmp/dravo-io-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A bound, listening socket at dir_/s, as a raw descriptor.
  int listen_at(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Precondition: path and its NUL fit sun_path (108 bytes on Linux). The longest used here, the
    // directory plus "/stale", takes 27.
    std::strcpy(a.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    return fd;
  }

  // Reads until `want` bytes came or the stream ended.
  static Task<std::string> read_exactly(AsyncFd& fd, std::size_t want) {
    std::string got;
    std::array<char, 7> buf{};  // small: lines arrive over several reads
    // `want` is a minimum: a read adds up to seven bytes, so the result can run six past it when
    // more is waiting. Ten bytes take at least two reads, say 7 and 3.
    while (got.size() < want) {
      auto n = co_await fd.read_some(buf);
      // An error and the end of the stream both stop the loop; callers see either as a short
      // string.
      if (!n || *n == 0) break;
      got.append(buf.data(), *n);
    }
    co_return got;
  }

  // With one worker the tasks of a test take turns on a single thread, so a call that blocked it
  // would stall the peer too.
  Runtime rt_{RuntimeOptions{.name = "io-rt", .worker_threads = 1}};
  std::string dir_;
};

TEST_F(RuntimeIoTest, ConnectAcceptCarryBytesBothWaysAndShutdownEndsTheReader) {
  const std::string path = dir_ + "/s";
  auto got = rt_.block_on([&]() -> Task<std::string> {
    auto listener = AsyncFd::adopt(listen_at(path));
    EXPECT_TRUE(listener);
    auto accepting = spawn([&]() -> Task<std::string> {
      auto peer = co_await accept_local(*listener);
      EXPECT_TRUE(peer);
      // 1 MiB is more than the 300,000 bytes sent, so the read goes on until the client shuts down
      // its writing side. Without that, server and client would wait for each other.
      std::string request = co_await read_exactly(*peer, 1 << 20);  // to the end of the stream
      auto w = co_await peer->write_all("answer to " + request);
      EXPECT_TRUE(w);
      co_return request;
    });
    auto client = co_await connect_local(path);
    EXPECT_TRUE(client);
    // A line larger than any socket buffer makes the writer wait for the reader.
    const std::string big(300'000, 'x');
    auto w = co_await client->write_all(big);
    EXPECT_TRUE(w);
    EXPECT_TRUE(client->shutdown_write());
    std::string answer = co_await read_exactly(*client, 10 + big.size());
    auto request = co_await accepting.wait();
    EXPECT_EQ(request->size(), big.size());
    co_return answer;
  });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 10 + 300'000u);
  EXPECT_EQ(got->substr(0, 10), "answer to ");
}

TEST_F(RuntimeIoTest, AReadDroppedByATimeoutLosesNothing) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  auto got = rt_.block_on([&]() -> Task<std::string> {
    auto a = AsyncFd::adopt(sv[0]);
    auto b = AsyncFd::adopt(sv[1]);
    std::array<char, 16> buf{};
    // Nobody has written, so the 20 ms pass and the waiting read is destroyed; `buf` belongs to
    // the outer frame and outlives it.
    auto first = co_await timeout(20ms, a->read_some(buf));
    EXPECT_FALSE(first);  // nothing was sent yet
    auto w = co_await b->write_all("late line\n");
    EXPECT_TRUE(w);
    co_return co_await read_exactly(*a, 10);
  });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "late line\n");
}

TEST_F(RuntimeIoTest, CancellingAWaitingAcceptEndsIt) {
  const std::string path = dir_ + "/s";
  auto outcome = rt_.block_on([&]() -> Task<bool> {
    auto listener = AsyncFd::adopt(listen_at(path));
    CancelSource source;
    // The outer task keeps the one worker until it suspends, so the cancel comes when the accept
    // is already waiting.
    auto cancel_soon = spawn([&]() -> Task<void> {
      co_await yield_now();
      source.cancel();
    });
    auto r = co_await until_cancelled(source.token(), accept_local(*listener));
    // The spawned task borrows `source`, so it has to end before this frame does.
    co_await cancel_soon.wait();
    co_return !r.has_value();
  });
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
}

TEST_F(RuntimeIoTest, ConnectFailuresKeepTheirErrors) {
  struct Case {
    const char* name;
    std::string path;
    std::errc want;
  };
  const std::string stale = dir_ + "/stale";
  ::close(listen_at(stale));  // the file stays, nobody listens
  // The explicit length 4 keeps the NUL and the "b"; without it the literal would stop at "/a" and
  // only repeat the missing-file case.
  const Case cases[] = {
      {"missing file", dir_ + "/none", std::errc::no_such_file_or_directory},
      {"nobody listening", stale, std::errc::connection_refused},
      {"path too long", dir_ + "/" + std::string(120, 'a'), std::errc::filename_too_long},
      {"NUL byte", dir_ + std::string("/a\0b", 4), std::errc::filename_too_long},
  };
  for (const auto& c : cases) {
    auto r = rt_.block_on([&]() -> Task<std::error_code> {
      auto connected = co_await connect_local(c.path);
      // Success becomes an empty error_code, which equals none of the wanted errors, so an
      // unexpected connection fails the case.
      co_return connected ? std::error_code{} : connected.error();
    });
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r == c.want) << c.name << ": " << r->message();
  }
}

TEST_F(RuntimeIoTest, LinesArriveWholeAndTooLongOnesAreRefused) {
  using Got = LineReader::Got;
  // The limit counts the line feed: with 5, "1234\n" is five bytes and passes, while "12345\n" is
  // six and gives TooLong. An over-long line cut off by the end of the stream gives End alone,
  // because TooLong waits for the line feed.
  const struct {
    const char* name;
    std::vector<std::string> writes;  // each its own write; the stream ends after them
    std::size_t max_line;
    std::vector<std::pair<Got, std::string>> want;
  } cases[] = {
      {"split over writes",
       {"ab", "c\r\nd", "e\n"},
       100,
       {{Got::Line, "abc\r\n"}, {Got::Line, "de\n"}, {Got::End, ""}}},
      {"a fragment at the end is dropped", {"x\ny"}, 100, {{Got::Line, "x\n"}, {Got::End, ""}}},
      {"exactly the limit", {"1234\n"}, 5, {{Got::Line, "1234\n"}}},
      {"one byte over, line feed seen", {"12345\nab\n"}, 5, {{Got::TooLong, ""}, {Got::Line, "ab\n"}, {Got::End, ""}}},
      {"over before any line feed, skipped to it",
       {"123456", "7890", "12\nok\n"},
       5,
       {{Got::TooLong, ""}, {Got::Line, "ok\n"}, {Got::End, ""}}},
      {"the stream ends inside an over-long line", {"123456"}, 5, {{Got::End, ""}}},
  };
  for (const auto& c : cases) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto got = rt_.block_on([&]() -> Task<std::vector<std::pair<Got, std::string>>> {
      auto reader_fd = AsyncFd::adopt(sv[0]);
      auto writer = AsyncFd::adopt(sv[1]);
      LineReader lines(std::move(*reader_fd), c.max_line);
      std::vector<std::pair<Got, std::string>> out;
      for (const auto& w : c.writes) {
        // A read waiting between writes is dropped by its timeout and loses nothing.
        auto early = co_await timeout(1ms, lines.next());
        // Timing decides whether a line is picked up here or in the loop below, but not its place
        // in `out`. In the first case the second write completes "abc\r\n", so the third round can
        // find it.
        if (early) out.push_back(*early);
        auto written = co_await writer->write_all(w);
        EXPECT_TRUE(written);
      }
      // Without the close, the `next` that should report End would wait forever.
      writer->close();
      // Stops at the expected count, so "exactly the limit" does not look past its line. An early
      // End leaves `out` short and fails the comparison.
      while (out.size() < c.want.size()) {
        auto next = co_await lines.next();
        out.push_back(next);
        if (next.first == Got::End) break;
      }
      co_return out;
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST_F(RuntimeIoTest, ARegularFileIsReadWithoutWaiting) {
  const std::string path = dir_ + "/f";
  ASSERT_EQ(std::system(("printf 'abc\\ndef\\n' > " + path).c_str()), 0);
  auto got = rt_.block_on([&]() -> Task<std::string> {
    auto f = AsyncFd::adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(f);
    // The file holds 8 bytes, so asking for 100 reads on until the end of the file is reported.
    co_return co_await read_exactly(*f, 100);
  });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "abc\ndef\n");
}

// Has no await, so start_awaited finds it done after the first resume and the awaiter goes on
// without suspending.
Task<int> at_once(int i) { co_return i; }

// A burst whose every await completes at once (lines already read, values already
// queued) runs at the depth of one await, whatever its length: on small stacks each
// case overflows within a few thousand iterations if a finished await nests its waiter.
TEST(RuntimeBursts, AwaitsThatCompleteAtOnceDoNotNestTheirWaiters) {
  constexpr int kBurst = 100'000;
  char tmpl[] = "/tmp/dravo-burst-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string lines_path = std::string(tmpl) + "/lines";
  {
    std::string lines;
    for (int i = 0; i < kBurst; ++i) lines += fmt::format("{{\"id\":{}}}\n", i);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a case opens it.
    std::ofstream(lines_path) << lines;
  }
  const struct {
    const char* name;
    std::function<Task<long>()> run;
  } cases[] = {
      {"a task that returns at once",
       []() -> Task<long> {
         long sum = 0;
         for (int i = 0; i < kBurst; ++i) {
           auto t = at_once(i);
           sum += co_await std::move(t);
         }
         co_return sum;
       }},
      {"the same raced against a token",
       []() -> Task<long> {
         CancelSource never;
         long sum = 0;
         for (int i = 0; i < kBurst; ++i) {
           auto t = at_once(i);
           sum += *co_await until_cancelled(never.token(), std::move(t));
         }
         co_return sum;
       }},
      {"values already in a channel",
       []() -> Task<long> {
         auto [tx, rx] = unbounded_channel<int>();
         for (int i = 0; i < kBurst; ++i) (void)tx.try_send(i);
         // Drops the only sender: recv hands out what is queued, then gives an empty result, which
         // ends the loop.
         tx = {};
         long sum = 0;
         for (;;) {
           auto recv = rx.recv();
           auto v = co_await std::move(recv);
           if (!v) co_return sum;
           sum += *v;
         }
       }},
      {"lines already read",
       [&]() -> Task<long> {
         auto f = AsyncFd::adopt(::open(lines_path.c_str(), O_RDONLY | O_CLOEXEC));
         // -1 marks a failure; a sum of indexes from 0 up cannot be negative.
         if (!f) co_return -1;
         LineReader lines(std::move(*f));
         long sum = 0;
         for (int i = 0;; ++i) {
           auto next = lines.next();
           auto got = co_await std::move(next);
           if (got.first == LineReader::Got::End) co_return sum;
           if (got.second != fmt::format("{{\"id\":{}}}\n", i)) co_return -1;  // in order, whole
           sum += i;
         }
       }},
  };
  // 100,000 * 99,999 / 2 is 4,999,950,000, too large for 32 bits, hence the long before the
  // multiplication.
  const long want = long{kBurst} * (kBurst - 1) / 2;
  for (const auto& c : cases) {
    // The optional lets the runtime be built while the small-stack guard is in force and live on
    // after it.
    std::optional<Runtime> rt;
    {
      test_support::SmallThreadStacks small(test_support::kSmallStack);
      rt.emplace(RuntimeOptions{.name = "burst", .worker_threads = 1});
    }
    auto sum = rt->block_on(c.run);
    ASSERT_TRUE(sum) << c.name;
    EXPECT_EQ(*sum, want) << c.name;
  }
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace dravo::rt
