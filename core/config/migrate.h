// Migration of stored settings trees to the current schema, with the field defaults of
// core/config/field_defaults.h. Pure functions over JSON trees; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/config/field_defaults.h"

namespace dravo::config::migrate {

struct MigrateError {
  enum class Kind : uint8_t { NotAnObject, NewerVersion, BadVersion };
  Kind kind;
  uint64_t found = 0;       // NewerVersion
  std::string bad_value{};  // BadVersion: the value as compact JSON

  std::string to_string() const;
};

struct Upgraded {
  json::Value tree;                           // an object whose "version" is 28
  std::vector<std::string> missing_fields;    // in field-defaults order
  std::vector<std::string> malformed_fields;  // in the order they were found
};

// Reads the version, runs every migration step from it up, backfills missing fields,
// repairs malformed ones and sets "version" to 28.
Result<Upgraded, MigrateError> upgrade(json::Value tree);

// Resets the repairable fields that hold a refused value; answers the keys it reset.
std::vector<std::string> repair_fields(json::Value& tree);

}  // namespace dravo::config::migrate

DRAVO_FORMAT_AS_STRING(dravo::config::migrate::MigrateError);
