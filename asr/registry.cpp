#include "asr/registry.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/base/log.h"

namespace dravo::asr {

ModelSource ModelSource::hub(std::string repo, std::string revision,
                             std::vector<std::string> files, std::vector<FileAlias> aliases) {
  ModelSource s;
  s.repo = std::move(repo);
  s.revision = std::move(revision);
  s.files = std::move(files);
  s.aliases = std::move(aliases);
  return s;
}

ModelSource ModelSource::local(std::string path, std::vector<PinnedFile> pinned) {
  ModelSource s;
  s.path = std::move(path);
  s.pinned = std::move(pinned);
  return s;
}

std::string_view to_string(EngineKind kind) {
  switch (kind) {
    case EngineKind::Parakeet: return "Parakeet";
    case EngineKind::ParakeetTdt: return "ParakeetTdt";
    case EngineKind::NemotronStreaming: return "NemotronStreaming";
  }
  return "Parakeet";
}

std::span<const AsrModelSpec> registry() {
  static const std::vector<AsrModelSpec> rows = {
      AsrModelSpec{
          ModelSource::hub("tarnwick/parakeet-tdt-0.6b-v3-onnx-int8",
                           "3f1c2b9e8d7a6f5e4d3c2b1a0f9e8d7c6b5a4938",
                           {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx",
                            "nemo128.onnx", "vocab.txt"}),
          std::string(kStandardModelId), "Standard", "25 European languages", 670'619'706,
          EngineKind::ParakeetTdt, ParakeetQuantization::None, true},
      AsrModelSpec{
          ModelSource::hub("tarnwick/nemotron-speech-streaming-en-0.6b-onnx-int8",
                           "8a4e0d6c2f9b7153e8c0a2d4f6b81357c9e0f2a4",
                           {"encoder.onnx", "encoder.onnx.data", "decoder_joint.onnx",
                            "tokenizer.model"}),
          std::string(kInstantModelId), "Instant", "English only, faster, and used for meetings.",
          689'069'124, EngineKind::NemotronStreaming, ParakeetQuantization::None, true},
  };
  return rows;
}

const AsrModelSpec* find_model(std::string_view id) {
  for (const auto& row : registry()) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

std::string known_model_ids() {
  std::vector<std::string> ids;
  for (const auto& row : registry()) ids.push_back(row.id);
  return fmt::format("{}", fmt::join(ids, ", "));
}

std::string resolve_legacy_model_id(std::string_view id) {
  static constexpr std::array<std::string_view, 4> kRetired = {
      "whisper-small", "whisper-tiny", "parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-0.6b-v3-int4"};
  if (std::find(kRetired.begin(), kRetired.end(), id) == kRetired.end()) return std::string(id);
  log::warn("dravo_asr::models",
            "asr model id is no longer in the registry; falling back to its successor for this "
            "load only (the persisted config on disk is left untouched)",
            {{"old_id", id}, {"successor", kStandardModelId}});
  return std::string(kStandardModelId);
}

std::string_view to_string(BackendPreference preference) {
  switch (preference) {
    case BackendPreference::Auto: return "auto";
    case BackendPreference::Cpu: return "cpu";
    case BackendPreference::Metal: return "metal";
    case BackendPreference::Vulkan: return "vulkan";
    case BackendPreference::Cuda: return "cuda";
    case BackendPreference::Coreml: return "coreml";
    case BackendPreference::Directml: return "directml";
  }
  return "auto";
}

std::vector<AsrBackend> compiled_backends() { return {AsrBackend::Kind::Cpu}; }

namespace backend {

Result<AsrBackend, AsrError> resolve(BackendPreference preference,
                                     std::span<const AsrBackend> compiled) {
  using K = AsrBackend::Kind;
  if (preference == BackendPreference::Auto) {
    for (const auto& b : compiled) {
      if (!(b == AsrBackend(K::Cpu))) return b;
    }
    return AsrBackend(K::Cpu);
  }
  static constexpr std::array<K, 7> kOf = {K::Cpu, K::Cpu, K::Metal, K::Vulkan,
                                           K::Cuda, K::Coreml, K::Directml};
  AsrBackend wanted(kOf[static_cast<size_t>(preference)]);
  if (std::find(compiled.begin(), compiled.end(), wanted) != compiled.end()) return wanted;
  std::vector<std::string> names;
  for (const auto& b : compiled) names.push_back(b.to_string());
  return Err(AsrError(AsrError::Kind::UnsupportedBackend,
                      fmt::format("\"{}\" was requested but this build only has [{}] compiled in",
                                  to_string(preference), fmt::join(names, ", "))));
}

}  // namespace backend
}  // namespace dravo::asr
