/*
 * Exercises the queue in front of the log writer thread by means of a line writer that stores what
 * it is given in a record shared with the test. Tests push lines, shut the worker down and then
 * read the record, or hold the first write so that the queue fills while the writer thread is
 * blocked. A test that holds the writer has to release it in the end, since the blocked write
 * waits without a timeout.
 */
#include "core/telemetry/log_writer_queue.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace dravo::logging::detail {
namespace {

using namespace std::chrono_literals;

// What a writer saw, kept beyond the writer (which the writer thread destroys).
struct Record {
  std::mutex mu;
  std::vector<std::string> ops;  // lines as written, "<flush>" for each flush
  // When `hold` is set, the first write waits until `release`.
  bool hold = false, entered = false, released = false;
  std::condition_variable cv;

  // Copies under the lock, so a test can walk the result even while the writer thread is still
  // appending.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return ops;
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& op : snapshot())
      if (op != "<flush>") out.push_back(op);
    return out;
  }
  void wait_entered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

class RecordingWriter : public LineWriter {
 public:
  explicit RecordingWriter(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  void write(std::string_view line) override {
    std::unique_lock lock(r_->mu);
    // `entered` stays true after the first write, so later writes skip the wait. Waiting gives up
    // the mutex, which lets `wait_entered` and `release` take it.
    if (r_->hold && !r_->entered) {
      r_->entered = true;
      r_->cv.notify_all();
      r_->cv.wait(lock, [&] { return r_->released; });
    }
    r_->ops.emplace_back(line);
  }
  void flush() override {
    std::lock_guard lock(r_->mu);
    r_->ops.emplace_back("<flush>");
  }

 private:
  // Shared with the test, so the record stays alive for a writer that finishes after the test has
  // returned.
  std::shared_ptr<Record> r_;
};

std::shared_ptr<WriterWorker> start(const std::shared_ptr<Record>& r, size_t capacity) {
  auto w = WriterWorker::start(std::make_unique<RecordingWriter>(r), capacity);
  EXPECT_TRUE(w.has_value());
  return *w;
}

// A worker whose writer has taken the line "held" and is stuck writing it.
std::shared_ptr<WriterWorker> start_stuck(const std::shared_ptr<Record>& r, size_t capacity) {
  // Set without the lock because the writer thread starts only with the next line.
  r->hold = true;
  auto w = start(r, capacity);
  EXPECT_TRUE(w->try_push("held\n"));
  // From here on "held" has left the queue, so all `capacity` slots are free for the test.
  r->wait_entered();
  return w;
}

TEST(WriterWorker, WritesInOrderAndFlushesWhenTheQueueRunsEmpty) {
  auto r = std::make_shared<Record>();
  auto w = start(r, 16);
  for (std::string l : {"a\n", "b\n", "c\n"}) EXPECT_TRUE(w->try_push(l));
  w->shutdown();
  auto ops = r->snapshot();
  EXPECT_EQ(r->lines(), (std::vector<std::string>{"a\n", "b\n", "c\n"}));
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.back(), "<flush>");
  EXPECT_FALSE(w->try_push("after stop\n"));
}

TEST(WriterWorker, FullQueueDropsLinesWithoutWaiting) {
  auto r = std::make_shared<Record>();
  auto w = start_stuck(r, 4);
  int accepted = 0;
  for (int i = 0; i < 10; ++i) accepted += w->try_push(std::to_string(i) + "\n");
  EXPECT_EQ(accepted, 4);
  r->release();
  w->shutdown();
  EXPECT_EQ(r->lines(), (std::vector<std::string>{"held\n", "0\n", "1\n", "2\n", "3\n"}));
}

TEST(WriterWorker, StopRequestThatFindsNoRoomIsReportedOnStandardOutput) {
  auto r = std::make_shared<Record>();
  auto w = start_stuck(r, 2);
  ASSERT_TRUE(w->try_push("1\n"));
  ASSERT_TRUE(w->try_push("2\n"));
  testing::internal::CaptureStdout();
  // The two queued lines fill the capacity of 2, so the stop request finds no slot for as long as
  // the writer is held.
  w->shutdown(10ms, 10ms);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Failed to send shutdown signal to logging worker. Error: Shutdown\n");
  EXPECT_FALSE(w->try_push("after stop\n"));
  r->release();  // the abandoned writer finishes what was queued on its own
}

TEST(WriterWorker, StalledWriterDoesNotHoldUpShutdownPastItsDeadline) {
  auto r = std::make_shared<Record>();
  auto w = start_stuck(r, 8);
  // One line in eight slots leaves room for the stop request, so here it is the wait for the
  // writer that runs out.
  ASSERT_TRUE(w->try_push("queued\n"));
  w->shutdown(10ms, 10ms);  // returns although the writer is stuck
  EXPECT_FALSE(w->try_push("after stop\n"));
  r->release();
}

TEST(WriterWorker, ConcurrentProducersKeepEachThreadsOrder) {
  auto r = std::make_shared<Record>();
  auto w = start(r, WriterWorker::kCapacity);
  constexpr int kThreads = 4, kLines = 2000;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      // The result is ignored, but a refused line shows below as a gap in its thread's numbers.
      for (int i = 0; i < kLines; ++i) w->try_push(fmt::format("{} {}\n", t, i));
    });
  }
  for (auto& p : producers) p.join();
  w->shutdown();
  std::vector<int> next(kThreads, 0);
  for (const auto& op : r->snapshot()) {
    if (op == "<flush>") continue;
    int t = 0, i = 0;
    ASSERT_EQ(std::sscanf(op.c_str(), "%d %d", &t, &i), 2) << op;
    // `next[t]` is the number expected next from thread t; lines of different threads may mix in
    // any order.
    EXPECT_EQ(i, next[t]++) << op;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

}  // namespace
}  // namespace dravo::logging::detail
