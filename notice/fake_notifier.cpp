/*
 * Stands in for a notifier by recording calls in memory and giving back answers set beforehand.
 * The recorded state sits behind one mutex, and a condition variable wakes threads waiting for a
 * notice, a permission request or the gate. Closing the gate holds show() back until open_gate().
 */
#include "notice/fake_notifier.h"

#include <chrono>

namespace dravo::notice {

Result<NoticeId, NoticeError> FakeNotifier::show(const NoticeRequest& request) {
  std::unique_lock lock(mu_);
  // Waiting releases the mutex, so another thread can still open the gate.
  cv_.wait(lock, [&] { return !gate_closed_; });
  // Recorded before the error check, so a failed notice also counts in shown() and wait_for().
  shown_.push_back(request);
  cv_.notify_all();
  if (error_) return Err(*error_);
  // Ids start at 1, while click() counts from 0: the first notice has id 1 and index 0.
  return static_cast<NoticeId>(shown_.size());
}

Status<NoticeError> FakeNotifier::withdraw(NoticeId id) {
  std::lock_guard lock(mu_);
  withdrawn_.push_back(id);
  if (error_) return Err(*error_);
  return {};
}

NoticePermission FakeNotifier::permission() {
  std::lock_guard lock(mu_);
  return permission_;
}

void FakeNotifier::request_permission() {
  {
    std::lock_guard lock(mu_);
    ++requests_;
    // Without a set answer the request is counted and the permission stays as it was.
    if (request_answer_) permission_ = *request_answer_;
  }
  cv_.notify_all();
}

void FakeNotifier::set_permission(NoticePermission p) {
  std::lock_guard lock(mu_);
  permission_ = p;
}

void FakeNotifier::answer_requests_with(std::optional<NoticePermission> answer) {
  std::lock_guard lock(mu_);
  request_answer_ = answer;
}

size_t FakeNotifier::permission_requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool FakeNotifier::wait_for_requests(size_t n) const {
  std::unique_lock lock(mu_);
  // Gives false if the count is not reached within five seconds.
  return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_ >= n; });
}

std::vector<NoticeId> FakeNotifier::withdrawn() const {
  std::lock_guard lock(mu_);
  return withdrawn_;
}

void FakeNotifier::fail_with(std::optional<NoticeError> error) {
  std::lock_guard lock(mu_);
  error_ = std::move(error);
}

void FakeNotifier::close_gate() {
  std::lock_guard lock(mu_);
  gate_closed_ = true;
}

void FakeNotifier::open_gate() {
  {
    std::lock_guard lock(mu_);
    gate_closed_ = false;
  }
  cv_.notify_all();
}

std::vector<NoticeRequest> FakeNotifier::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

bool FakeNotifier::wait_for(size_t n) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return shown_.size() >= n; });
}

bool FakeNotifier::click(size_t i) {
  std::optional<uint8_t> page;
  ClickCallback own;
  {
    std::lock_guard lock(mu_);
    if (i >= shown_.size()) return false;
    page = shown_[i].target_page;
    // Copied so that the callback runs after the lock is released and may call this object again
    // without deadlock.
    own = shown_[i].on_click;
  }
  // The notice's own callback takes precedence over its target page.
  if (own) {
    own();
    return true;
  }
  if (!page) return false;
  if (on_click_) on_click_(*page);
  return true;
}

}  // namespace dravo::notice
