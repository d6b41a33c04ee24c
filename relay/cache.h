// The relay's built-in answers: what the application's tool server answers to the
// handshake and the four listing requests, kept as one JSON document inside the
// program (relay/cached_server.json). The application's tool server publishes the same
// descriptions, so the two cannot drift apart. The document is parsed once, at first
// use, and only copied afterwards; safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace dravo::relay::cache {

// The supported protocol versions, oldest first; the last is the default.
inline constexpr std::string_view kVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
inline constexpr std::string_view kDefaultVersion = "2025-11-25";

// The document as built in (pretty, sorted keys, final line feed).
std::string_view document_text();
// The parsed document (aborts with "cached_server.json is JSON" if the build broke it).
const json::Value& document();
// The program's version, as its start-up banner prints it.
std::string_view program_version();

// "params"."protocolVersion" of an exact "initialize" request line, or nothing.
std::optional<std::string> requested_version(std::string_view line);
// The initialize result for the requested version (unsupported or none: the default).
json::Value initialize_result(const std::optional<std::string>& requested);
// The result of "tools/list", "resources/list", "resources/templates/list" or
// "prompts/list"; nothing for any other method.
std::optional<json::Value> list_result(std::string_view method);

}  // namespace dravo::relay::cache
