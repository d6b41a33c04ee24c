// The local language models: the fixed list of downloadable GGUF files, the three
// machine profiles that say which of them a machine is offered, and the operations
// on the model-hub client's cache (find, measure, verify, download, repair a dangling
// snapshot link, uninstall).
//
// The operations block, keep no state and take no locks; call them from blocking
// threads. Two downloads of one artifact at once are not prevented here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/llm/runtime_failure.h"

namespace dravo::asr::hub {
class HubClient;
}

namespace dravo::llm {

enum class LocalModelRole : uint8_t { Cleanup = 0, MeetingNotes = 1 };

struct LocalModelSpec {
  std::optional<uint32_t> gpu_mb;
  std::optional<uint32_t> cpu_mb;
  std::string id;
  std::string display_name;
  std::vector<LocalModelRole> roles;
  std::string repo;
  // 40 lower-case hex characters, or empty: main's commit, resolved at the first
  // download and kept in the cache's refs/main from then on.
  std::string revision;
  std::string file;
  // 64 lower-case hex characters, or empty: the hub's own SHA-256 of the file (its
  // large-file digest), which the download must have; the hub's size then replaces
  // `download_bytes` as the exact size.
  std::string sha256;
  std::string license;
  uint64_t download_bytes = 0;
  bool enabled = true;
  uint8_t launch_flag = 0;  // bit 0 is read by the launch plan
};

// The four models, in their fixed order.
std::span<const LocalModelSpec> local_models();
const LocalModelSpec* find_local_model(std::string_view id);

struct RemoteArtifact {
  std::string id;  // the owning model's id, for messages
  std::string repo;
  std::string revision;
  std::string file;
  std::string sha256;
  uint64_t size = 0;
  // A folder the user named (DRAVO_MODEL_SOURCE_<ID>=<absolute folder>) that holds `file`:
  // the file is used there as it is, never fetched, checked against a digest, repaired
  // or removed.
  std::optional<std::filesystem::path> folder;

  // The spec's file, with its source replaced from DRAVO_MODEL_SOURCE_<ID> when that is
  // set: "owner/name@commit" (another repository) or an absolute folder. Anything else
  // is ignored with a warning.
  static RemoteArtifact of(const LocalModelSpec& spec);
  // Removes the artifact from the default cache; the bytes freed.
  LocalResult<uint64_t> uninstall() const;
};

enum class LocalCleanupSize : uint8_t { Small = 0, Large = 1 };
std::string_view size_name(LocalCleanupSize size);  // "small", "large"

struct LocalModelChoice {
  const LocalModelSpec* model = nullptr;
  std::string_view cleanup_prompt;   // "cleanup/v3" or "cleanup/v4"
  std::string_view markdown_prompt;  // "markdown/v1"
};

enum class LocalProfileTier : uint8_t { Low = 0, Base = 1, Gpu = 2 };
std::string_view tier_name(LocalProfileTier tier);  // "low", "base", "gpu"

struct MachineProfileRecord {
  LocalProfileTier tier;
  LocalModelChoice small;
  std::optional<LocalModelChoice> large;
  const LocalModelSpec* meeting_notes = nullptr;
};
using MachineProfile = const MachineProfileRecord*;

MachineProfile machine_profile(LocalProfileTier tier);
// Small always, then large when the profile has one.
std::vector<std::pair<LocalCleanupSize, LocalModelChoice>> profile_sizes(MachineProfile profile);

// The hub client over its default cache, without an access token.
LocalResult<asr::hub::HubClient> api();
// The default cache folder of the hub client, when one can be named.
std::optional<std::filesystem::path> default_cache_dir();

// Operations on a folder artifact (`RemoteArtifact::folder`) read `{folder}/{file}` and
// never write: it is cached when that is a regular file (links followed), a download
// returns it or fails with `model_missing`, and removing it frees nothing.

// {cache}/models--{owner}--{name}/snapshots/{refs/<revision or "main"> content}/{file}. None when
// the refs file does not exist; another read error is returned. A refs file that is
// not a 40-character lower-case hex commit names nothing inside the cache and gives no
// path either.
Result<std::optional<std::filesystem::path>, std::string> snapshot_entry_path_in(const std::filesystem::path& cache_dir,
                                                                                 const RemoteArtifact& artifact);
// The entry when it names an existing regular file (links followed); never fails.
std::optional<std::filesystem::path> cached_path_in(const std::filesystem::path& cache_dir,
                                                    const RemoteArtifact& artifact);
std::optional<std::filesystem::path> cached_path(const LocalModelSpec& model);
bool is_cached(const LocalModelSpec& model);
std::optional<uint64_t> cached_size_bytes(const LocalModelSpec& model);

// The runtime files' digest check, as a local runtime failure.
LocalResult<void> verify_sha256(const std::filesystem::path& path, std::string_view expected);
// Removes the entry when it is a link whose target does not exist; errors ignored.
void clear_dangling_snapshot_link_in(const std::filesystem::path& cache_dir, const RemoteArtifact& artifact);
// True when removed, false when absent.
LocalResult<bool> remove_file_if_present(const std::filesystem::path& path);
LocalResult<uint64_t> uninstall_in(const std::filesystem::path& cache_dir, const RemoteArtifact& artifact);
LocalResult<uint64_t> uninstall(const LocalModelSpec& model);

using DownloadProgress = std::function<void(uint64_t downloaded, uint64_t total)>;
// The artifact's snapshot entry, downloaded and verified when the cache holds no entry
// whose digest holds. Before any byte is fetched the hub is asked for the commit (when
// none is pinned) and the file's SHA-256 and size; without a digest nothing is fetched.
// A cached file is never removed before the hub has answered, and one placed by hand
// (no known digest) is kept when it is the hub's own.
LocalResult<std::filesystem::path> ensure_artifact_downloaded_in(const std::filesystem::path& cache_dir,
                                                                 const asr::hub::HubClient& client,
                                                                 const RemoteArtifact& artifact,
                                                                 const DownloadProgress& progress);
// The model's artifact through `api()` and the default cache; a model that is not
// enabled fails with `model_missing`. A folder source needs no client.
LocalResult<std::filesystem::path> ensure_model_downloaded(const LocalModelSpec& model,
                                                           const DownloadProgress& progress);

// Whether the file is a GGUF model (it begins with the format's magic "GGUF"), checked
// before a server is started on it: `artifact_corrupt` with a sentence naming the file
// otherwise, `download_failed` when it cannot be read.
LocalResult<void> check_gguf_header(const std::filesystem::path& path);

}  // namespace dravo::llm
