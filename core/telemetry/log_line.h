// The text of one log line:
//   2025-06-01T08:30:05.123456Z  INFO outer{a=1}:inner: dravo_core::x: message k=v
// The file gets it plain; standard error gets it with ANSI styling (dimmed time and
// target, level coloured by severity, bold span names, italic field names) unless
// NO_COLOR is set.
#pragma once

#include <chrono>
#include <string>

#include "core/base/log.h"

namespace dravo::logging {

enum class LineStyle { Plain, Ansi };

// RFC 3339 in UTC with microseconds: 2025-06-01T08:30:05.123456Z.
std::string format_timestamp(std::chrono::system_clock::time_point t);

// Appends the line for `event` (ending in a line feed) to `out`. Fields whose name
// begins "log." carry a bridged record's origin and are not printed.
void append_line(std::string& out, const log::Event& event, std::string_view timestamp, LineStyle style);

}  // namespace dravo::logging
