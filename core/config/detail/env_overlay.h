// The environment layer of the settings reader: variables "DRAVO__<KEY>" (nested keys
// joined by "__", compared in lower case) override the file's values.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace dravo::config::detail {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The process environment as name/value pairs.
Environment process_environment();

// Applies every matching variable to `tree` (an object). A value for a text field
// stays text; other values read as a boolean ("true"/"false", any case), else a
// signed 64-bit integer, else a finite decimal number, else text. A number that is
// not finite is an error.
Status<std::string> apply_environment(json::Value& tree, const Environment& env);

}  // namespace dravo::config::detail
