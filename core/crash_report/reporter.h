// The crash reporter: at every start a thread "dravo-crash-reports" starts the activity
// marker, then twice (10 s after it starts and 60 s after the first pass) looks for crash
// reports not handed on yet: panic reports in the crashes folder and native reports in
// its "native" folder. It converts each (trace.h), folds a panic into the abort that
// ended the same process, hands each new crash once to its sink and remembers in
// "reported.json" which reports it has dealt with.
//
// A `Reporter` belongs to one thread; only its sink is shared (and thread-safe).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/result.h"
#include "core/crash_report/trace.h"

namespace dravo::crash_report::reporter {

inline constexpr std::chrono::seconds kFirstPass{10};
inline constexpr std::chrono::seconds kSecondPass{60};
inline constexpr size_t kMaxSentPerPass = 10;
inline constexpr size_t kMaxIds = 512;
inline constexpr uint64_t kMaxFileBytes = 16 * 1024 * 1024;
// How long after a panic the abort it ends in may be dated.
inline constexpr uint64_t kFoldWindowMs = 10'000;
inline constexpr std::string_view kReportedFile = "reported.json";

// One crash found in a pass: the ids of its reports, the record, and when it happened
// (the panic's time, or the native report's).
struct Found {
  std::vector<std::string> ids;
  RecordedCrash crash;
  std::optional<uint64_t> time_ms;
};

struct NamedText {
  std::string name;
  std::string text;
};
using NameFilter = bool (*)(std::string_view name);
bool is_panic_report_name(std::string_view name);   // "crash-*.json"
bool is_native_report_name(std::string_view name);  // "dravo-app*.ips"

// Every file of `dir` whose UTF-8 name passes `filter`, in byte order of the names; files
// above 16 MiB or not UTF-8 are skipped. The error of listing the folder.
Result<std::vector<NamedText>, std::error_code> read_files(const std::filesystem::path& dir, NameFilter filter);

// The reported list: a JSON array of strings, else none.
std::optional<std::vector<std::string>> parse_reported(std::string_view text);

struct ReporterConfig {
  std::filesystem::path crashes_dir;
  std::optional<std::filesystem::path> native_dir;  // none: native reports are not looked for
  pipeline_runner::MachineInfo machine;
  std::optional<RunMarker> previous;  // the previous run's marker
  uint32_t current_pid = 0;
};

class Reporter {
 public:
  explicit Reporter(ReporterConfig config) : config_(std::move(config)) {}

  std::vector<Found> gather();
  // One whole pass: gather, fold, choose, hand to `sink`, save the list.
  void sweep(pipeline_runner::TraceSink& sink);
  // Logs `message` with `err` at warn, once per reporter whatever the message.
  void warn_once(std::string_view message, std::string_view err);

 private:
  std::optional<std::filesystem::path> file_of(const std::string& id) const;
  void keep_list_bounded(std::vector<std::string>& list);

  ReporterConfig config_;
  bool warned_ = false;
};

// What the reporter thread calls out to; the real forms are those of `spawn_reporter`.
struct ReporterSeams {
  std::function<std::optional<RunMarker>()> start_marker;
  std::function<void(std::chrono::seconds)> sleep;
  std::function<pipeline_runner::MachineInfo()> machine;
};

// The reporter thread's body: marker, first pass after 10 s, second 60 s later.
void run_reporter(const std::filesystem::path& crashes_dir, std::optional<std::filesystem::path> native_dir,
                  pipeline_runner::TraceSink& sink, const ReporterSeams& seams);

// Starts "dravo-crash-reports" (not joined); a refusal is logged.
void spawn_reporter(std::filesystem::path crashes_dir, std::optional<std::filesystem::path> native_dir,
                    std::string build, std::shared_ptr<pipeline_runner::TraceSink> sink);

}  // namespace dravo::crash_report::reporter
