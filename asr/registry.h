// The built-in registry of speech models (`AsrModelSpec` rows), the mapping of
// model ids stored by earlier versions to their successors, and the resolution of
// a requested backend preference against the backends of this build.
//
// Everything here is immutable or pure and safe to use from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/asr/asr.h"
#include "core/asr/model_source.h"

namespace dravo::asr {

struct FileAlias {
  std::string source;
  std::string alias;
};

struct PinnedFile {
  std::string name;
  std::string sha256;  // 64 lower-case hexadecimal characters
  uint64_t size = 0;
};

// A Hugging Face repository at a pinned commit, or a folder under the home folder
// that holds files placed by hand. A local row has no repository text. A source
// replaced by the user (see `effective_row`) may also be an absolute folder that
// holds the row's files.
struct ModelSource {
  std::optional<std::string> repo;
  // 40 lower-case hexadecimal characters; empty when no commit is known, and the
  // client then pins the commit of the main branch in the cache (see models.h).
  std::string revision;
  std::vector<std::string> files;
  std::vector<FileAlias> aliases;
  std::string path;
  std::vector<PinnedFile> pinned;
  std::optional<std::filesystem::path> folder;

  bool is_hub() const { return repo.has_value(); }
  bool is_folder() const { return folder.has_value(); }
  static ModelSource hub(std::string repo, std::string revision, std::vector<std::string> files,
                         std::vector<FileAlias> aliases = {});
  static ModelSource local(std::string path, std::vector<PinnedFile> pinned);
};

enum class EngineKind : uint8_t { Parakeet = 0, ParakeetTdt = 1, NemotronStreaming = 2 };
std::string_view to_string(EngineKind kind);

enum class ParakeetQuantization : uint8_t { Int8 = 0, Int4 = 1, None = 2 };

struct AsrModelSpec {
  ModelSource source;
  std::string id;
  std::string label;
  std::string description;
  uint64_t download_bytes = 0;
  EngineKind kind = EngineKind::ParakeetTdt;
  ParakeetQuantization parakeet_quantization = ParakeetQuantization::None;
  bool enabled = true;
};

inline constexpr std::string_view kStandardModelId = "parakeet-tdt-0.6b-v3-int8-prs";
inline constexpr std::string_view kInstantModelId = "nemotron-speech-streaming-en-0.6b";

// The rows in registry order: Standard, then Instant.
std::span<const AsrModelSpec> registry();
// The row whose id equals `id` exactly, or null.
const AsrModelSpec* find_model(std::string_view id);
// The registry's ids joined by ", ", in registry order.
std::string known_model_ids();

// The row with its source replaced when its variable (source_override_variable) is
// set: "owner/name@commit" (a 40-character commit) names another repository with the
// row's files; an absolute folder names files placed there by the user, used as they are.
// Anything else is `ModelNotFound` naming the variable. Read at every call.
Result<AsrModelSpec, AsrError> effective_row(const AsrModelSpec& row);

// Retired ids map to the Standard model for this load only (with a warning);
// any other id comes back unchanged.
std::string resolve_legacy_model_id(std::string_view id);

enum class BackendPreference : uint8_t { Auto, Cpu, Metal, Vulkan, Cuda, Coreml, Directml };
std::string_view to_string(BackendPreference preference);

// The backends compiled into this build, in order: [cpu].
std::vector<AsrBackend> compiled_backends();

namespace backend {
Result<AsrBackend, AsrError> resolve(BackendPreference preference, std::span<const AsrBackend> compiled);
}  // namespace backend

}  // namespace dravo::asr
