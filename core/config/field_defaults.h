// The field defaults of the settings file.
//
// `field_defaults()` is the single source of every field's default: the new-install
// record, the backfill of old files and the repair of malformed fields take their
// values from it. Plain JSON values, built once; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace dravo::config::migrate {

struct FieldDefault {
  std::string_view key;
  json::Value value;
};

// The 46 fields other than version, in backfill (and report) order.
const std::vector<FieldDefault>& field_defaults();

// {"version": 28} followed by every field default.
json::Value current_field_defaults();

}  // namespace dravo::config::migrate
