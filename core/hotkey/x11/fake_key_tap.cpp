/*
 * Plays scripted key events and tap losses into a sink. The test queues items on the control from
 * its own thread; the tap thread, inside `run_for`, takes them one at a time through `next`, calls
 * the sink and reports back with `delivered`. What the sink asks of the tap in return, such as a
 * replay or a re-enable, goes back to the control. One mutex and one condition variable serve both
 * threads.
 */
#include "core/hotkey/x11/fake_key_tap.h"

namespace dravo::hotkey {
namespace {

class FakeKeyTap : public KeyTap {
 public:
  explicit FakeKeyTap(std::shared_ptr<FakeKeyTapControl> control) : control_(std::move(control)) {}
  Status<std::string> install(const TapSpec& spec, TapSink& sink) override {
    // Kept as a pointer, so the sink must live as long as `run_for` may use it; `install` has to
    // come first because `sink_` starts null.
    sink_ = &sink;
    return control_->do_install(spec);
  }
  void run_for(std::chrono::milliseconds max) override {
    auto deadline = std::chrono::steady_clock::now() + max;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Past the deadline the wait is zero, but items already queued are still taken, so the loop
      // ends only when `next` has nothing to give.
      auto item = control_->next(std::max(left, std::chrono::milliseconds(0)));
      if (!item) return;
      focus_ = item->focus;
      if (item->disabled) sink_->on_disabled();
      else sink_->on_key(item->event, *this);
      control_->delivered();
    }
  }
  void wake() override { control_->wake(); }
  bool reenable() override { return control_->do_reenable(); }
  bool replay(uint16_t key) override {
    control_->do_replay(key);
    return true;
  }
  void uninstall() override { control_->do_uninstall(); }
  std::optional<uint64_t> focused_window() override { return focus_; }

 private:
  std::shared_ptr<FakeKeyTapControl> control_;
  TapSink* sink_ = nullptr;
  std::optional<uint64_t> focus_;  // of the event being delivered
};

}  // namespace

KeyTapFactory FakeKeyTapControl::factory() {
  // Needs a control owned by a shared_ptr, as from create(). The captured pointer keeps it alive
  // for as long as the factory or one of its taps exists.
  return [self = shared_from_this()] { return std::make_unique<FakeKeyTap>(self); };
}

void FakeKeyTapControl::fail_install(std::string reason) {
  std::lock_guard lock(mu_);
  install_error_ = std::move(reason);
}
void FakeKeyTapControl::hold_install() {
  std::lock_guard lock(mu_);
  hold_install_ = true;
}
void FakeKeyTapControl::release_install() {
  std::lock_guard lock(mu_);
  hold_install_ = false;
  cv_.notify_all();
}
void FakeKeyTapControl::hold_delivery() {
  std::lock_guard lock(mu_);
  // No notify is needed: `next` tests this flag before it takes an item, whatever ended its first
  // wait.
  hold_delivery_ = true;
}
void FakeKeyTapControl::release_delivery() {
  std::lock_guard lock(mu_);
  hold_delivery_ = false;
  cv_.notify_all();
}
void FakeKeyTapControl::fail_reenable(bool fail) {
  std::lock_guard lock(mu_);
  fail_reenable_ = fail;
}

void FakeKeyTapControl::set_focus(std::optional<uint64_t> window) {
  std::lock_guard lock(mu_);
  focus_ = window;
}
void FakeKeyTapControl::push(Item item) {
  std::lock_guard lock(mu_);
  // Stamped when queued, so a later set_focus leaves waiting items unchanged.
  item.focus = focus_;
  queue_.push_back(item);
  cv_.notify_all();
}
void FakeKeyTapControl::down(uint16_t key, bool autorepeat, std::optional<std::chrono::steady_clock::time_point> at) {
  push({false, TapEvent{TapEvent::Kind::Down, key, autorepeat, false, at}});
}
void FakeKeyTapControl::up(uint16_t key, std::optional<std::chrono::steady_clock::time_point> at) {
  push({false, TapEvent{TapEvent::Kind::Up, key, false, false, at}});
}
void FakeKeyTapControl::disable() { push({true, {}}); }

bool FakeKeyTapControl::wait_delivered(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // `in_hand_` covers the item that has left the queue while the sink is still working on it.
  return cv_.wait_for(lock, timeout, [&] { return queue_.empty() && in_hand_ == 0; });
}
bool FakeKeyTapControl::wait_installed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return installed_; });
}

bool FakeKeyTapControl::wait_uninstalled(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return uninstalls_ > 0; });
}

void FakeKeyTapControl::lose(int times) {
  for (int i = 0; i < times; ++i) {
    std::unique_lock lock(mu_);
    // Read under the same lock that queues the loss, so a quick re-enable cannot slip in
    // uncounted. A refused re-enable counts too, and an uninstall also ends the wait.
    int reenabled = reenables_;
    queue_.push_back({true, {}});
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return reenables_ > reenabled || uninstalls_ > 0; });
  }
  wait_delivered();
}

std::vector<uint16_t> FakeKeyTapControl::replays() const { return locked(replays_); }
std::optional<TapSpec> FakeKeyTapControl::spec() const { return locked(spec_); }
int FakeKeyTapControl::installs() const { return locked(installs_); }
int FakeKeyTapControl::uninstalls() const { return locked(uninstalls_); }
int FakeKeyTapControl::reenables() const { return locked(reenables_); }
bool FakeKeyTapControl::installed() const { return locked(installed_); }

Status<std::string> FakeKeyTapControl::do_install(const TapSpec& spec) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !hold_install_; });
  // Counts failed attempts too, but not one that is still held back.
  ++installs_;
  if (install_error_) return Err(*install_error_);
  spec_ = spec;
  installed_ = true;
  cv_.notify_all();
  return {};
}

std::optional<FakeKeyTapControl::Item> FakeKeyTapControl::next(std::chrono::milliseconds max) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, max, [&] { return !queue_.empty() || woken_ || hold_delivery_; });
  // This wait has no time limit: while held, the tap thread stays here past `max` until released
  // or woken.
  cv_.wait(lock, [&] { return !hold_delivery_ || woken_; });
  woken_ = false;
  if (queue_.empty()) return std::nullopt;
  Item item = queue_.front();
  queue_.pop_front();
  ++in_hand_;
  return item;
}
void FakeKeyTapControl::delivered() {
  std::lock_guard lock(mu_);
  --in_hand_;
  cv_.notify_all();
}
void FakeKeyTapControl::wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  cv_.notify_all();
}
bool FakeKeyTapControl::do_reenable() {
  std::lock_guard lock(mu_);
  ++reenables_;
  cv_.notify_all();
  return !fail_reenable_;
}
void FakeKeyTapControl::do_replay(uint16_t key) {
  std::lock_guard lock(mu_);
  replays_.push_back(key);
  // Queued directly, since `push` would lock `mu_` a second time. Both events carry no focus, and
  // a wait_delivered in progress waits for them as well.
  queue_.push_back({false, TapEvent{TapEvent::Kind::Down, key, false, true, std::nullopt}});
  queue_.push_back({false, TapEvent{TapEvent::Kind::Up, key, false, true, std::nullopt}});
  cv_.notify_all();
}
void FakeKeyTapControl::do_uninstall() {
  std::lock_guard lock(mu_);
  ++uninstalls_;
  installed_ = false;
  cv_.notify_all();
}

}  // namespace dravo::hotkey
