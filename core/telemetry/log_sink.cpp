/*
 * Renders an accepted event twice from one clock reading, plain for the file's queue and styled
 * for standard error. write doesn't repeat the check made by enabled, so callers have to ask
 * first.
 */
#include "core/telemetry/log_sink.h"

namespace dravo::logging {

LineStyle stderr_style(const char* no_color) {
  return no_color != nullptr && *no_color != '\0' ? LineStyle::Plain : LineStyle::Ansi;
}

LogSink::LogSink(Filter filter, std::shared_ptr<detail::WriterWorker> file, int stderr_fd, Clock clock,
                 LineStyle stderr_style)
    : filter_(std::move(filter)),
      file_(std::move(file)),
      stderr_fd_(stderr_fd),
      clock_(std::move(clock)),
      stderr_style_(stderr_style) {}

bool LogSink::enabled(log::Level level, std::string_view target) const {
  return !excluded(target) && filter_.allows(level, target);
}

void LogSink::write(const log::Event& event) {
  std::string timestamp = format_timestamp(clock_());
  std::string line;
  append_line(line, event, timestamp, LineStyle::Plain);
  // The result is ignored: a line dropped here still goes to standard error.
  file_->try_push(std::move(line));

  // One buffer per thread lets formatting run outside the lock.
  thread_local std::string styled;
  styled.clear();
  append_line(styled, event, timestamp, stderr_style_);
  std::lock_guard lock(stderr_mu_);
  detail::write_all(stderr_fd_, styled);
}

}  // namespace dravo::logging
