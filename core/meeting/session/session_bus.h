// The window on a running meeting: the events its threads publish to every subscriber
// (`SessionBus`), and the latch that opens once the meeting row is sealed.
//
// Both are safe for concurrent use; one mutex serialises publishing, so every
// subscriber sees the events in the same order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "core/base/channel.h"
#include "core/meeting/report/outcomes.h"
#include "core/meeting_records/records.h"
#include "core/meeting_records/transcript.h"

namespace dravo::meeting {

enum class MeetingPhase : uint8_t { Recording, Paused, Stopping, Repairing, Compressing, Notes, Finalizing, Ended };

struct SessionEvent {
  struct Phase {
    MeetingPhase phase = MeetingPhase::Recording;
  };
  struct Outcome {
    MeetingOutcome outcome;
  };
  struct Utterance {
    std::shared_ptr<const meeting::Utterance> utterance;
  };
  struct Partial {
    std::shared_ptr<const meeting::Utterance> utterance;
  };
  struct Gap {
    std::shared_ptr<const GapEvent> gap;
  };
  struct Speaker {
    std::shared_ptr<const SpeakerAssignment> row;
  };
  struct EndingSoon {
    uint64_t remaining_ms = 0;
  };
  struct Ended {
    std::shared_ptr<const MeetingReport> report;
  };
  // Payloads are immutable once published, so subscribers share them.
  std::variant<Phase, Outcome, Utterance, Partial, Gap, Speaker, EndingSoon, Ended> event;
};

class SessionBus {
 public:
  // Sends the event to every subscriber in subscription order; drops the gone ones.
  void publish(SessionEvent event);
  // A new receiver; it first gets the last published phase, when there is one.
  rt::Receiver<SessionEvent> subscribe();
  // Drops every subscriber and forgets the phase: receivers deliver what they hold, then end.
  void close();

 private:
  std::mutex mu_;
  std::vector<rt::Sender<SessionEvent>> subscribers_;
  std::optional<MeetingPhase> last_phase_;
};

// Publishes outcomes as `Outcome` events.
OutcomePublisher outcome_publisher(std::shared_ptr<SessionBus> bus);

// Opens once; never closes again.
class SealLatch {
 public:
  void set();
  bool sealed() const;
  // Waits at most `timeout` on the monotonic clock; whether the latch is open.
  bool wait_sealed(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool sealed_ = false;
};

// Opens the latch when it goes out of scope, unwinding included.
class SealGuard {
 public:
  explicit SealGuard(std::shared_ptr<SealLatch> latch) : latch_(std::move(latch)) {}
  SealGuard(const SealGuard&) = delete;
  SealGuard& operator=(const SealGuard&) = delete;
  ~SealGuard() {
    if (latch_) latch_->set();
  }

 private:
  std::shared_ptr<SealLatch> latch_;
};

}  // namespace dravo::meeting
