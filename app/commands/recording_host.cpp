/*
 * Runs queued work one item at a time on a single thread and keeps counts of the other requests. A
 * caller of `run_on_main` queues its work and blocks until the loop has run it, while the request
 * methods only update a record that tests copy out. One mutex guards the queue, the stop flag and
 * the record.
 */
#include "app/commands/recording_host.h"

#include <utility>

#include "core/base/thread.h"

namespace dravo::commands {

RecordingHost::RecordingHost(EventSink on_event) : on_event_(std::move(on_event)) {
  main_ = std::thread([this] {
    set_current_thread_name("driver-main");
    main_loop();
  });
}

// Must not run on the driver thread, which cannot join itself.
RecordingHost::~RecordingHost() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  main_.join();
}

void RecordingHost::main_loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !work_.empty(); });
      // Stopping alone does not end the loop. Work queued before the stop still runs, which
      // releases the callers waiting for it.
      if (work_.empty()) return;
      work = std::move(work_.front());
      work_.pop_front();
    }
    // Runs without the lock, because the work may call methods that take `mu_`.
    work();
  }
}

void RecordingHost::emit(std::string_view event, std::string payload_json) {
  if (on_event_) on_event_(event, payload_json);
}

void RecordingHost::run_on_main(std::function<void()> work) {
  // Queueing from the main thread would wait for itself forever, so nested work runs inline.
  if (std::this_thread::get_id() == main_.get_id()) {
    work();
    return;
  }
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    // Capturing the locals by reference works because the caller stays blocked until `done` is
    // set. Notifying under `done_mu` keeps it from returning and destroying `done_cv` too early.
    work_.push_back([&] {
      work();
      std::lock_guard l(done_mu);
      done = true;
      done_cv.notify_all();
    });
  }
  cv_.notify_all();
  std::unique_lock l(done_mu);
  done_cv.wait(l, [&] { return done; });
}

bool RecordingHost::on_main_thread() const { return std::this_thread::get_id() == main_.get_id(); }

void RecordingHost::show_app_window() {
  std::lock_guard lock(mu_);
  ++requests_.show_app_window;
}

void RecordingHost::request_exit(int code) {
  {
    std::lock_guard lock(mu_);
    requests_.exits.push_back(code);
  }
  exit_cv_.notify_all();
}

bool RecordingHost::wait_for_exits(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return exit_cv_.wait_for(lock, limit, [&] { return requests_.exits.size() >= count; });
}

void RecordingHost::request_restart() {
  std::lock_guard lock(mu_);
  ++requests_.restarts;
}

void RecordingHost::quit_with_confirm() {
  const bool off_main = !on_main_thread();
  std::lock_guard lock(mu_);
  ++requests_.quits;
  if (off_main) ++requests_.quits_off_main;
}

RecordingHost::Requests RecordingHost::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace dravo::commands
