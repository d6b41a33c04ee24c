// Finding the local inference server among the application's resources, and proving
// that its executable and every file and link of its folder are those of the pinned
// build (a SHA-256 manifest compiled in at build time).
//
// No state; every function blocks and is re-entrant. Files are read in 1 MiB chunks,
// and only regular files are ever opened for hashing (a FIFO or device in the folder
// is reported, never read).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace dravo::runtime_asset {

// The build tag of the server we ship (named in mismatch messages) and the label of
// the platform folder it lives in.
inline constexpr std::string_view kBuildLabel = "v0.4.0";
inline constexpr std::string_view kTargetLabel = "linux-x86_64";

enum class RuntimeAssetErrorKind : uint8_t { Missing = 0, Corrupt = 1, Io = 2 };

struct RuntimeAssetError {
  std::string message;
  RuntimeAssetErrorKind kind = RuntimeAssetErrorKind::Corrupt;
  std::string to_string() const { return message; }
  bool operator==(const RuntimeAssetError&) const = default;
};

template <typename T>
using AssetResult = Result<T, RuntimeAssetError>;

// One path of a runtime tree. `Special` is anything that is neither a regular file
// nor a link (FIFO, socket, device): never hashed, never part of a pinned tree.
struct TreeEntry {
  enum class Kind : uint8_t { File, Symlink, Special };
  Kind kind = Kind::File;
  std::string text;  // the digest, the link text, or the special kind's name

  static TreeEntry file(std::string sha256) { return {Kind::File, std::move(sha256)}; }
  static TreeEntry symlink(std::string target) { return {Kind::Symlink, std::move(target)}; }
  // "file {digest}", "symlink -> {target}", or the special kind ("fifo", ...).
  std::string describe() const;
  bool operator==(const TreeEntry&) const = default;
};

// (relative path with "/" separators, entry), sorted by path bytes.
using TreeListing = std::vector<std::pair<std::string, TreeEntry>>;

// The pinned values a verification compares with: the server's digest and the
// folder's manifest text ("f {sha256} {path}" and "l {target} {path}" lines).
struct RuntimePin {
  std::string server_sha256;
  std::string manifest;
};
// The pin generated from the server build placed beside the application.
const RuntimePin& pinned_runtime();

struct RuntimeLookup {
  std::vector<std::filesystem::path> searched;
  std::optional<std::filesystem::path> found;
  std::string target{kTargetLabel};
  // "found at {}", "not found for target {}; searched: {}", or, with nothing
  // searched, "no llama-server build is pinned for this target ({}), so local cleanup
  // cannot run here".
  std::string describe() const;
};

// The folder of the running executable (/proc/self/exe), where resources lie.
std::optional<std::filesystem::path> executable_resource_dir();

// {resource_dir}/resources/llama-runtime, then {resource_dir}/llama-runtime.
std::vector<std::filesystem::path> bundled_roots(const std::filesystem::path& resource_dir);
// Each root's own "llama-server", then that of each of its subfolders; first hit wins.
RuntimeLookup locate_bundled_executable(const std::filesystem::path& resource_dir);

// SHA-256 of a regular file, 64 lower-case hex characters (errors of kind Corrupt).
AssetResult<std::string> file_sha256(const std::filesystem::path& path);
// Succeeds when the file's digest equals `expected` byte for byte.
Status<RuntimeAssetError> verify_sha256(const std::filesystem::path& path, std::string_view expected);

AssetResult<TreeListing> parse_manifest(std::string_view text);
AssetResult<TreeListing> tree_manifest(const std::filesystem::path& root);
// The manifest text of a listing (the form `parse_manifest` reads); Special entries
// have no manifest form and are left out.
std::string manifest_text(const TreeListing& listing);

Status<RuntimeAssetError> verify_runtime_tree_against(const std::filesystem::path& root, std::string_view manifest);
// The executable against the pin's digest, then its folder against the pin's manifest.
Status<RuntimeAssetError> verify_bundled_runtime(const std::filesystem::path& server_path,
                                                 const RuntimePin& pin = pinned_runtime());

}  // namespace dravo::runtime_asset

DRAVO_FORMAT_AS_STRING(dravo::runtime_asset::RuntimeAssetError);
