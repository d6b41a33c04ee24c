/*
 * Moves the wait for detached workers onto a thread of its own, so the caller need not block while
 * the claim stays held.
 */
#include "core/meeting/tracks/lease_keeper.h"

#include "core/base/log.h"
#include "core/base/thread.h"

namespace dravo::meeting {

void keep_lease(LeaseHandOff hand_off) {
  for (const auto& worker : hand_off.workers) (void)worker.join();
  if (hand_off.lease) hand_off.lease->store(false, std::memory_order_release);
  if (hand_off.orphans) hand_off.orphans->lower();
}

bool keep_lease_if_needed(bool holds_lease, LeaseHandOff hand_off) {
  if (!holds_lease || hand_off.workers.empty()) return false;
  auto orphans = hand_off.orphans;
  // Raised before the spawn: a keeper done at once would lower a count still at 0, and a later
  // raise would leave it at 1.
  if (orphans) orphans->raise();
  auto started =
      spawn_thread("dravo-meeting-lease-keeper", [h = std::move(hand_off)]() mutable { keep_lease(std::move(h)); });
  if (started) return true;
  if (orphans) orphans->lower();
  log::error("dravo_core::meeting", "the lease keeper could not be started; the session keeps the claim",
             {{"error", started.error().to_string()}});
  return false;
}

}  // namespace dravo::meeting
