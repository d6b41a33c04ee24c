// How a services test plays a sound file into one of its sinks, returning once it has
// played. On PipeWire (DRAVO_TEST_PIPEWIRE) the file goes through PipeWire's own player:
// the pulse server of PipeWire 0.3.65 can crash when a pulse client closes a stream that
// is still running (its real-time thread may call the stream's process callback while
// the main thread removes it), and a pulse player closes its stream running once the
// file has drained. On PulseAudio paplay plays it.
#pragma once

#include <cstdlib>
#include <string>

namespace dravo::app::testing {

// The shell command that plays `file` into `sink`, with the given stream latency (0: the
// player's own).
inline std::string play_command(const std::string& sink, const std::string& file, int latency_ms = 0) {
  const char* pipewire = std::getenv("DRAVO_TEST_PIPEWIRE");
  if (pipewire != nullptr && std::string(pipewire) == "1") {
    return "pw-play --target '" + sink + "'" + (latency_ms > 0 ? " --latency=" + std::to_string(latency_ms) + "ms" : "") +
           " '" + file + "'";
  }
  return "paplay" + (latency_ms > 0 ? " --latency-msec=" + std::to_string(latency_ms) : std::string()) + " -d '" +
         sink + "' '" + file + "'";
}

// Plays `file` into `sink`; the player's exit status (0 once it has played).
inline int play(const std::string& sink, const std::string& file, int latency_ms = 0) {
  return std::system(play_command(sink, file, latency_ms).c_str());
}

}  // namespace dravo::app::testing
