// The activity marker: a small file "activity.json" in the crashes folder that a thread
// "dravo-activity-marker" rewrites whenever the activity counters (activity_guard.h) add
// up to another picture. A native crash runs none of our code, so the next start reads
// the marker left behind to tell what was running.
//
// The marker thread alone writes the file; the functions here are safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/crash_report/activity_guard.h"

namespace dravo::crash_report::activity {

void encode_json(json::Writer& w, Capability c);
json::Result<Capability> decode_json(const json::Value& v, json::Tag<Capability>);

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

class WakeSignal;  // core/crash_report/wake_signal.h

// The marker thread's body: one update per wake-up (a burst counts once) until closed.
void run_marker_loop(WakeSignal& wake, MarkerWriter& writer, Capability (*read)());

// Reads the previous run's marker, then (once per process) starts the marker thread,
// which writes the current picture at once and after every counter change. Later calls
// start nothing and return the file's marker as read at that moment.
std::optional<RunMarker> start_marker(const std::filesystem::path& crashes_dir, const std::string& build);

inline constexpr std::string_view kMarkerFile = "activity.json";

}  // namespace dravo::crash_report::activity
