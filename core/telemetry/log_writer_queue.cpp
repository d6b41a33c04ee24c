/*
 * Carries lines from the logging threads to one writer thread through a bounded queue. try_push
 * appends under the mutex, run takes the whole queue and writes it with the mutex released, and
 * shutdown asks run to stop and waits for its finished flag.
 */
#include "core/telemetry/log_writer_queue.h"

#include <system_error>

#include <unistd.h>

#include "core/base/thread.h"

namespace dravo::logging::detail {

Result<std::shared_ptr<WriterWorker>, std::string> WriterWorker::start(std::unique_ptr<LineWriter> writer,
                                                                       size_t capacity) {
  auto state = std::make_shared<State>();
  state->capacity = capacity;
  state->writer = std::move(writer);
  std::shared_ptr<WriterWorker> worker(new WriterWorker(state));
  try {
    // The thread holds the state and not the worker, so it doesn't keep the worker from being
    // destroyed.
    worker->thread_ = std::thread([state] {
      set_current_thread_name("dravo-log-writer");
      run(*state);
    });
  } catch (const std::system_error& e) {
    return Err(std::string(e.what()));
  }
  return worker;
}

WriterWorker::~WriterWorker() { shutdown(); }

bool WriterWorker::try_push(std::string line) {
  bool was_empty;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stop_requested || state_->lines.size() >= state_->capacity) return false;
    was_empty = state_->lines.empty();
    state_->lines.push_back(std::move(line));
  }
  // The writer only waits on an empty queue; waking it costs a system call.
  if (was_empty) state_->has_work.notify_one();
  return true;
}

void WriterWorker::run(State& s) {
  std::deque<std::string> batch;
  std::unique_lock lock(s.mu);
  for (;;) {
    s.has_work.wait(lock, [&] { return !s.lines.empty() || s.stop_requested; });
    if (s.lines.empty()) break;  // stop requested and everything before it written
    // Swapping empties the queue at once, so pushers have the full capacity again while the batch
    // is written.
    batch.swap(s.lines);
    lock.unlock();
    s.has_room.notify_all();
    for (const std::string& line : batch) s.writer->write(line);
    batch.clear();
    lock.lock();
    // Lines may have arrived during the unlocked writes, so the queue is checked again. The flush
    // also runs unlocked to keep pushers from waiting on it.
    if (s.lines.empty()) {
      lock.unlock();
      s.writer->flush();
      lock.lock();
    }
  }
  lock.unlock();
  // Done before finished is set, so a drained shutdown means the writer is already destroyed.
  s.writer.reset();  // flushes and closes the file
  lock.lock();
  s.finished = true;
  s.done.notify_all();
}

void WriterWorker::shutdown(std::chrono::milliseconds enqueue_timeout, std::chrono::milliseconds drain_timeout) {
  std::call_once(shutdown_once_, [&] {
    if (!thread_.joinable()) return;
    bool drained;
    {
      std::unique_lock lock(state_->mu);
      // The stop request takes a place in the queue like a line.
      bool queued =
          state_->has_room.wait_for(lock, enqueue_timeout, [&] { return state_->lines.size() < state_->capacity; });
      // Set even when no room came free, so a detached writer still ends once the queue is empty.
      state_->stop_requested = true;
      state_->has_work.notify_one();
      if (!queued) {
        lock.unlock();
        report_line(STDOUT_FILENO, "Failed to send shutdown signal to logging worker. Error: Shutdown");
        thread_.detach();
        return;
      }
      drained = state_->done.wait_for(lock, drain_timeout, [&] { return state_->finished; });
    }
    if (drained) {
      thread_.join();
    } else {
      thread_.detach();  // lines still queued are lost to this run
    }
  });
}

}  // namespace dravo::logging::detail
