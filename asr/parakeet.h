// The whole-clip engines of the token-and-duration transducer models:
// `ParakeetTdtEngine` loads rows of kind ParakeetTdt (the Standard model),
// `ParakeetAsrEngine` rows of kind Parakeet with a quantised graph choice. Both
// refuse rows of another kind before touching the disk. An engine is used by one
// thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asr/parakeet_tdt.h"
#include "asr/registry.h"
#include "core/asr/asr.h"

namespace dravo::asr {

// What a loaded engine holds besides its model.
struct ParakeetIdentity {
  std::string model_id;
  std::vector<AsrBackend> offered;
  AsrBackend in_force;
  std::optional<uint32_t> size_mib;
  BackendPreference preference = BackendPreference::Auto;
};

class ParakeetTdtEngine : public AsrEngine {
 public:
  static Result<std::unique_ptr<ParakeetTdtEngine>, AsrError> load(const std::string& model_id,
                                                                   BackendPreference preference);
  ParakeetTdtEngine(tdt::TdtModel model, ParakeetIdentity identity, std::string_view name, std::string label);

  std::string_view name() const override { return name_; }
  std::string model_id() const override { return id_.model_id; }
  BackendReport backend_report() const override;
  std::optional<uint32_t> model_size_mib() const override { return id_.size_mib; }
  uint8_t engine_class() const override { return 1; }
  Result<Transcript, AsrError> transcribe(std::span<const float> samples) override;

 private:
  tdt::TdtModel model_;
  ParakeetIdentity id_;
  std::string_view name_;
  std::string label_;
};

// The second engine: same decoder, graph files chosen by the row's quantisation.
class ParakeetAsrEngine : public ParakeetTdtEngine {
 public:
  using ParakeetTdtEngine::ParakeetTdtEngine;
  static Result<std::unique_ptr<ParakeetAsrEngine>, AsrError> load(const std::string& model_id,
                                                                   BackendPreference preference);
};

inline constexpr std::string_view kParakeetTdtEngineName = "parakeet-tdt-onnx";
inline constexpr std::string_view kParakeetOnnxEngineName = "parakeet-onnx";

}  // namespace dravo::asr
