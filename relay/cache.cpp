/*
 * Answers initialize and list requests from a JSON document built into the program. The document
 * is parsed on first use and shared afterwards; the functions build or copy their results from it.
 */
#include "relay/cache.h"

#include <cstdio>
#include <cstdlib>

namespace dravo::relay::cache {

extern const std::string_view kCachedServerJson;  // generated from cached_server.json

std::string_view document_text() { return kCachedServerJson; }

const json::Value& document() {
  // Initialised once, even with concurrent first calls. Invalid built-in JSON aborts, since no
  // answer could be made without it.
  static const json::Value doc = [] {
    auto parsed = json::parse(kCachedServerJson);
    if (!parsed || !parsed->is_object()) {
      std::fputs("cached_server.json is JSON\n", stderr);
      std::abort();
    }
    return std::move(*parsed);
  }();
  return doc;
}

std::string_view program_version() { return DRAVO_VERSION; }

std::optional<std::string> requested_version(std::string_view line) {
  auto v = json::parse(line);
  if (!v || !v->is_object()) return std::nullopt;
  // A duplicate key anywhere on the path makes the request unreadable.
  auto single = [](const json::Value& obj, std::string_view key) -> const json::Value* {
    // Null means either missing or repeated. Two "protocolVersion" keys therefore give no version,
    // even when their values agree.
    const json::Value* found = nullptr;
    for (const auto& m : *obj.as_object()) {
      if (m.key != key) continue;
      if (found) return nullptr;
      found = &m.value;
    }
    return found;
  };
  const json::Value* params = single(*v, "params");
  if (!params || !params->is_object()) return std::nullopt;
  const json::Value* version = single(*params, "protocolVersion");
  if (!version || !version->is_string()) return std::nullopt;
  return *version->as_string();
}

json::Value initialize_result(const std::optional<std::string>& requested) {
  // A missing or unlisted version leaves the default in place; a listed one is echoed back.
  std::string_view chosen = kDefaultVersion;
  if (requested)
    for (auto v : kVersions)
      if (*requested == v) chosen = v;
  // Keys stay in ascending order: "protocolVersion" goes before "serverInfo".
  json::Object result;
  // Relies on the document having an "initialize" object with a "serverInfo" member, which marks
  // where the version is inserted.
  for (const auto& m : *document().find("initialize")->as_object()) {
    if (m.key == "serverInfo") result.push_back({"protocolVersion", json::Value(chosen), {}});
    result.push_back(m);
  }
  json::Value out(std::move(result));
  out.find("serverInfo")->set("version", json::Value(program_version()));
  return out;
}

std::optional<json::Value> list_result(std::string_view method) {
  if (method != "tools/list" && method != "resources/list" && method != "resources/templates/list" &&
      method != "prompts/list")
    return std::nullopt;
  // nullopt means the method is not a list method; a JSON null means it is one, but the document
  // has no entry for it.
  const json::Value* v = document().find(method);
  return v ? *v : json::Value(nullptr);
}

}  // namespace dravo::relay::cache
