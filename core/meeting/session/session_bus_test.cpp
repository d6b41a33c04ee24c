/*
 * Checks what subscribers receive and in which order, and that the seal latch opens even when its
 * guard is destroyed by an exception. Events are compared by their variant index, which is enough
 * to prove order; payloads are looked at only where they matter.
 */
#include "core/meeting/session/session_bus.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace dravo::meeting {
namespace {

std::vector<size_t> drain(const rt::Receiver<SessionEvent>& rx) {
  std::vector<size_t> kinds;
  while (auto e = rx.try_recv()) kinds.push_back(e->event.index());
  return kinds;
}

// Positions in the variant of `SessionEvent`; reordering its alternatives breaks these.
constexpr size_t kPhase = 0, kOutcome = 1, kEndingSoon = 6, kEnded = 7;

TEST(SessionBus, ALateSubscriberLearnsThePhaseFirstThenOnlyNewEvents) {
  SessionBus bus;
  auto early = bus.subscribe();
  bus.publish({SessionEvent::Phase{MeetingPhase::Recording}});
  bus.publish({SessionEvent::EndingSoon{1000}});
  bus.publish({SessionEvent::Phase{MeetingPhase::Paused}});
  auto late = bus.subscribe();
  bus.publish({SessionEvent::EndingSoon{500}});

  EXPECT_EQ(drain(early), (std::vector<size_t>{kPhase, kEndingSoon, kPhase, kEndingSoon}));
  auto first = late.try_recv();
  ASSERT_TRUE(first);
  auto* phase = std::get_if<SessionEvent::Phase>(&first->event);
  ASSERT_TRUE(phase);
  // The late subscriber is told the latest phase, `Paused`, and neither the earlier `Recording`
  // nor the warning of 1,000 ms.
  EXPECT_EQ(phase->phase, MeetingPhase::Paused);
  EXPECT_EQ(drain(late), (std::vector<size_t>{kEndingSoon}));
}

TEST(SessionBus, EndedIsLastAndClosingEndsEveryReceiver) {
  auto bus = std::make_shared<SessionBus>();
  auto rx = bus->subscribe();
  {
    auto gone = bus->subscribe();  // dropped: the next publish forgets it
  }
  outcome_publisher(bus)(MeetingOutcome{MeetingOutcome::SpoolFailed{3}});
  bus->publish({SessionEvent::Ended{std::make_shared<const MeetingReport>()}});
  bus->close();
  EXPECT_EQ(drain(rx), (std::vector<size_t>{kOutcome, kEnded}));
  // An empty open channel would also give nothing, so the error kind is checked to show that the
  // sender is gone.
  auto after = rx.try_recv();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, rt::TryRecvError::Kind::Disconnected);
  // A subscriber after the end gets no stale phase and nothing more.
  auto late = bus->subscribe();
  EXPECT_TRUE(drain(late).empty());
}

TEST(SealLatch, AnswersAtOnceAndOpensOnUnwind) {
  auto latch = std::make_shared<SealLatch>();
  // A zero timeout makes the wait a plain query.
  EXPECT_FALSE(latch->wait_sealed(std::chrono::milliseconds(0)));
  try {
    SealGuard guard(latch);
    throw std::runtime_error("session thread failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(latch->wait_sealed(std::chrono::milliseconds(0)));
  // Opening an open latch again changes nothing.
  latch->set();
  EXPECT_TRUE(latch->sealed());
}

}  // namespace
}  // namespace dravo::meeting
