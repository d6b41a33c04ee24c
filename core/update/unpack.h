// Unpacking a verified release archive (a tar, gzip-, xz- or zstd-compressed) into a
// new private folder beside the installation. libarchive only reads; every file and
// folder is made by us relative to the staging folder (openat, never following a link,
// files created exclusively), so no entry can reach outside it. Entries must be regular
// files or folders with relative paths free of "..", each named once, without setuid or
// setgid bits; modes become 0755 (folders, and files with an execute bit) or 0644; the
// files together stay within the size bound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/base/result.h"

namespace dravo::update {

struct UnpackLimits {
  uint64_t max_total_bytes = uint64_t{4} << 30;
  uint64_t max_entries = 100000;
};

// Makes a folder `{parent}/.dravo-staging-XXXXXX` (mkdtemp, 0700 until done, then 0755)
// and unpacks `archive` into it. On failure the folder is removed again.
Result<std::filesystem::path, std::string> unpack_beside(std::span<const uint8_t> archive,
                                                         const std::filesystem::path& parent, UnpackLimits limits = {});

// Unpacks into an existing empty folder.
Status<std::string> unpack_into(std::span<const uint8_t> archive, const std::filesystem::path& folder,
                                UnpackLimits limits = {});

}  // namespace dravo::update
