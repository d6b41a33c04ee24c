/*
 * Builds a variable name from a model id: both "a-b.1" and "a.b-1" give
 * "DRAVO_MODEL_SOURCE_A_B_1".
 */
#include "core/asr/model_source.h"

#include <cctype>

namespace dravo::asr {

std::string source_override_variable(std::string_view model_id) {
  std::string name = "DRAVO_MODEL_SOURCE_";
  for (unsigned char c : model_id) {
    name.push_back(std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_');
  }
  return name;
}

}  // namespace dravo::asr
