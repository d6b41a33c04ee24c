// The sink `init` installs behind core/base/log.h: the fixed exclusion, then the
// filter, then one line to the log file's queue and the same line straight to standard
// error, styled unless NO_COLOR says otherwise. Events the exclusion or the filter
// rejects are never formatted. Safe for concurrent use; formatting runs on the logging
// thread.
#pragma once

#include <memory>
#include <mutex>

#include "core/base/log.h"
#include "core/telemetry/log_file_writer.h"
#include "core/telemetry/log_filter.h"
#include "core/telemetry/log_line.h"
#include "core/telemetry/log_writer_queue.h"

namespace dravo::logging {

// The styling of standard-error lines for the value of NO_COLOR (nullptr: unset): any
// non-empty value turns the escape codes off, as the convention has it.
LineStyle stderr_style(const char* no_color);

class LogSink : public log::Sink {
 public:
  LogSink(Filter filter, std::shared_ptr<detail::WriterWorker> file, int stderr_fd, Clock clock,
          LineStyle stderr_style = LineStyle::Ansi);

  bool enabled(log::Level level, std::string_view target) const override;
  void write(const log::Event& event) override;

 private:
  Filter filter_;
  std::shared_ptr<detail::WriterWorker> file_;
  int stderr_fd_;
  Clock clock_;
  LineStyle stderr_style_;
  std::mutex stderr_mu_;  // keeps lines from different threads whole
};

}  // namespace dravo::logging
