// `load_engine`: a model id to a loaded engine of its registry row's kind. It
// holds no state and may be called from any thread; the load blocks.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "asr/registry.h"
#include "core/asr/asr.h"
#include "core/asr/lifecycle.h"

namespace dravo::asr {

Result<std::unique_ptr<AsrEngine>, AsrError> load_engine(const std::string& model_id, BackendPreference preference);

// The folder of a row: fetched into the cache for a hub row, verified for a local one.
Result<std::filesystem::path, AsrError> model_folder(const AsrModelSpec& row);

// The lifecycle's loader: `load_engine` with the preference `auto`.
EngineLoader default_engine_loader();

}  // namespace dravo::asr
