/*
 * Takes the process-wide meeting mark and the engine claim flag by compare-and-swap, so of two
 * starts racing each other one gets through. The mark goes up before the dictation and engine
 * checks; when one of those refuses, the local `StartClaim` goes out of scope and lowers it again.
 * Moving a claim empties its source, so a raised mark or flag has one owner to lower it.
 */
#include "core/meeting/session/session_start.h"

#include <utility>

#include "core/capture/capture.h"

namespace dravo::meeting {
namespace {

// Loops instead of subtracting outright: taking one from an unsigned zero would wrap to a huge
// count, and later starts would be refused.
void lower_meeting_mark() {
  uint64_t cur = capture::MEETING_ACTIVE.load(std::memory_order_acquire);
  while (cur > 0 && !capture::MEETING_ACTIVE.compare_exchange_weak(cur, cur - 1, std::memory_order_acq_rel)) {
  }
}

}  // namespace

StartClaim::StartClaim(StartClaim&& o) noexcept
    : meeting_mark_(std::exchange(o.meeting_mark_, false)), lease_(std::move(o.lease_)) {}

StartClaim& StartClaim::operator=(StartClaim&& o) noexcept {
  if (this != &o) {
    release_lease();
    release_meeting_mark();
    meeting_mark_ = std::exchange(o.meeting_mark_, false);
    lease_ = std::move(o.lease_);
  }
  return *this;
}

StartClaim::~StartClaim() {
  release_lease();
  release_meeting_mark();
}

std::shared_ptr<std::atomic<bool>> StartClaim::hand_off_lease() { return std::move(lease_); }

void StartClaim::release_lease() {
  if (auto lease = std::move(lease_)) lease->store(false, std::memory_order_release);
}

void StartClaim::release_meeting_mark() {
  if (std::exchange(meeting_mark_, false)) lower_meeting_mark();
}

Result<StartClaim, StartRefusal> check_start(std::optional<StartRefusal> refusal, const std::function<bool()>& busy,
                                             asr::AsrLifecycle& lifecycle) {
  if (refusal) return Err(*refusal);
  uint64_t idle = 0;
  if (!capture::MEETING_ACTIVE.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) {
    return Err(StartRefusal::MeetingActive);
  }
  StartClaim claim;
  claim.meeting_mark_ = true;  // lowered by the claim on every refusal below
  if (capture::DICTATION_ACTIVE.load(std::memory_order_acquire) != 0 || (busy && busy())) {
    return Err(StartRefusal::DictationActive);
  }
  const auto& flag = lifecycle.streaming_owns_residency();
  if (flag->load(std::memory_order_acquire) || lifecycle.prewarms_in_flight()->load(std::memory_order_acquire) != 0) {
    return Err(StartRefusal::TranscriptionBusy);
  }
  bool free = false;
  // The load above may be stale by now, so this exchange decides. The lease is stored after it
  // succeeds; otherwise a refusal would clear another holder's flag.
  if (!flag->compare_exchange_strong(free, true, std::memory_order_acq_rel))
    return Err(StartRefusal::TranscriptionBusy);
  claim.lease_ = flag;
  return claim;
}

}  // namespace dravo::meeting
