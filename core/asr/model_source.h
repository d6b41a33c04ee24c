// The name of the environment variable that replaces a speech model's hub source at
// run time (the registry reads it for its rows; the local model downloads share it).
#pragma once

#include <string>
#include <string_view>

namespace dravo::asr {

// "DRAVO_MODEL_SOURCE_" and the id upper-cased, each character other than a letter or
// digit written "_" (a shell cannot export a name holding "-" or ".").
std::string source_override_variable(std::string_view model_id);

}  // namespace dravo::asr
