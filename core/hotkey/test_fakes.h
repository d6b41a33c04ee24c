// In-memory stand-ins for the windows, the capture and the recognisers, for tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/thread.h"
#include "core/hotkey/dictation_state.h"
#include "core/hotkey/seams.h"

namespace dravo::hotkey::testing {

class FakeUi : public DictationUi {
 public:
  struct Entry {
    std::string what;  // event name, or "show", "hide", "clicks:1", "clicks:0"
    std::string payload;
  };
  Status<std::string> emit(std::string_view event, const std::string& payload) override {
    push({std::string(event), payload});
    if (fail_emits) return Err(std::string("no web view"));
    return {};
  }
  void show_overlay() override { push({"show", ""}); }
  void hide_overlay() override { push({"hide", ""}); }
  void set_overlay_takes_clicks(bool b) override { push({b ? "clicks:1" : "clicks:0", ""}); }

  std::vector<Entry> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  // The payloads of one event, in order.
  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& e : entries())
      if (e.what == event) out.push_back(e.payload);
    return out;
  }
  size_t count(std::string_view what) const {
    size_t n = 0;
    for (const auto& e : entries()) n += e.what == what;
    return n;
  }
  // Waits briefly until `n` entries named `what` exist.
  bool wait_for(std::string_view what, size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] {
      size_t c = 0;
      for (const auto& e : entries_) c += e.what == what;
      return c >= n;
    });
  }
  void clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }
  bool fail_emits = false;

 private:
  void push(Entry e) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(e));
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Entry> entries_;
};

// A sleeper whose sleeps end only when the test releases them, in order. Its state is
// shared with the sleeping threads, which may outlive the test's object.
class GateSleeper {
 public:
  Sleeper sleeper() {
    return [st = st_](std::chrono::nanoseconds d) {
      std::unique_lock lock(st->mu);
      const uint64_t ticket = st->started++;
      st->durations.push_back(d);
      st->cv.notify_all();
      st->cv.wait(lock, [&] { return st->released > ticket; });
    };
  }
  // Waits until `n` sleeps have started.
  bool wait_started(uint64_t n) {
    std::unique_lock lock(st_->mu);
    return st_->cv.wait_for(lock, std::chrono::seconds(5), [&] { return st_->started >= n; });
  }
  void release_one() {
    std::lock_guard lock(st_->mu);
    ++st_->released;
    st_->cv.notify_all();
  }
  void release_all() {
    std::lock_guard lock(st_->mu);
    st_->released = UINT64_MAX;
    st_->cv.notify_all();
  }
  std::vector<std::chrono::nanoseconds> durations() {
    std::lock_guard lock(st_->mu);
    return st_->durations;
  }
  ~GateSleeper() { release_all(); }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t started = 0, released = 0;
    std::vector<std::chrono::nanoseconds> durations;
  };
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

}  // namespace dravo::hotkey::testing
