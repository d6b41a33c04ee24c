// The daily log file: "dravo.log.YYYY-MM-DD" (UTC date) in the log folder, opened for
// appending, switched at UTC midnight, with at most two such files kept.
//
// A DailyFileWriter is used by one thread at a time (the log writer thread). It only
// ever creates, appends to and deletes regular files whose names begin "dravo.log";
// diagnostics about the folder go to standard error, as the log itself may be down.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo::logging {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Where the writer thread puts formatted lines.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual void write(std::string_view line) = 0;
  virtual void flush() = 0;
};

// "dravo.log.2025-06-01" for any time on 1 June 2025, UTC.
std::string log_file_name(std::chrono::system_clock::time_point t);

// Deletes the oldest (by creation time, then name) regular "dravo.log*" files of `dir`
// until `keep - 1` remain, making room for the file about to be opened.
void prune_old_logs(const std::filesystem::path& dir, size_t keep);

class DailyFileWriter : public LineWriter {
 public:
  static constexpr size_t kMaxFiles = 2;

  // Applies retention and opens today's file, creating the folder and its parents if
  // the file cannot be opened. The error is the reason, ending in the system's text.
  static Result<std::unique_ptr<DailyFileWriter>, std::string> open(std::filesystem::path dir, Clock clock);
  ~DailyFileWriter() override;

  // Switches to the new date's file first when the clock has passed UTC midnight.
  void write(std::string_view line) override;
  void flush() override;

 private:
  DailyFileWriter(std::filesystem::path dir, Clock clock, int fd, std::chrono::system_clock::time_point now);
  void rotate(std::chrono::system_clock::time_point now);

  std::filesystem::path dir_;
  Clock clock_;
  int fd_;
  std::chrono::system_clock::time_point next_rotation_;
  std::string buffer_;
};

namespace detail {
// Writes all of `data` to `fd`, retrying partial writes; false on an error.
bool write_all(int fd, std::string_view data);
// One diagnostic line, written whole, on `fd` (standard error or output).
void report_line(int fd, std::string_view line);
}  // namespace detail

}  // namespace dravo::logging
