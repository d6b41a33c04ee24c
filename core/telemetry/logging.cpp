/*
 * Builds the process-wide logger from a daily file writer, the worker thread that feeds it, and a
 * sink that filters events and also writes to standard error. `init` creates them in that order
 * under one mutex and hands the caller a guard whose destruction shuts the worker down. Records of
 * libraries that log through spdlog join the same stream through a bridge set as spdlog's default
 * logger.
 */
#include "core/telemetry/logging.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <unistd.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/telemetry/log_file_writer.h"
#include "core/telemetry/log_filter.h"
#include "core/telemetry/log_sink.h"
#include "core/telemetry/log_writer_queue.h"

namespace dravo::logging {
namespace {

// `critical` becomes Error; `off` and other values give nullopt, on which the bridge drops the
// record.
std::optional<log::Level> from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return log::Level::Trace;
    case spdlog::level::debug: return log::Level::Debug;
    case spdlog::level::info: return log::Level::Info;
    case spdlog::level::warn: return log::Level::Warn;
    case spdlog::level::err:
    case spdlog::level::critical: return log::Level::Error;
    default: return std::nullopt;
  }
}

spdlog::level::level_enum to_spdlog(FilterLevel level) {
  static constexpr spdlog::level::level_enum kByFilterLevel[] = {spdlog::level::off,   spdlog::level::err,
                                                                 spdlog::level::warn,  spdlog::level::info,
                                                                 spdlog::level::debug, spdlog::level::trace};
  // The filter level is the index, from 0 for off to 5 for trace; larger values are clamped to 5
  // so that they stay inside the table.
  return kByFilterLevel[std::min<size_t>(level, 5)];
}

// Hands records of libraries that log through spdlog to the front end, under the
// logger's name as target; their origin travels in "log." fields, which lines omit.
class SpdlogBridge final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  // The base sink has a null mutex, so several threads may be in here at once; the method uses no
  // member state.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    auto level = from_spdlog(msg.level);
    if (!level) return;
    std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    // The default logger is installed with an empty name, so its records get this target.
    if (target.empty()) target = "spdlog";
    std::string_view message(msg.payload.data(), msg.payload.size());
    // Without a source place there is no file name to pass on, as with `spdlog::info` in contrast
    // to the `SPDLOG_` macros.
    if (msg.source.empty()) {
      log::emit(*level, target, message, {{"log.target", target}});
    } else {
      log::emit(*level, target, message,
                {{"log.target", target}, {"log.file", msg.source.filename}, {"log.line", msg.source.line}});
    }
  }
  void flush_() override {}
};

void install_spdlog_bridge(FilterLevel max_level) {
  auto logger = std::make_shared<spdlog::logger>("", std::make_shared<SpdlogBridge>());
  spdlog::set_default_logger(std::move(logger));
  // Lets spdlog discard early what the filter would pass for no target; the choice by target is
  // left to the sink.
  spdlog::set_level(to_spdlog(max_level));
}

std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }

}  // namespace

std::string LoggingInitError::to_string() const {
  switch (kind_) {
    case Kind::Appender: return "could not initialize the rolling log file appender: " + reason_;
    case Kind::AlreadyInstalled: return "a global log subscriber is already installed";
    case Kind::WriterThread: return "could not start the log writer thread: " + reason_;
  }
  return reason_;
}

LogWriterGuard::LogWriterGuard(std::shared_ptr<detail::WriterWorker> worker) : worker_(std::move(worker)) {}

LogWriterGuard::LogWriterGuard(LogWriterGuard&&) noexcept = default;

LogWriterGuard& LogWriterGuard::operator=(LogWriterGuard&& other) noexcept {
  if (this != &other) {
    // The worker held so far is shut down before its pointer is replaced, as the destructor would
    // do.
    if (worker_) worker_->shutdown();
    worker_ = std::move(other.worker_);
  }
  return *this;
}

LogWriterGuard::~LogWriterGuard() {
  // A moved-from guard holds null and does nothing here, so handing a guard on does not stop the
  // writer.
  if (worker_) worker_->shutdown();
}

Result<LogWriterGuard, LoggingInitError> init(const std::filesystem::path& log_dir) {
  static std::mutex mu;
  static bool installed = false;
  std::lock_guard lock(mu);
  // Checked first, so that a refused call neither prunes nor creates any file.
  if (installed || log::sink() != nullptr) return Err(LoggingInitError::already_installed());

  auto writer = DailyFileWriter::open(log_dir, system_now);
  if (!writer) return Err(LoggingInitError::appender(std::move(writer.error())));
  auto worker = detail::WriterWorker::start(std::move(*writer));
  if (!worker) return Err(LoggingInitError::writer_thread(std::move(worker.error())));
  // Takes over before the sink can be refused, so that early return also shuts the worker down.
  LogWriterGuard guard(*worker);

  Filter filter = Filter::from_env_value(std::getenv(std::string(kFilterEnvVar).c_str()));
  // Read now because the filter is moved into the sink below.
  FilterLevel max_level = filter.max_level();
  // Checked and installed in one step, so a sink set meanwhile by another thread wins.
  if (!log::install_sink(std::make_shared<LogSink>(std::move(filter), *worker, STDERR_FILENO, system_now,
                                                   stderr_style(std::getenv("NO_COLOR")))))
    return Err(LoggingInitError::already_installed());
  // Comes after the sink is in place, so a refused `init` leaves spdlog's default logger as it
  // was.
  install_spdlog_bridge(max_level);
  // Never reset, so `init` is refused even after the guard is gone.
  installed = true;
  return guard;
}

}  // namespace dravo::logging
