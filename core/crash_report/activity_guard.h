// The two process-wide activity counters (dictations and meetings in progress), the
// guard through which the dictation coordinator and the meeting session raise them, and
// the `Capability` they add up to. The crash hook and the activity marker read them.
//
// The counters are atomic and may be changed and read from any thread; once the marker
// has started, every change wakes it without blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dravo::crash_report::activity {

enum class Capability : uint8_t { Dictation, Meeting, Both, Idle, Unknown };

std::string_view capability_word(Capability c);  // "dictation", ..., "unknown"
std::optional<Capability> capability_from_word(std::string_view word);

// both, dictation, meeting or idle; never unknown.
Capability capability_of(uint64_t dictations, uint64_t meetings);
// From one acquire load of each counter.
Capability current_capability();
uint64_t dictations_in_progress();
uint64_t meetings_in_progress();

enum class Activity : uint8_t { Dictation, Meeting };

// Counts one activity while held: raises its counter on construction, lowers it on
// destruction, and wakes the marker after each change. Move-only.
class ActivityGuard {
 public:
  explicit ActivityGuard(Activity activity);
  ~ActivityGuard();
  ActivityGuard(ActivityGuard&& other) noexcept;
  ActivityGuard& operator=(ActivityGuard&&) = delete;
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;

 private:
  Activity activity_;
  bool held_ = true;
};

}  // namespace dravo::crash_report::activity
