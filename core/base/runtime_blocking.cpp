/*
 * submit() queues a job, then wakes an idle thread or starts a detached one, and worker() drains
 * the queue until its idle wait runs out or the pool shuts down. The queue and counters are
 * guarded by mu_, but jobs run and are cancelled with it released. The pool must be owned by a
 * shared_ptr, because each thread holds a reference that keeps it alive after shutdown() stops
 * waiting.
 */
#include "core/base/runtime_blocking.h"

#include <system_error>
#include <thread>

namespace dravo::rt::detail {

BlockingPool::BlockingPool(unsigned max_threads, std::chrono::milliseconds keep_alive,
                           std::function<void()> thread_start)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      keep_alive_(keep_alive),
      thread_start_(std::move(thread_start)) {}

void BlockingPool::submit(std::unique_ptr<BlockingJob> job) {
  std::unique_lock lock(mu_);
  if (shutdown_) {
    lock.unlock();
    job->cancel();
    return;
  }
  queue_.push_back(std::move(job));
  // Idle threads already notified are spoken for: with idle_ 2 and wakeups_ 2 neither is free, so
  // a further thread is considered.
  if (idle_ > wakeups_) {
    ++wakeups_;
    work_cv_.notify_one();
    return;
  }
  if (threads_ >= max_threads_) return;  // a busy thread takes it when done
  ++threads_;
  try {
    std::thread([self = shared_from_this()] { self->worker(); }).detach();
  } catch (const std::system_error&) {
    --threads_;
    // With no thread at all nothing would ever run the job; otherwise it waits.
    if (threads_ == 0) {
      // mu_ has been held since the push, so the last entry is still this job.
      auto lost = std::move(queue_.back());
      queue_.pop_back();
      lock.unlock();
      lost->cancel();
    }
  }
}

void BlockingPool::worker() {
  if (thread_start_) thread_start_();
  std::unique_lock lock(mu_);
  for (;;) {
    while (queue_.empty()) {
      if (shutdown_) {
        --threads_;
        exit_cv_.notify_all();
        return;
      }
      ++idle_;
      const bool woken = work_cv_.wait_for(lock, keep_alive_, [&] { return wakeups_ > 0 || shutdown_; });
      --idle_;
      if (woken && wakeups_ > 0) {
        // A busy thread may have taken the job meanwhile, so the queue is checked again.
        --wakeups_;
        continue;
      }
      if (!woken && queue_.empty()) {
        --threads_;
        exit_cv_.notify_all();
        return;
      }
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job->run();
    // Destroys the job and whatever it holds before mu_ is retaken.
    job.reset();
    lock.lock();
  }
}

void BlockingPool::shutdown(std::chrono::milliseconds grace) {
  std::deque<std::unique_ptr<BlockingJob>> dropped;
  std::unique_lock lock(mu_);
  shutdown_ = true;
  dropped.swap(queue_);
  work_cv_.notify_all();
  lock.unlock();
  for (auto& job : dropped) job->cancel();
  lock.lock();
  exit_cv_.wait_for(lock, grace, [&] { return threads_ == 0; });
}

size_t BlockingPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

}  // namespace dravo::rt::detail
