// The log filter: which events are written, decided by target prefix and level.
//
// A filter is a list of directives read from a comma-separated value such as
// "info,dravo_core::asr=debug,onnxruntime=warn". For an event, the directive with the
// longest target prefix that the event's target begins with decides (a bare level
// matches every target and is the shortest); an event no directive matches does not
// pass. A Filter is immutable once built and safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.h"

namespace dravo::logging {

// 0 off, 1 error, 2 warn, 3 info, 4 debug, 5 trace: an event passes a directive when
// its level's number is at most the directive's.
using FilterLevel = uint8_t;
inline constexpr FilterLevel kLevelOff = 0;

struct Directive {
  std::string target;  // empty for a bare level
  FilterLevel level;
  bool operator==(const Directive&) const = default;
};

class Filter {
 public:
  // Parses a whole value strictly; nullopt when any non-empty item is malformed.
  static std::optional<Filter> parse(std::string_view value);
  // info for every target, warn for the inference runtime and the model-hub client.
  static Filter default_filter();
  // The filter for the log-filter variable's value (nullptr when it is unset):
  // unset, not UTF-8 or malformed gives the default filter, empty gives no directives.
  static Filter from_env_value(const char* value);

  bool allows(log::Level level, std::string_view target) const;
  // The most verbose level any directive lets through (kLevelOff when none).
  FilterLevel max_level() const;
  // Most specific first; for equal targets only the last given is kept.
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  explicit Filter(std::vector<Directive> directives);
  std::vector<Directive> directives_;
};

// Events of the assistant tool server's protocol toolkit are never logged.
bool excluded(std::string_view target);

}  // namespace dravo::logging
