#include "core/pipeline_runner/reports/redact.h"

#include <array>

namespace dravo::pipeline_runner {
namespace {

bool ends_segment(char c) {
  return c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == ':' || c == ',' ||
         c == ')' || c == ']' || c == '`';
}

}  // namespace

// The user-specific segment is the account name under a home-folder root; it is what
// ties a path to a person, everything else is the application's own layout.
std::string redact_path_segments(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kRoots = {"/home/", "/Users/"};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (auto root : kRoots) {
      if (text.substr(i).starts_with(root)) {
        size_t j = i + root.size();
        while (j < text.size() && !ends_segment(text[j])) ++j;
        if (j > i + root.size()) {
          out.append(root);
          out.append("<path redacted>");
          i = j;
          matched = true;
        }
        break;
      }
    }
    if (!matched) out.push_back(text[i++]);
  }
  return out;
}

}  // namespace dravo::pipeline_runner
