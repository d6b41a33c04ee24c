/*
 * Reads one call's JSON text into typed values and turns command results into reply text.
 * `decode_args` walks the parameters in table order and stops at the first failure, so one key is
 * reported even when several are bad. The values stay parallel to the parameters, and `Args::at`
 * relies on that when it finds a value by its key's position.
 */
#include "app/commands/args.h"

#include <fmt/format.h>

#include <stdexcept>

namespace dravo::commands {

const std::any& Args::at(std::string_view key) const {
  for (size_t i = 0; i < params_.size() && i < values_.size(); ++i)
    if (params_[i].key == key) return values_[i];
  throw std::bad_any_cast();
}

Outcome reply_json(const json::Value& value) { return json::to_string(value); }

Outcome reply_text_value(std::string_view text) {
  json::Writer w;
  w.value(text);
  return w.text();
}

Outcome reject_with(std::string_view sentence) {
  json::Writer w;
  w.value(sentence);
  return Err(Rejection{w.text()});
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view text) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, text);
}

Result<Args, std::string> decode_args(const CommandSpec& spec, const CommandCall& call) {
  if (spec.params.empty()) return Args{};
  const Param& first = spec.params.front();
  if (call.bytes_payload) {
    return Err(invalid_args(first.key, spec.name,
                            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                        spec.name, first.key)));
  }
  // Empty text is read as `{}`, so a call without arguments reports a missing key and not a parse
  // error.
  auto parsed = json::parse(call.args_json.empty() ? std::string_view("{}") : std::string_view(call.args_json));
  if (!parsed) return Err(invalid_args(first.key, spec.name, parsed.error().message));
  // A payload that is no object holds no keys, as a missing key reads.
  const json::Value& payload = *parsed;
  static const json::Value kNull;
  std::vector<std::any> values;
  values.reserve(spec.params.size());
  for (const Param& p : spec.params) {
    const json::Value* v = payload.is_object() ? payload.find(p.key) : nullptr;
    if (v == nullptr && !p.optional) {
      return Err(invalid_args(p.key, spec.name, fmt::format("command {} missing required key {}", spec.name, p.key)));
    }
    // Only an optional parameter gets here without a value. It decodes null, so `{}` and `{"key":
    // null}` both give an empty optional.
    auto decoded = p.decode(v ? *v : kNull);
    if (!decoded) return Err(invalid_args(p.key, spec.name, decoded.error().message));
    values.push_back(std::move(*decoded));
  }
  return Args(spec.params, std::move(values));
}

}  // namespace dravo::commands
