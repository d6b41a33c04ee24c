// Argument decoding: the parameter builders the command table is written with, and
// the decoding of one call's argument object in parameter order.
//
// Every kind reuses the core JSON codec, so its texts are the codec's ("invalid type:
// string \"x\", expected u32", "invalid value: integer `40000`, expected i16",
// "unknown variant `x`, expected one of ..."). The call-level texts are fixed:
// "command {C} missing required key {K}", the bytes-payload text, and every failure
// wrapped as "invalid args `{K}` for command `{C}`: {text}". Values are never logged.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/call.h"
#include "app/commands/command.h"
#include "core/base/json.h"

namespace dravo::commands {

template <typename T>
json::Result<std::any> decode_any(const json::Value& v) {
  auto r = json::decode<T>(v);
  if (!r) return Err(std::move(r.error()));
  return std::any(std::move(*r));
}

// A required argument of type T (any type the JSON codec reads).
template <typename T>
constexpr Param arg(std::string_view key) {
  return Param{key, &decode_any<T>, false};
}
// An optional argument: absent or null is none (std::optional<T>).
template <typename T>
constexpr Param opt(std::string_view key) {
  return Param{key, &decode_any<std::optional<T>>, true};
}

constexpr Param text(std::string_view key) { return arg<std::string>(key); }
constexpr Param opt_text(std::string_view key) { return opt<std::string>(key); }
constexpr Param flag(std::string_view key) { return arg<bool>(key); }
constexpr Param u32(std::string_view key) { return arg<uint32_t>(key); }
constexpr Param u64(std::string_view key) { return arg<uint64_t>(key); }
constexpr Param i16(std::string_view key) { return arg<int16_t>(key); }
constexpr Param texts(std::string_view key) { return arg<std::vector<std::string>>(key); }

// "invalid args `{key}` for command `{command}`: {text}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view text);

// Decodes the call's arguments for `spec` in parameter order; the first failure is the
// wrapped text of that argument. A command without parameters reads nothing.
Result<Args, std::string> decode_args(const CommandSpec& spec, const CommandCall& call);

}  // namespace dravo::commands
