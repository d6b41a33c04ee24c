// The log writer thread and the bounded queue of formatted lines in front of it.
//
// Any thread may push; pushing never waits: a line that finds the queue full, or the
// writer stopping, is dropped. The one writer thread appends lines to its LineWriter
// in the order the queue received them and flushes whenever the queue runs empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/result.h"
#include "core/telemetry/log_file_writer.h"

namespace dravo::logging::detail {

class WriterWorker {
 public:
  static constexpr size_t kCapacity = 128'000;
  static constexpr std::chrono::milliseconds kEnqueueTimeout{100};
  static constexpr std::chrono::milliseconds kDrainTimeout{1000};

  // Starts the writer thread; the error is the system's reason when it cannot.
  static Result<std::shared_ptr<WriterWorker>, std::string> start(std::unique_ptr<LineWriter> writer,
                                                                  size_t capacity = kCapacity);
  ~WriterWorker();
  WriterWorker(const WriterWorker&) = delete;
  WriterWorker& operator=(const WriterWorker&) = delete;

  // False when the line was dropped.
  bool try_push(std::string line);

  // Queues the stop request behind the queued lines (waiting at most `enqueue_timeout`
  // for room), then waits at most `drain_timeout` for the writer to finish. Later
  // lines are dropped. A writer still busy after that is left to finish on its own.
  // Only the first call has an effect.
  void shutdown(std::chrono::milliseconds enqueue_timeout = kEnqueueTimeout,
                std::chrono::milliseconds drain_timeout = kDrainTimeout);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable has_work;
    std::condition_variable has_room;
    std::condition_variable done;
    std::deque<std::string> lines;
    size_t capacity = 0;
    bool stop_requested = false;  // no further lines are accepted
    bool finished = false;
    std::unique_ptr<LineWriter> writer;
  };
  explicit WriterWorker(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static void run(State& state);

  std::shared_ptr<State> state_;  // shared with the thread, which may outlive us
  std::thread thread_;
  std::once_flag shutdown_once_;
};

}  // namespace dravo::logging::detail
