/*
 * Turns a registry row into a folder on disk and a model id into a loaded engine behind the common
 * interface. An id is first translated from its legacy form, then looked up and checked for being
 * enabled, and only then does the row's kind select the loader. Failures come back as `AsrError`
 * values.
 */
#include "asr/load_engine.h"

#include <fmt/format.h>

#include "asr/models.h"
#include "asr/nemotron_stream.h"
#include "asr/parakeet.h"

namespace dravo::asr {

Result<std::filesystem::path, AsrError> model_folder(const AsrModelSpec& row) {
  auto eff = effective_row(row);
  if (!eff) return Err(eff.error());
  // Sources that are neither hub nor folder go to the local pin below.
  if (eff->source.is_hub() || eff->source.is_folder()) return ensure_model_downloaded(row);
  return resolve_local_dir_pin(eff->source);
}

Result<std::unique_ptr<AsrEngine>, AsrError> load_engine(const std::string& model_id, BackendPreference preference) {
  const std::string resolved = resolve_legacy_model_id(model_id);
  const AsrModelSpec* row = find_model(resolved);
  if (!row) {
    return Err(AsrError(AsrError::Kind::ModelNotFound,
                        fmt::format("\"{}\" is not a known model id (known ids: {})", resolved, known_model_ids())));
  }
  if (!row->enabled) {
    return Err(AsrError(AsrError::Kind::ModelNotFound, fmt::format("\"{}\" is registered but not enabled", resolved)));
  }
  // Each loader returns its own engine type; this passes the error on or widens the pointer to
  // `AsrEngine`.
  auto owned = [](auto engine) -> Result<std::unique_ptr<AsrEngine>, AsrError> {
    if (!engine) return Err(engine.error());
    return std::unique_ptr<AsrEngine>(std::move(*engine));
  };
  switch (row->kind) {
    case EngineKind::Parakeet: return owned(ParakeetAsrEngine::load(resolved, preference));
    case EngineKind::ParakeetTdt: return owned(ParakeetTdtEngine::load(resolved, preference));
    case EngineKind::NemotronStreaming: {
      auto folder = model_folder(*row);
      if (!folder) return Err(folder.error());
      return owned(NemotronAsrEngine::load(*folder, resolved));
    }
  }
  // Reached only by a kind without a case above.
  return Err(AsrError(AsrError::Kind::ModelNotFound, fmt::format("\"{}\" has an unknown kind", resolved)));
}

EngineLoader default_engine_loader() {
  return [](const std::string& id) { return load_engine(id, BackendPreference::Auto); };
}

}  // namespace dravo::asr
