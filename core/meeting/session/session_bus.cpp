/*
 * Fans each event out to one unbounded channel per subscriber, and lets threads wait for the seal.
 * The bus remembers the last phase so that a late subscriber can be told it.
 */
#include "core/meeting/session/session_bus.h"

namespace dravo::meeting {

void SessionBus::publish(SessionEvent event) {
  std::lock_guard lock(mu_);
  if (auto* p = std::get_if<SessionEvent::Phase>(&event.event)) last_phase_ = p->phase;
  std::erase_if(subscribers_, [&](const rt::Sender<SessionEvent>& tx) { return !tx.try_send(event); });
}

rt::Receiver<SessionEvent> SessionBus::subscribe() {
  auto [tx, rx] = rt::unbounded_channel<SessionEvent>();
  // Held over both the replay and the registration, so no event can slip in between and be missed
  // or arrive ahead of the phase.
  std::lock_guard lock(mu_);
  if (last_phase_) (void)tx.try_send(SessionEvent{SessionEvent::Phase{*last_phase_}});
  subscribers_.push_back(std::move(tx));
  return std::move(rx);
}

void SessionBus::close() {
  std::lock_guard lock(mu_);
  subscribers_.clear();
  last_phase_.reset();
}

OutcomePublisher outcome_publisher(std::shared_ptr<SessionBus> bus) {
  return [bus = std::move(bus)](const MeetingOutcome& o) { bus->publish({SessionEvent::Outcome{o}}); };
}

void SealLatch::set() {
  {
    std::lock_guard lock(mu_);
    sealed_ = true;
  }
  cv_.notify_all();
}

bool SealLatch::sealed() const {
  std::lock_guard lock(mu_);
  return sealed_;
}

bool SealLatch::wait_sealed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate covers a latch opened before the wait as well as spurious wakeups.
  cv_.wait_for(lock, timeout, [this] { return sealed_; });
  return sealed_;
}

}  // namespace dravo::meeting
