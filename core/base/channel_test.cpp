/*
 * These tests drive the channel and oneshot types from plain threads and from tasks on one shared
 * runtime, mixing blocking, async and timed calls on the same channel. Much of what they check
 * hangs on lifetime: dropping the last sender ends the stream, and dropping the receiver makes
 * sends fail. That is why handles are moved into threads or into short inner scopes.
 */
#include "core/base/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/base/oneshot.h"
#include "core/base/runtime.h"

namespace dravo::rt {
namespace {

using namespace std::chrono_literals;

class ChannelTest : public testing::Test {
 protected:
  // Two workers run spawned tasks while the test thread itself blocks in a receive or a join.
  Runtime rt_{RuntimeOptions{.name = "chan", .worker_threads = 2}};
};

TEST_F(ChannelTest, ManyProducersThenEndOfStreamOnceEverySenderIsGone) {
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p)
    producers.emplace_back([tx = tx, p] {
      // The value carries its producer: 2057 is producer 2's item 57, recovered below with / 1000
      // and % 1000.
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send_blocking(p * 1000 + i));
    });
  { auto gone = std::move(tx); }
  auto seen = rt_.block_on([&rx = rx]() -> Task<std::vector<int>> {
    // Starts at -1 so that each producer's first item, 0, already counts as an increase.
    std::vector<int> last(3, -1);
    size_t n = 0;
    // Ends only when no sender is left. The test's own sender was dropped above, so the three
    // copies in the threads decide it; keeping that one alive would leave this loop waiting
    // forever.
    while (auto v = co_await rx.recv()) {
      EXPECT_GT(*v % 1000, last[*v / 1000]);  // each producer's order is kept
      last[*v / 1000] = *v % 1000;
      ++n;
    }
    co_return std::vector<int>{static_cast<int>(n)};
  });
  for (auto& t : producers) t.join();
  EXPECT_EQ(*seen, std::vector<int>{300});
  EXPECT_EQ(rx.try_recv().error().to_string(), "receiving on an empty and disconnected channel");
}

TEST_F(ChannelTest, ABoundedChannelMakesSendersWaitForRoom) {
  auto [tx, rx] = channel<int>(2);
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  auto full = tx.try_send(3);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, TrySendError<int>::Kind::Full);
  EXPECT_EQ(full.error().value, 3);
  EXPECT_EQ(full.error().to_string(), "no available capacity");

  // A task sender and a thread sender both wait until the receiver makes room.
  auto async_send = rt_.spawn([tx = tx]() -> Task<bool> { co_return static_cast<bool>(co_await tx.send(3)); });
  std::thread blocking_send([tx = tx] { EXPECT_TRUE(tx.send_blocking(4)); });
  std::vector<int> got;
  // Each receive frees one slot, so four receives let both waiting senders through.
  for (int i = 0; i < 4; ++i) got.push_back(*rx.recv_blocking());
  blocking_send.join();
  EXPECT_TRUE(*async_send.join());
  // 1 and 2 were queued first and keep their places; 3 and 4 come from racing senders, so only
  // that tail is sorted.
  std::sort(got.begin() + 2, got.end());
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
  // Empty rather than disconnected, because the test still holds `tx`.
  EXPECT_EQ(rx.try_recv().error(), TryRecvError{TryRecvError::Kind::Empty});
}

TEST_F(ChannelTest, SendingFailsOnceTheReceiverClosedOrWentAway) {
  auto [tx, rx] = channel<std::string>(4);
  ASSERT_TRUE(tx.try_send("queued"));
  rx.close();
  auto refused = tx.send_blocking("late");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value, "late");
  EXPECT_EQ(refused.error().to_string(), "sending on a closed channel");
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(*rx.recv_blocking(), "queued");  // what was queued before close still arrives
  EXPECT_EQ(rx.recv_blocking(), std::nullopt);

  auto [tx2, rx2] = channel<int>(1);
  ASSERT_TRUE(tx2.try_send(1));
  // A sender waiting for room learns that the receiver is gone.
  auto waiting = rt_.spawn([tx2 = tx2]() -> Task<bool> { co_return static_cast<bool>(co_await tx2.send(2)); });
  // Gives the task time to start waiting on the full channel. The send fails even if the task runs
  // later, since the receiver is gone by then.
  std::this_thread::sleep_for(1ms);
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(*waiting.join());
  EXPECT_EQ(tx2.try_send(3).error().kind, TrySendError<int>::Kind::Closed);
}

TEST_F(ChannelTest, RecvTimeoutTellsTimeoutFromDisconnection) {
  auto [tx, rx] = unbounded_channel<int>();
  EXPECT_EQ(rx.recv_timeout(1ms).error().to_string(), "timed out waiting on channel");
  std::thread later([tx = std::move(tx)] {
    std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(tx.try_send(9));
  });
  EXPECT_EQ(*rx.recv_timeout(10s), 9);
  later.join();
  // The only sender lived in the joined thread's closure, so the channel is now disconnected and
  // not just empty.
  EXPECT_EQ(rx.recv_timeout(10s).error(), RecvTimeoutError{RecvTimeoutError::Kind::Disconnected});
}

TEST_F(ChannelTest, ARecvDroppedByATimeoutLosesNoValue) {
  auto [tx, rx] = unbounded_channel<int>();
  constexpr int kValues = 300;
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < kValues; ++i) {
      ASSERT_TRUE(tx.try_send(i));
      // The pause is longer than the receiver's 50 microsecond timeout, so some receives are
      // dropped while they wait.
      if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  auto received = rt_.block_on([&rx = rx]() -> Task<std::vector<int>> {
    std::vector<int> got;
    for (;;) {
      // Two layers: the outer result is empty on a timeout, the inner one at the end of the
      // stream.
      auto r = co_await timeout(std::chrono::microseconds(50), rx.recv());
      if (!r) continue;  // dropped mid-wait: the value must still be in the channel
      if (!*r) break;
      got.push_back(**r);
    }
    co_return got;
  });
  producer.join();
  ASSERT_EQ(received->size(), size_t{kValues});
  // Values equal to their index prove that nothing was lost, repeated or reordered.
  for (int i = 0; i < kValues; ++i) ASSERT_EQ((*received)[i], i);
}

TEST_F(ChannelTest, OneshotDeliversOneValueOrReportsTheDroppedSender) {
  {
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_EQ(rx.try_recv().error().to_string(), "no value sent yet");
    auto reply = rt_.spawn([rx = std::move(rx)]() -> Task<std::string> { co_return *co_await rx.recv(); });
    ASSERT_TRUE(tx.send("done"));
    EXPECT_EQ(*reply.join(), "done");
  }
  {
    auto [tx, rx] = oneshot<int>();
    // `mutable` lets the closure move its sender out, so it is destroyed inside the thread while
    // the receiver may already be waiting.
    std::thread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
    EXPECT_EQ(rx.recv_blocking().error().to_string(), "sender dropped");
    dropper.join();
  }
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_EQ(rx.recv_timeout(1ms).error().kind, OneshotError::Kind::Timeout);
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.send(5).error(), 5);  // the value comes back
  }
}

}  // namespace
}  // namespace dravo::rt
