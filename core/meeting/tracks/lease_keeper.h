// Holds the recognition engine's claim past the end of a meeting whose stop had to
// detach recognition feeds still decoding: "dravo-meeting-lease-keeper" waits for each
// of them, then frees the claim and lowers the orphan count.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "core/base/join_handle.h"
#include "core/base/orphan_gauge.h"
#include "core/base/result.h"
#include "core/meeting/tracks/asr_feed.h"

namespace dravo::meeting {

struct LeaseHandOff {
  std::vector<rt::JoinHandle<AsrFeedReport>> workers;  // in the order they were detached
  std::shared_ptr<std::atomic<bool>> lease;
  std::shared_ptr<OrphanGauge> orphans;
};

// The keeper's body: waits for every worker (a failed one counts as ended), clears the
// lease, lowers the orphan count (never below 0).
void keep_lease(LeaseHandOff hand_off);

// Whether the lease was handed on. Only with the lease held and a worker detached: the
// orphan count is raised and the keeper thread started. When the thread cannot start the
// count is lowered again and the lease stays with the caller.
bool keep_lease_if_needed(bool holds_lease, LeaseHandOff hand_off);

}  // namespace dravo::meeting
