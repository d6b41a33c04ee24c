// The model-hub download client and its local cache.
//
// The cache keeps the hub's layout: one folder per repository,
// "models--{owner}--{name}", holding "blobs/{etag}" (the stored contents),
// "snapshots/{commit}/{file}" (relative symbolic links to the blobs) and
// "refs/{revision}" (the commit a revision resolves to). A download in progress is
// "blobs/{etag}.part", guarded by "{root}/.locks/{repo folder}/{etag}.lock".
//
// The cache root is HF_HUB_CACHE, else HF_HOME/hub, else
// $XDG_CACHE_HOME/huggingface/hub, else ~/.cache/huggingface/hub; the endpoint is
// HF_ENDPOINT, else https://huggingface.co. Requests carry no access token.
//
// A finished download is checked against the size and digest the hub reports
// before it is installed; file names, etags and commits from the hub that are not
// plain relative names are refused, so nothing is ever written outside the cache.
// Downloaded files are never executed. All calls block; a client may be used from
// several threads at once (each call uses its own connection).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo::asr::hub {

struct HubError {
  std::string message;
  std::string to_string() const { return message; }
  bool operator==(const HubError&) const = default;
};

template <typename T>
using HubResult = Result<T, HubError>;

// The failure text of a transfer ended by its cancel flag.
inline constexpr std::string_view kCancelled = "the download was cancelled";

// A model repository at a revision.
struct RepoRef {
  std::string repo_id;  // "owner/name"
  std::string revision;
};

// What the hub says about a file at a revision.
struct FileMetadata {
  std::string commit;
  std::string etag;  // for large files, the SHA-256 of the content
  uint64_t size = 0;
};

struct Progress {
  std::string file;
  uint64_t so_far = 0;
  uint64_t total = 0;
  bool operator==(const Progress&) const = default;
};
using ProgressFn = std::function<void(const Progress&)>;

// A relative path of plain components: no "..", ".", empty parts, backslashes,
// control characters or leading "/".
bool is_safe_relative_name(std::string_view name);

class HubCache {
 public:
  explicit HubCache(std::filesystem::path root) : root_(std::move(root)) {}
  // The location from the environment (see above); none without any home folder.
  static std::optional<HubCache> from_environment();

  const std::filesystem::path& root() const { return root_; }
  // "{root}/models--owner--name"; unsafe repository ids give an empty path.
  std::filesystem::path repo_folder(std::string_view repo_id) const;
  // The file's entry when it exists (links followed); never touches the network.
  std::optional<std::filesystem::path> lookup(const RepoRef& repo, std::string_view file) const;
  // The commit recorded under "refs/{revision}", when one is.
  std::optional<std::string> recorded_commit(std::string_view repo_id, std::string_view revision) const;

 private:
  std::filesystem::path root_;
};

struct ClientOptions {
  std::string endpoint = "https://huggingface.co";
  // A transfer that moves less than one byte per second for this long fails.
  std::chrono::seconds stall_timeout{30};
  std::chrono::seconds connect_timeout{15};
  // The endpoint from the environment, with the defaults above.
  static ClientOptions from_environment();
};

class HubClient {
 public:
  static HubResult<HubClient> create(HubCache cache, ClientOptions options);

  const HubCache& cache() const { return cache_; }
  const ClientOptions& options() const { return options_; }

  HubResult<FileMetadata> metadata(const RepoRef& repo, std::string_view file,
                                   const std::atomic<bool>* cancel = nullptr) const;
  // The cached file, or the file downloaded first (without progress reports).
  HubResult<std::filesystem::path> get(const RepoRef& repo, std::string_view file) const;
  // The resumable download: metadata, a ranged GET appended to the partial file,
  // verification, then the blob and its snapshot entry. Progress is reported
  // as {file, 0, size}, the resume offset, every block and once at the end.
  // When `cancel` is given and becomes true, the transfer ends within about
  // 100 ms, even while the hub sends nothing, failing with `kCancelled`; what
  // arrived stays in the partial file for the next download.
  HubResult<std::filesystem::path> download(const RepoRef& repo, std::string_view file, const ProgressFn& progress,
                                            const std::atomic<bool>* cancel = nullptr) const;

  // The commit of `branch` as this cache pinned it: "refs/{branch}" of the
  // repository's folder when present; otherwise the hub's revision endpoint is asked
  // once ("/api/models/{repo}/revision/{branch}", field "sha") and its answer is
  // recorded there, so every later request of this cache uses that same commit.
  HubResult<std::string> pinned_commit(std::string_view repo_id, std::string_view branch,
                                       const std::atomic<bool>* cancel = nullptr) const;

 private:
  HubClient(HubCache cache, ClientOptions options) : cache_(std::move(cache)), options_(std::move(options)) {}
  HubCache cache_;
  ClientOptions options_;
};

// SHA-256 of a file, 64 lower-case hexadecimal characters.
HubResult<std::string> file_sha256(const std::filesystem::path& path);
// The git object id ("blob {size}\0" + bytes, SHA-1): the hub's etag of small files.
HubResult<std::string> file_git_object_id(const std::filesystem::path& path);

}  // namespace dravo::asr::hub
