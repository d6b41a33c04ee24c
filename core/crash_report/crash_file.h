// The local crash report of one panic: the `CrashReport` record, its pretty JSON form
// and the file it is written to, "crash-{ms}.json" (or "crash-{ms}-{n}.json" when that
// name is taken) in the crashes folder. Files are written in place, created exclusively,
// and never rewritten or deleted by the writer.
//
// Everything here is safe to call from several threads at once: two panics that pick the
// same name in the same millisecond end in two files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/crash_report/activity.h"

namespace dravo::crash_report {

using activity::Capability;

struct CrashReport {
  uint64_t unix_ms = 0;
  std::string build;
  std::string thread_name;
  std::string message;
  std::optional<std::string> location;  // "file:line:column"
  std::string backtrace;
  std::optional<uint32_t> pid;
  std::optional<Capability> capability;
  bool message_static = false;
  bool operator==(const CrashReport&) const = default;
};

void encode_json(json::Writer& w, const CrashReport& r);
json::Result<CrashReport> decode_json(const json::Value& v, json::Tag<CrashReport>);

// The record as 2-space pretty JSON without a trailing newline; the one-line
// {"error": "failed to serialize crash report: ..."} when it cannot be written.
std::string format_crash_report(const CrashReport& r);
// Strict reading: one object, required keys present, nothing after it.
std::optional<CrashReport> parse_crash_report(std::string_view text);

// The first name of "crash-{ms}.json", "crash-{ms}-2.json", ... with no entry yet.
std::filesystem::path unique_crash_report_path(const std::filesystem::path& dir, uint64_t unix_ms);
// Creates `dir` (0700) and writes the report to the first free name, created with
// O_EXCL so a name taken meanwhile moves on to the next counter. The path written.
Result<std::filesystem::path, FileError> write_crash_report(const std::filesystem::path& dir, const CrashReport& r);

}  // namespace dravo::crash_report
