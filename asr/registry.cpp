/*
 * Holds the fixed table of speech models and answers questions about it: lookup by id, the joined
 * list of ids, and the source a row has once the environment is taken into account. find_model and
 * known_model_ids walk the table that registry() builds on its first call. effective_row takes a
 * row already found and edits a copy, so the table stays as built. Retired ids are translated by a
 * separate step that does no lookup, and a backend preference is matched against a list passed in
 * by the caller.
 */
#include "asr/registry.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/asr/hub/hub.h"
#include "core/base/log.h"

namespace dravo::asr {

ModelSource ModelSource::hub(std::string repo, std::string revision, std::vector<std::string> files,
                             std::vector<FileAlias> aliases) {
  ModelSource s;
  s.repo = std::move(repo);
  s.revision = std::move(revision);
  s.files = std::move(files);
  s.aliases = std::move(aliases);
  return s;
}

// repo stays unset, which is what makes is_hub() false for such a row.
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
  // Reached for a number cast to EngineKind that matches no enumerator; flowing off the end would
  // be undefined behaviour.
  return "Parakeet";
}

std::span<const AsrModelSpec> registry() {
  // Built once, on the first call, even when two threads arrive together. The vector is const, so
  // the span and the pointers from find_model stay valid until static destruction at exit.
  static const std::vector<AsrModelSpec> rows = {
      AsrModelSpec{
          // Public ONNX export (CC-BY-4.0) with these four file names.
          ModelSource::hub("istupakov/parakeet-tdt-0.6b-v3-onnx", "8f23f0c03c8761650bdb5b40aaf3e40d2c15f1ce",
                           {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"}),
          std::string(kStandardModelId), "Standard", "25 European languages", 670'619'706, EngineKind::ParakeetTdt,
          ParakeetQuantization::None, true},
      AsrModelSpec{// Public int8 export; its encoder keeps its weights inside the graph (the
                   // repository has no separate weights file). No commit of it is known, so the
                   // client pins the main branch's commit at the first download.
                   ModelSource::hub("lokkju/nemotron-speech-streaming-en-0.6b-int8", "",
                                    {"encoder.onnx", "decoder_joint.onnx", "tokenizer.model"}),
                   std::string(kInstantModelId), "Instant", "English only, faster, and used for meetings.", 891'769'206,
                   EngineKind::NemotronStreaming, ParakeetQuantization::None, true},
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

namespace {

bool is_commit_id(std::string_view s) {
  // The length test matters: find_first_not_of alone would accept an empty string or a shortened
  // id. Upper-case digits are refused.
  return s.size() == 40 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "owner/name": two plain components.
bool is_repo_id(std::string_view s) {
  // "a/b" passes this shape test, while "a" (no slash) and "a/b/c" (a second slash) fail it.
  size_t slash = s.find('/');
  return slash != std::string_view::npos && s.find('/', slash + 1) == std::string_view::npos &&
         hub::is_safe_relative_name(s) && s.find('@') == std::string_view::npos;
}

// Each replaced source is logged once per process, not at every lookup.
void log_override_once(const std::string& variable, const std::string& value) {
  static std::mutex mu;
  static std::set<std::pair<std::string, std::string>> seen;
  std::lock_guard lock(mu);
  // The key is the variable together with its value, so a variable changed to a new value while
  // the process runs is logged again.
  if (!seen.insert({variable, value}).second) return;
  log::info("dravo_asr::models", "model source replaced from the environment",
            {{"variable", variable}, {"source", value}});
}

}  // namespace

Result<AsrModelSpec, AsrError> effective_row(const AsrModelSpec& row) {
  const std::string variable = source_override_variable(row.id);
  const char* set = std::getenv(variable.c_str());
  // A variable set to the empty string counts as unset, which also lets value.front() below be
  // read without a check.
  if (set == nullptr || *set == '\0') return row;
  const std::string value = set;
  AsrModelSpec out = row;
  ModelSource& source = out.source;
  if (value.front() == '/') {
    source.repo.reset();
    source.revision.clear();
    source.aliases.clear();
    // Normalised as text alone: "/a/x/../b" becomes "/a/b" without touching the disk, so a missing
    // folder is not noticed here. The row's file list stays in place.
    source.folder = std::filesystem::path(value).lexically_normal();
  } else if (size_t at = value.rfind('@');
             at != std::string::npos && is_repo_id(value.substr(0, at)) && is_commit_id(value.substr(at + 1))) {
    // The text splits at the last '@': "o/n@" and 40 hexadecimal digits give repository "o/n" and
    // that commit. The files and aliases of the row carry over, so the other repository needs the
    // same file names.
    source.repo = value.substr(0, at);
    source.revision = value.substr(at + 1);
    source.folder.reset();
  } else {
    return Err(AsrError(AsrError::Kind::ModelNotFound,
                        fmt::format("{} is \"{}\", which is neither owner/name@commit (a 40-character "
                                    "lower-case commit id) nor an absolute folder",
                                    variable, value)));
  }
  log_override_once(variable, value);
  return out;
}

std::string resolve_legacy_model_id(std::string_view id) {
  // Ids are compared whole, so the current Standard id, which merely begins with a retired one, is
  // not caught. Keep the array size equal to the number of ids: a spare slot would be an empty
  // view and match an empty id.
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

Result<AsrBackend, AsrError> resolve(BackendPreference preference, std::span<const AsrBackend> compiled) {
  using K = AsrBackend::Kind;
  if (preference == BackendPreference::Auto) {
    // The first entry that is not the CPU wins, so the order of the list is the order of
    // preference. With [cpu], or an empty list, Auto ends at the CPU.
    for (const auto& b : compiled) {
      if (!(b == AsrBackend(K::Cpu))) return b;
    }
    return AsrBackend(K::Cpu);
  }
  // Indexed by the numeric value of the preference, so it must follow the enumerator order of
  // BackendPreference: Vulkan is 3 and kOf[3] is K::Vulkan. Slot 0 belongs to Auto, which has
  // returned above, and just keeps the others aligned.
  static constexpr std::array<K, 7> kOf = {K::Cpu, K::Cpu, K::Metal, K::Vulkan, K::Cuda, K::Coreml, K::Directml};
  AsrBackend wanted(kOf[static_cast<size_t>(preference)]);
  // A named backend gets no fallback: asking for Metal in a build with [cpu] is an error that
  // lists what the build has.
  if (std::find(compiled.begin(), compiled.end(), wanted) != compiled.end()) return wanted;
  std::vector<std::string> names;
  for (const auto& b : compiled) names.push_back(b.to_string());
  return Err(AsrError(AsrError::Kind::UnsupportedBackend,
                      fmt::format("\"{}\" was requested but this build only has [{}] compiled in",
                                  to_string(preference), fmt::join(names, ", "))));
}

}  // namespace backend
}  // namespace dravo::asr
