// Path redaction for failure texts that leave the process: every user-specific
// file-system path segment becomes "<path redacted>". Never fails.
#pragma once

#include <string>
#include <string_view>

namespace dravo::pipeline_runner {

std::string redact_path_segments(std::string_view text);

}  // namespace dravo::pipeline_runner
