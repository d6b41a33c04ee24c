/*
 * Turns a model id into a loaded engine, and the engine's recognitions into transcripts. Both
 * loaders look up the registry row, check its kind, and then call the shared preparation step, so
 * an unknown id or a wrong kind is refused before anything is fetched. That step fills the
 * identity, which moves into the engine and later supplies the backend report and the transcript's
 * model id and backend.
 */
#include "asr/parakeet.h"

#include <fmt/format.h>

#include "asr/models.h"
#include "core/asr/runtime/ort.h"

namespace dravo::asr {
namespace {

namespace fs = std::filesystem;

AsrError parakeet_not_found(std::string text) { return AsrError(AsrError::Kind::ModelNotFound, std::move(text)); }

std::string label_for(std::string_view library) {
  return fmt::format("parakeet-tdt ({} 1, onnxruntime {})", library, ort::runtime_version());
}

// The folder appears twice: plainly for reading, and through shell_quote inside the rm command, so
// that a path with spaces still works when pasted into a shell.
AsrError load_failed(std::string_view kind_word, const std::string& id, const fs::path& folder,
                     const std::string& error) {
  return AsrError::inference_failed(
      fmt::format("failed to load {} model \"{}\" from {}: {} — if this model was working before, the cached "
                  "files may be corrupt or truncated; delete the directory to force a re-download: rm -r {}",
                  kind_word, id, folder.string(), error, shell_quote(folder.string())));
}

// Steps shared by both loaders once the row's kind is right: fetch, measure, resolve.
Result<std::pair<fs::path, ParakeetIdentity>, AsrError> prepare(const AsrModelSpec& row, BackendPreference preference) {
  // The fetch runs first because the size is measured on the finished folder. It also means that a
  // backend refused further down leaves the model in the cache.
  auto folder = ensure_model_downloaded(row);
  if (!folder) return Err(folder.error());
  ParakeetIdentity id;
  id.model_id = row.id;
  id.size_mib = dir_bytes_mib(*folder);
  id.offered = compiled_backends();
  // Turns the wish into a concrete backend out of those compiled in; Auto, for instance, may
  // become Cpu. Both are kept, since the report shows the wish as its label beside the backend in
  // force.
  auto in_force = backend::resolve(preference, id.offered);
  if (!in_force) return Err(in_force.error());
  id.in_force = *in_force;
  id.preference = preference;
  return std::make_pair(*folder, std::move(id));
}

}  // namespace

// The name is kept as a view, so its characters must outlive the engine; the loaders pass
// constants. The label is built at run time and is therefore owned.
ParakeetTdtEngine::ParakeetTdtEngine(tdt::TdtModel model, ParakeetIdentity identity, std::string_view name,
                                     std::string label)
    : model_(std::move(model)), id_(std::move(identity)), name_(name), label_(std::move(label)) {}

BackendReport ParakeetTdtEngine::backend_report() const {
  return BackendReport{std::string(to_string(id_.preference)), id_.offered, id_.in_force};
}

Result<std::unique_ptr<ParakeetTdtEngine>, AsrError> ParakeetTdtEngine::load(const std::string& model_id,
                                                                             BackendPreference preference) {
  const AsrModelSpec* row = find_model(model_id);
  if (!row) return Err(parakeet_not_found(fmt::format("\"{}\" is not a known model id", model_id)));
  if (row->kind != EngineKind::ParakeetTdt) {
    return Err(parakeet_not_found(
        fmt::format("\"{}\" is a {} model, not {}", model_id, to_string(row->kind), kParakeetTdtEngineName)));
  }
  auto prepared = prepare(*row, preference);
  if (!prepared) return Err(prepared.error());
  // These are references into the prepared pair. The folder must stay intact for the error
  // message, while the identity is moved out once the model has loaded.
  auto& [folder, identity] = *prepared;
  auto model = tdt::TdtModel::load(folder);
  if (!model) return Err(load_failed("parakeet-tdt", model_id, folder, model.error()));
  return std::make_unique<ParakeetTdtEngine>(std::move(*model), std::move(identity), kParakeetTdtEngineName,
                                             label_for("dravo-tdt"));
}

Result<Transcript, AsrError> ParakeetTdtEngine::transcribe(std::span<const float> samples) {
  std::vector<float> owned(samples.begin(), samples.end());
  auto r = model_.transcribe(owned);
  if (!r) return Err(AsrError::inference_failed(r.error()));
  Transcript t;
  t.text = std::move(r->text);
  for (const auto& token : r->tokens) {
    // One entry per token, not per whole word: a clip ending in "foxes" can have "es" as its last
    // entry. A start of 1.04 s becomes 1040 ms, and a piece keeps its leading space.
    t.words.push_back({token.text, seconds_to_ms(token.start_s), seconds_to_ms(token.end_s)});
  }
  t.engine = label_;
  t.model_id = id_.model_id;
  t.backend = id_.in_force;
  return t;
}

Result<std::unique_ptr<ParakeetAsrEngine>, AsrError> ParakeetAsrEngine::load(const std::string& model_id,
                                                                             BackendPreference preference) {
  const AsrModelSpec* row = find_model(model_id);
  if (!row) return Err(parakeet_not_found(fmt::format("\"{}\" is not a known model id", model_id)));
  if (row->kind != EngineKind::Parakeet) {
    return Err(parakeet_not_found(fmt::format("\"{}\" is a {} model, not parakeet", model_id, to_string(row->kind))));
  }
  auto prepared = prepare(*row, preference);
  if (!prepared) return Err(prepared.error());
  auto& [folder, identity] = *prepared;
  using K = AsrBackend::Kind;
  // Tests the resolved backend, not the preference, so Auto is judged by what it became. This runs
  // after the fetch, like the refusals inside prepare.
  K kind = identity.in_force.kind();
  if (kind != K::Cpu && kind != K::Cuda && kind != K::Directml && kind != K::Coreml) {
    return Err(AsrError(AsrError::Kind::UnsupportedBackend,
                        fmt::format("{} has no accelerator mapping in the inference runtime; the parakeet "
                                    "library understands Cpu, Cuda, CoreMl and DirectMl",
                                    identity.in_force)));
  }
  // GraphFiles defaults to the int8 pair, so Int8 changes nothing and Int4 replaces both names
  // together. A row without a quantisation gets an error rather than falling through to the int8
  // default.
  tdt::GraphFiles files;
  switch (row->parakeet_quantization) {
    case ParakeetQuantization::Int8: break;
    case ParakeetQuantization::Int4: files = {"encoder-model.int4.onnx", "decoder_joint-model.int4.onnx"}; break;
    case ParakeetQuantization::None:
      return Err(parakeet_not_found(
          fmt::format("\"{}\" has no parakeet_quantization set -- a whisper.cpp-shaped registry entry reached the "
                      "parakeet loader, which cannot honestly choose a quantisation for it",
                      model_id)));
  }
  auto model = tdt::TdtModel::load(folder, files);
  if (!model) return Err(load_failed("parakeet", model_id, folder, model.error()));
  return std::make_unique<ParakeetAsrEngine>(std::move(*model), std::move(identity), kParakeetOnnxEngineName,
                                             label_for("dravo-parakeet-onnx"));
}

}  // namespace dravo::asr
