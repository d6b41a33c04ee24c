// Cost of logging on the calling thread. Targets (x86_64, RelWithDebInfo): an event the
// filter rejects under 50 ns when it carries no fields (field values are rendered by the
// front end before the check); a written event (file queue plus a standard-error write,
// here to /dev/null) under 5 us, so audio and recognition threads never wait for the disk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/log.h"
#include "core/telemetry/log_file_writer.h"
#include "core/telemetry/log_filter.h"
#include "core/telemetry/log_sink.h"
#include "core/telemetry/log_writer_queue.h"

namespace {

namespace fs = std::filesystem;
using namespace dravo;

// Installs the real sink over a temporary folder, with standard error sent to /dev/null.
class Installed {
 public:
  Installed() : dir_(fs::temp_directory_path() / ("dravo-log-bench-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
    auto now = [] { return std::chrono::system_clock::now(); };
    auto writer = logging::DailyFileWriter::open(dir_, now);
    worker_ = *logging::detail::WriterWorker::start(std::move(*writer));
    null_fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    log::set_sink(std::make_shared<logging::LogSink>(logging::Filter::default_filter(), worker_, null_fd_, now));
  }
  ~Installed() {
    log::set_sink(nullptr);
    worker_->shutdown();
    ::close(null_fd_);
    fs::remove_all(dir_);
  }

 private:
  fs::path dir_;
  std::shared_ptr<logging::detail::WriterWorker> worker_;
  int null_fd_;
};

// One installation for the whole run: benchmarks with several threads share it.
void install_once() { static Installed installed; }

void BM_RejectedEvent(benchmark::State& state) {
  install_once();
  for (auto _ : state) {
    log::debug("dravo_core::capture", "frame", {{"samples", 160}, {"level_db", -32.5}});
  }
}
BENCHMARK(BM_RejectedEvent);

void BM_RejectedEventWithoutFields(benchmark::State& state) {
  install_once();
  for (auto _ : state) log::debug("dravo_core::capture", "frame");
}
BENCHMARK(BM_RejectedEventWithoutFields);

void BM_WrittenEvent(benchmark::State& state) {
  install_once();
  for (auto _ : state) {
    log::info("dravo_core::capture", "device opened", {{"device", "USB microphone"}, {"rate", 48000}, {"channels", 2}});
  }
}
BENCHMARK(BM_WrittenEvent)->Threads(1)->Threads(4);

}  // namespace
