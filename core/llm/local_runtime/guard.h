// The orphan guard: records on disk that outlive a crash of the application, so the
// next start can kill local inference servers an earlier run left behind.
//
// "sidecars.json" in the state folder lists every server started and not yet
// stopped; a spawn claim ("sidecar-claims/{ulid}.claim") covers the moment between
// the fork and the first registry record. The registry is replaced atomically, so a
// crash mid-write leaves the old file whole. Every change made by a running
// application holds `registry_mutex()`; `sweep_orphans` runs once at start-up, before
// any server is started, and takes no lock. Nothing here fails a start: problems are
// logged and the guard carries on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/llm/local_runtime/process.h"

namespace dravo::llm {

struct SidecarRecord {
  uint32_t pid = 0;
  std::optional<uint16_t> port;
  std::string exe;
  uint64_t spawned_at_ms = 0;
  bool operator==(const SidecarRecord&) const = default;
};

struct SweepReport {
  uint64_t examined = 0;
  uint64_t killed = 0;
  uint64_t stale = 0;
  bool operator==(const SweepReport&) const = default;
};

// How a server left by a crash is cleaned up, as reported in the runtime's status.
struct OrphanGuard {
  std::string text;
  uint8_t flag_a = 0;
  uint8_t flag_b = 0;
};
OrphanGuard linux_orphan_guard();  // "Drop-kill + PDEATHSIG + startup sweep", 0, 1

std::mutex& registry_mutex();

std::filesystem::path registry_path(const std::filesystem::path& state_dir);
std::filesystem::path claims_dir(const std::filesystem::path& state_dir);

// Records in file order; empty (with a warning when the text is not a registry)
// whenever the file cannot be read.
std::vector<SidecarRecord> read_registry(const std::filesystem::path& state_dir);
// The pretty form without a final line feed ("{\n  \"entries\": []\n}" when empty).
std::string registry_text(const std::vector<SidecarRecord>& records);
void write_registry(const std::filesystem::path& state_dir, const std::vector<SidecarRecord>& records);
// Under the registry lock: drops records with the same pid, appends this one.
void upsert_record(const std::filesystem::path& state_dir, const SidecarRecord& record);
// Under the registry lock: drops records with this pid, rewriting the file only when
// one was there.
void remove_record(const std::filesystem::path& state_dir, uint32_t pid);

// An open claim: its file holds the executable's path on line 1; the child adds its
// pid on line 2 through `fd` (O_CLOEXEC, so the server never holds it). Releasing
// closes the descriptor and removes the file.
class SpawnClaim {
 public:
  SpawnClaim(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  SpawnClaim(SpawnClaim&& o) noexcept : path_(std::exchange(o.path_, {})), fd_(std::move(o.fd_)) {}
  SpawnClaim& operator=(SpawnClaim&&) = delete;
  ~SpawnClaim();
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
};
std::optional<SpawnClaim> open_claim(const std::filesystem::path& state_dir, const std::filesystem::path& exe);

// Kills what earlier runs left: registry records and claims whose pid still runs the
// recorded executable. Empties the registry when it held records; removes claims.
SweepReport sweep_orphans(const std::filesystem::path& state_dir);

}  // namespace dravo::llm
