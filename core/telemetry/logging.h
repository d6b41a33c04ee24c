// The process-wide logger: `init` installs the sink behind core/base/log.h that writes
// every event passing the filter to a daily log file in the given folder (through a
// bounded queue and one writer thread) and to standard error (with ANSI styling, unless
// NO_COLOR is set to a non-empty value).
//
// `init` runs once per process, on the main thread, before anything else logs; the
// returned guard is held for the whole run. After `init`, any thread may log.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/telemetry/log_names.h"

namespace dravo::logging {

class LoggingInitError {
 public:
  enum class Kind {
    Appender,          // the log folder or today's file could not be created
    AlreadyInstalled,  // a process-wide logger (or the spdlog bridge) is already in place
    WriterThread,      // the operating system refused to start the writer thread
  };

  static LoggingInitError appender(std::string reason) { return {Kind::Appender, std::move(reason)}; }
  static LoggingInitError already_installed() { return {Kind::AlreadyInstalled, ""}; }
  static LoggingInitError writer_thread(std::string reason) { return {Kind::WriterThread, std::move(reason)}; }

  Kind kind() const { return kind_; }
  const std::string& reason() const { return reason_; }
  std::string to_string() const;

 private:
  LoggingInitError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

namespace detail {
class WriterWorker;
}

// Owns the log writer thread. Dropping it stops the writer: it waits at most 100 ms
// to queue the stop request and at most 1 s for the lines already queued to be
// written, then returns; later events still reach standard error but not the file.
class LogWriterGuard {
 public:
  explicit LogWriterGuard(std::shared_ptr<detail::WriterWorker> worker);
  LogWriterGuard(LogWriterGuard&&) noexcept;
  LogWriterGuard& operator=(LogWriterGuard&&) noexcept;
  LogWriterGuard(const LogWriterGuard&) = delete;
  LogWriterGuard& operator=(const LogWriterGuard&) = delete;
  ~LogWriterGuard();

 private:
  std::shared_ptr<detail::WriterWorker> worker_;
};

// Sets up the log file in `log_dir` (created with its parents if missing) and
// standard error, reads the filter from `kFilterEnvVar` and NO_COLOR, and installs the result as
// the process-wide logger, bridging spdlog's default logger into the same stream.
Result<LogWriterGuard, LoggingInitError> init(const std::filesystem::path& log_dir);

}  // namespace dravo::logging

DRAVO_FORMAT_AS_STRING(dravo::logging::LoggingInitError);
