// What lives beside a running local inference server: its record `Sidecar`, whose
// release kills and reaps the child and removes its registry record; the log pumps,
// which drain its standard output and standard error, learn its port, collect the
// lines that say where the model was loaded and keep the latest 40 lines; and
// `health_status`, one "/health" request.
//
// Everything here blocks and runs on plain threads or the blocking pool, never on an
// asynchronous worker. `LoadLines` and `RecentLines` are shared by both pumps of one
// server and the start sequence; each has its own lock, held for one line's update.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/asr/asr.h"
#include "core/base/channel.h"
#include "core/llm/local_runtime/guard.h"
#include "core/llm/local_runtime/process.h"

namespace dravo::llm {

using asr::ModelPlacement;

// The port announced after "listening on " in an output line.
std::optional<uint16_t> port_in_line(std::string_view line);

struct LoadBuffer {
  std::string name;
  double size_mib = 0;
  bool operator==(const LoadBuffer&) const = default;
};
struct LoadDevice {
  std::string id;
  std::string description;
  uint32_t free_mib = 0;
  bool operator==(const LoadDevice&) const = default;
};

struct LoadLines {
  static constexpr size_t kMaxEntries = 64;
  std::vector<LoadBuffer> buffers;
  std::optional<std::pair<uint32_t, uint32_t>> offloaded;
  std::vector<LoadDevice> devices;

  // One line that passed the "load_tensors" / "common_param" filter.
  void feed(std::string_view line);
};

struct SharedLoadLines {
  std::mutex mu;
  LoadLines lines;
};

// The latest 40 lines of both streams together, oldest first.
struct RecentLines {
  static constexpr size_t kMax = 40;
  std::mutex mu;
  std::deque<std::string> lines;
  void push(std::string line);
  std::vector<std::string> snapshot();
};

struct LogPump {
  UniqueFd stream;
  rt::Sender<uint16_t> ports;
  std::shared_ptr<SharedLoadLines> load;
  std::shared_ptr<RecentLines> recent;

  // Reads the stream to its end (8 KiB at a time, line by line); sends at most one port.
  void pump() &&;
};

// The two pumps of a server, started on detached threads, and what they share. The
// port receiver reports closed once both have ended without a port.
struct ServerOutput {
  rt::Receiver<uint16_t> ports;
  std::shared_ptr<SharedLoadLines> load;
  std::shared_ptr<RecentLines> recent;
};
ServerOutput start_log_pumps(UniqueFd stdout_fd, UniqueFd stderr_fd);

// The HTTP status of the server's "/health" answer (5 s to connect, 5 s per send or
// read, no retry).
Result<uint16_t, IoError> health_status(uint16_t port);
// The status of a first answer line, else "unparseable HTTP status line: {quoted}".
Result<uint16_t, IoError> parse_status_line(std::string_view line);

// Parks the thread that started a server until its release, so the parent-death
// signal (which follows the forking thread) fires exactly when the server should go.
struct StopLatch {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::optional<std::thread> thread;

  // On the parked thread: returns once released.
  void wait();
  // Sets the flag, wakes the parked thread and joins it.
  void release();
};

// One running server. Released (destroyed) exactly once: SIGKILL unless its exit
// was collected, a wait, removal of its registry record, then the start thread joined.
struct Sidecar {
  std::filesystem::path state_dir;
  std::optional<ModelPlacement> placement;
  ChildProcess child;
  std::shared_ptr<StopLatch> stop_latch;
  uint32_t pid = 0;
  uint16_t port = 0;
  bool load_ms_reported = false;
  OrphanGuard orphan_guard = linux_orphan_guard();

  Sidecar(std::filesystem::path state_dir, ChildProcess child, std::shared_ptr<StopLatch> latch);
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;
  ~Sidecar();
};

}  // namespace dravo::llm
