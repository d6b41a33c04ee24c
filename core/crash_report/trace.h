// Crash records: `RecordedCrash`, the bounded, content-free record of one crash that is
// handed to the trace sinks, and the two conversions that make one from a report file:
// a panic report ("crash-*.json") or a native crash report (".ips", written by our
// fatal-signal handler). The conversions decide which reports are ours and fatal, compute
// a stable signature (FNV-1a) grouping crashes of one cause, and cut every free text.
//
// Pure functions of their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/crash_report/activity.h"
#include "core/pipeline_runner/reports/trace.h"
#include "core/pipeline_runner/reports/trace_sink.h"

namespace dravo::crash_report {

using activity::Capability;
using activity::RunMarker;

enum class CrashKind : uint8_t { Panic, Native };
std::string_view crash_kind_word(CrashKind k);  // "panic", "native"

struct RecordedCrash final : pipeline_runner::CrashRecord {
  CrashKind kind = CrashKind::Panic;
  Capability capability = Capability::Unknown;
  std::string build;
  std::optional<std::string> build_id;
  std::optional<std::string> os_version;
  std::optional<std::string> exception;
  std::optional<std::string> exception_codes;
  std::optional<std::string> termination;
  std::optional<std::string> thread;
  std::vector<std::string> frames;
  std::optional<std::string> location;
  std::optional<std::string> message;
  std::string signature;
  pipeline_runner::MachineInfo machine;
  std::optional<uint32_t> pid;  // not part of the JSON form

  // kind ... machine, compact, absent values as null.
  Result<std::string, std::string> compact_json() const override;
  bool operator==(const RecordedCrash&) const = default;
};

// The application's identity in native reports.
inline constexpr std::string_view kAppName = "dravo-app";
inline constexpr std::string_view kBundleId = "dravo";

// None when the text is not a readable crash report.
std::optional<RecordedCrash> from_panic_report(std::string_view text, const pipeline_runner::MachineInfo& machine);
// None when the text is not a fatal native crash report of this application.
std::optional<RecordedCrash> from_ips(std::string_view text, const std::optional<RunMarker>& previous,
                                      const pipeline_runner::MachineInfo& machine);
// When a native report says its process died (its header's "timestamp_ms").
std::optional<uint64_t> ips_time_ms(std::string_view text);

// 64-bit FNV-1a of the bytes as 16 lowercase hexadecimal digits.
std::string fnv1a_hex(std::string_view bytes);
// The text when it is d.d.d with an optional "+" suffix of [A-Za-z0-9.-], at most 64
// bytes; otherwise "unknown".
std::string sanitize_build(std::string_view build);
// A JSON string trimmed of white space, with no "/", "@" or "\", cut to 64 characters;
// none otherwise.
std::optional<std::string> clean_text(const json::Value* v);
std::optional<std::string> clean_text(std::string_view text);
// A source location without the machine's folders: dependency and toolchain paths from
// their package, absolute paths as their file name, relative paths unchanged.
std::string shorten_location(std::string_view location);
// One frame of a native report's crashed thread, kept while converting.
struct IpsFrame {
  std::string image;  // file name of the image, "???" when unknown
  std::optional<uint64_t> offset;
  std::optional<std::string> symbol;
};
// "image+0xoffset symbol", the parts present.
std::string frame_text(const IpsFrame& f);
// The exception and the keys (image+0xoffset) of the first five frames of our own image
// (of any image when none is ours), joined by line feeds and hashed.
std::string native_signature(const std::optional<std::string>& exception, const std::vector<IpsFrame>& frames);

}  // namespace dravo::crash_report
