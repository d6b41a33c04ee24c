// The recognition models' files: fetching a registry row's files into the model
// hub's cache (with progress and resume), aliases, models pinned to a local
// folder, presence and sizes, and removal.
//
// Every operation blocks and keeps no state between calls (all state is on
// disk), so they may run on several threads at once; two downloads of the same
// content are kept apart by the cache's lock file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "asr/registry.h"
#include "core/asr/asr.h"
#include "core/asr/hub/hub.h"

namespace dravo::asr {

// The download client over the default cache, without an access token.
Result<hub::HubClient, AsrError> api();
// Every operation below works on the row's effective source (`effective_row`): a
// source replaced from the environment applies everywhere. A hub row without a
// known commit uses the main branch's commit that the cache pinned at its first
// download ("refs/main"); the hub's revision endpoint is asked only while none is
// pinned, and every file is still checked against the hub's SHA-256.

// The row's repository as the cache knows it: at its commit, or at "main" (the
// pinned ref) for a row without one. A local folder row is refused.
Result<hub::RepoRef, AsrError> spec_repo(const AsrModelSpec& row);

Result<std::filesystem::path, AsrError> fetch_model_file(const AsrModelSpec& row, std::string_view file);
// Fetches what is missing of the row's files and returns the model folder.
Result<std::filesystem::path, AsrError> ensure_model_downloaded(const AsrModelSpec& row);
Status<AsrError> create_file_aliases(const AsrModelSpec& row);
// Checks every pinned file of a local folder source against its SHA-256.
Result<std::filesystem::path, AsrError> resolve_local_dir_pin(const ModelSource& source);

bool is_cached(std::string_view model_id);
std::optional<uint64_t> cached_size_bytes(std::string_view model_id);
// The regular files directly in `folder`, links followed, in whole MiB; none
// when the folder cannot be listed or holds nothing.
std::optional<uint32_t> dir_bytes_mib(const std::filesystem::path& folder);

Status<AsrError> uninstall_model(const AsrModelSpec& row);

struct DownloadProgress {
  std::string file;
  uint64_t so_far = 0;
  uint64_t total = 0;
};

Result<std::filesystem::path, AsrError> download_one_with_progress(
    const hub::HubClient& client, const hub::RepoRef& client_repo, const hub::RepoRef& cache_repo,
    std::string_view file, const std::function<void(const DownloadProgress&)>& report,
    const std::atomic<bool>* cancel = nullptr);

// Fetches a row with progress (bytes so far, whether the total is known, total),
// running from 0 to 100 % once per file. A set `cancel` ends a transfer in flight
// within about 100 ms with the hub's `kCancelled` text.
Status<AsrError> download_asr_model_blocking(const AsrModelSpec& row,
                                             const std::function<void(uint64_t, bool, uint64_t)>& progress,
                                             const std::atomic<bool>* cancel = nullptr);

// `text` quoted for a POSIX shell.
std::string shell_quote(std::string_view text);

}  // namespace dravo::asr
