// What the process is doing, kept where a crash can find it: two process-wide activity
// counters (dictations and meetings in progress), the guard that raises them, and the
// activity marker, a small file "activity.json" in the crashes folder that a thread
// "dravo-activity-marker" rewrites whenever the picture changes. A native crash runs
// none of our code, so the next start reads the marker left behind to tell what was
// running.
//
// The counters are atomic and may be changed and read from any thread; a change wakes
// the marker without blocking once `start_marker` has run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace dravo::crash_report::activity {

enum class Capability : uint8_t { Dictation, Meeting, Both, Idle, Unknown };

std::string_view capability_word(Capability c);  // "dictation", ..., "unknown"
std::optional<Capability> capability_from_word(std::string_view word);
void encode_json(json::Writer& w, Capability c);
json::Result<Capability> decode_json(const json::Value& v, json::Tag<Capability>);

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

struct RunMarker {
  uint32_t pid = 0;
  std::string build;
  Capability capability = Capability::Idle;
  bool operator==(const RunMarker&) const = default;
};

// {"pid":1,"build":"...","capability":"idle"}: compact, no trailing newline.
std::string marker_json(const RunMarker& m);
// All three keys required, others ignored; none for anything else.
std::optional<RunMarker> parse_marker(std::string_view text);

// Writes the marker file for the last capability asked for; a write that fails warns
// once and leaves the last written capability unchanged, so the next change retries.
// Used by the marker thread only.
class MarkerWriter {
 public:
  MarkerWriter(std::filesystem::path crashes_dir, std::string build, uint32_t pid);
  // Writes unless `now` is what was last written; true when the file was replaced.
  bool update(Capability now);

 private:
  std::filesystem::path dir_;
  std::string build_;
  uint32_t pid_;
  std::optional<Capability> last_;
  bool warned_ = false;
};

// Reads the previous run's marker, then (once per process) starts the marker thread,
// which writes the current picture at once and after every counter change. Later calls
// start nothing and return the file's marker as read at that moment.
std::optional<RunMarker> start_marker(const std::filesystem::path& crashes_dir, const std::string& build);

inline constexpr std::string_view kMarkerFile = "activity.json";

}  // namespace dravo::crash_report::activity
