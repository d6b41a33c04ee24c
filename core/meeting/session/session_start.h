// The checks a meeting start passes before anything is made: a refusal the caller
// decided, another meeting, a dictation, and the recognition engine's claim. What the
// checks raise (the process-wide meeting mark and the engine claim) is held by a
// `StartClaim`, which lowers whatever it still holds when it goes, so a start that fails
// after the checks never leaves later meetings and dictations refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/asr/lifecycle.h"
#include "core/base/result.h"

namespace dravo::meeting {

enum class StartRefusal : uint8_t { RemovingData, MeetingActive, DictationActive, TranscriptionBusy };

class StartClaim {
 public:
  StartClaim() = default;
  StartClaim(StartClaim&& o) noexcept;
  StartClaim& operator=(StartClaim&& o) noexcept;
  StartClaim(const StartClaim&) = delete;
  StartClaim& operator=(const StartClaim&) = delete;
  ~StartClaim();

  // The engine claim flag, while this claim holds it.
  bool holds_lease() const { return static_cast<bool>(lease_); }
  // Gives the engine claim to someone who clears it later (the lease keeper).
  std::shared_ptr<std::atomic<bool>> hand_off_lease();
  // Clears the engine claim (once).
  void release_lease();
  // Lowers the process-wide meeting mark (once).
  void release_meeting_mark();

 private:
  friend Result<StartClaim, StartRefusal> check_start(std::optional<StartRefusal>, const std::function<bool()>&,
                                                      asr::AsrLifecycle&);
  bool meeting_mark_ = false;
  std::shared_ptr<std::atomic<bool>> lease_;
};

// Runs the checks in order; on a refusal nothing stays raised. `busy` answers whether
// the engine is busy with a dictation (may be empty).
Result<StartClaim, StartRefusal> check_start(std::optional<StartRefusal> refusal, const std::function<bool()>& busy,
                                             asr::AsrLifecycle& lifecycle);

}  // namespace dravo::meeting
