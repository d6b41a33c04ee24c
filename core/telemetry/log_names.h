// The log's fixed names: its filter variable, the targets other libraries log under, and
// the log files' prefix; below the logger (logging.h) and the filter and file writer it
// is built from.
#pragma once

#include <string_view>

namespace dravo::logging {

// The environment variable holding the log filter directives.
inline constexpr std::string_view kFilterEnvVar = "DRAVO_LOG";
// Target under which the inference runtime's own messages are forwarded.
inline constexpr std::string_view kOnnxRuntimeTarget = "onnxruntime";
// Target of the model-hub download client.
inline constexpr std::string_view kModelHubTarget = "dravo_hub";
// Target prefix of the assistant tool server's protocol toolkit: never logged.
inline constexpr std::string_view kMcpToolkitPrefix = "mcp_toolkit";
// Every log file's name begins with this; the writer touches no other file.
inline constexpr std::string_view kLogFilePrefix = "dravo.log";

}  // namespace dravo::logging
