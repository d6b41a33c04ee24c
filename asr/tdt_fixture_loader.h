// Test helper: an engine loader over a token-and-duration model folder on disk (the
// generated stand-in models), loading it whatever model id is asked for. Header-only;
// for tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "asr/parakeet.h"
#include "core/asr/lifecycle.h"

namespace dravo::asr::testing {

inline EngineLoader tdt_folder_loader(std::filesystem::path folder, std::string label = "tdt-fixture",
                                      int* loads = nullptr) {
  return [folder = std::move(folder), label = std::move(label),
          loads](const std::string& id) -> Result<std::unique_ptr<AsrEngine>, AsrError> {
    if (loads) ++*loads;
    auto model = tdt::TdtModel::load(folder);
    if (!model) return Err(AsrError::inference_failed(model.error()));
    ParakeetIdentity identity{id, {AsrBackend()}, AsrBackend(), std::nullopt, BackendPreference::Auto};
    return std::unique_ptr<AsrEngine>(
        std::make_unique<ParakeetTdtEngine>(std::move(*model), std::move(identity), kParakeetTdtEngineName, label));
  };
}

}  // namespace dravo::asr::testing
