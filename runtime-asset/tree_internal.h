// Shared between the files of this library: hashing, and the tree walk that can
// reuse a digest already computed for one of its files.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/result.h"
#include "runtime-asset/runtime_asset.h"

namespace dravo::runtime_asset {

struct KnownDigest {
  std::string rel_path;  // relative to the walked root
  std::string sha256;
};

std::string hex(const unsigned char* bytes, size_t n);
// Opens without blocking and hashes only a regular file (a FIFO would hang the
// reader); the failure keeps whether opening or reading failed, and its text.
struct HashFailure {
  bool opening = true;
  std::string message;
};
Result<std::string, HashFailure> hash_file(const std::filesystem::path& path, bool follow_links);

AssetResult<TreeListing> tree_listing(const std::filesystem::path& root, const KnownDigest* known);
Status<RuntimeAssetError> verify_tree(const std::filesystem::path& root, std::string_view manifest,
                                      const KnownDigest* known);

}  // namespace dravo::runtime_asset
