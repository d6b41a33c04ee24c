// Installing a release: the peak resident memory of the whole install (the check, the
// download into memory, the signature, unpacking beside the installation, the staged
// program's --version, the exchange) over what the process held just before, against the
// archive's size; the target is at most the archive plus 64 MiB. The archive (a gzip tar
// of a program and an incompressible payload) is served from its file on 127.0.0.1 in
// 64 KiB pieces, so the server adds nothing to the peak. Needs minisign, tar and gzip.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "app/update/updater.h"
#include "core/base/json.h"
#include "core/base/runtime.h"
#include "core/http/http.h"

namespace {

namespace fs = std::filesystem;
using namespace dravo;

constexpr double kMiB = 1024.0 * 1024.0;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A /proc/self/status figure in bytes ("VmRSS", "VmHWM").
double status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.starts_with(prefix)) return std::strtod(line.c_str() + prefix.size(), nullptr) * 1024.0;
  return 0;
}

// Starts the peak over again from what is resident now.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

void write_program(const fs::path& dir, const std::string& version) {
  std::ofstream(dir / "dravo-app") << "#!/bin/sh\necho 'dravo-app " + version + "'\n";
  fs::permissions(dir / "dravo-app", fs::perms(0755));
}

// One release of about `mib` MiB, its feed and a per-user installation to put it in.
struct Release {
  fs::path dir;
  fs::path archive;
  fs::path installed;
  std::string manifest;
  std::string pub;
  uint64_t archive_size = 0;
  std::string error;

  explicit Release(size_t mib) {
    dir = fs::temp_directory_path() / ("dravo-install-bench-" + std::to_string(::getpid()) + "-" + std::to_string(mib));
    fs::create_directories(dir / "release");
    installed = dir / "lib" / "dravo";
    fs::create_directories(installed);
    write_program(installed, "2.10.4");
    std::ofstream(installed / ".dravo-install");
    write_program(dir / "release", "2.11.0");
    {
      std::ofstream payload(dir / "release" / "dravo-application.so", std::ios::binary);
      std::mt19937_64 rng(11);
      std::string block(1 << 20, '\0');
      for (size_t m = 0; m < mib; ++m) {
        for (size_t i = 0; i + 8 <= block.size(); i += 8) {
          const uint64_t v = rng();
          std::memcpy(block.data() + i, &v, 8);
        }
        payload.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    archive = dir / "dravo-2.11.0-linux-x86_64.tar.gz";
    const std::string d = dir.string();
    const std::string cmd = "tar -C '" + d + "/release' -cf - . | gzip -1 > '" + archive.string() +
                            "' && minisign -G -W -p '" + d + "/k.pub' -s '" + d +
                            "/k.sec' >/dev/null 2>&1 && minisign -S -s '" + d +
                            "/k.sec' -t 'dravo 2.11.0 linux x86_64' -m '" + archive.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      error = "tar, gzip or minisign failed (is minisign installed?)";
      return;
    }
    fs::remove_all(dir / "release");
    archive_size = fs::file_size(archive);
    pub = read_all(dir / "k.pub");
    json::Value m = json::Value::object();
    m.set("version", "2.11.0");
    m.set("notes", nullptr);
    m.set("url", "");  // set once the server has its port
    m.set("signature", read_all(archive.string() + ".minisig"));
    manifest = json::to_string(m);
  }
  ~Release() { fs::remove_all(dir); }
};

// The feed and the archive on 127.0.0.1, the archive read from its file as it is sent.
class Server {
 public:
  explicit Server(const Release& r) : release_(r) {
    server_.set_keep_alive_max_count(1);
    server_.Get("/stable/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/dravo.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      auto fd = std::make_shared<int>(::open(release_.archive.c_str(), O_RDONLY | O_CLOEXEC));
      res.set_content_provider(
          static_cast<size_t>(release_.archive_size), "application/octet-stream",
          [fd](size_t offset, size_t length, httplib::DataSink& sink) {
            char buf[65536];
            const ssize_t n = ::pread(*fd, buf, std::min(length, sizeof buf), static_cast<off_t>(offset));
            if (n <= 0) return false;
            sink.write(buf, static_cast<size_t>(n));
            return true;
          },
          [fd](bool) { ::close(*fd); });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    auto m = json::parse(r.manifest);
    m->set("url", base() + "/dravo.tar.gz");
    manifest_ = json::to_string(*m);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  const Release& release_;
  httplib::Server server_;
  std::string manifest_;
  int port_ = 0;
  std::thread thread_;
};

Release& release_of(size_t mib) {
  static std::map<size_t, std::unique_ptr<Release>> made;
  auto& r = made[mib];
  if (!r) r = std::make_unique<Release>(mib);
  return *r;
}

void BM_InstallPeakMemory(benchmark::State& state) {
  Release& r = release_of(static_cast<size_t>(state.range(0)));
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  Server server(r);
  rt::Runtime runtime(rt::RuntimeOptions{"install-bench", 1});
  app::updater::UpdaterEnv env;
  env.running = "2.10.4";
  env.base = server.base();
  env.public_key = r.pub;
  env.install_dir = r.installed;
  auto client = http::Client::create();
  if (!client) return state.SkipWithError("no HTTP client");
  env.client = *client;
  env.meeting_busy = [] { return false; };
  env.capture_busy = [] { return false; };
  env.emit = [](std::string_view, std::string) {};
  env.restart = [](const fs::path&) { return std::string("restarted"); };
  double peak = 0;
  for (auto _ : state) {
    if (!reset_peak()) return state.SkipWithError("/proc/self/clear_refs cannot be written");
    const double before = status_bytes("VmRSS");
    const std::string answer = runtime
                                   .block_on([env]() -> rt::Task<std::string> {
                                     auto t = app::updater::install_update(env);
                                     co_return co_await std::move(t);
                                   })
                                   .value();
    peak = std::max(peak, status_bytes("VmHWM") - before);
    if (answer != "restarted") return state.SkipWithError(answer.c_str());
    state.PauseTiming();
    (void)update::sweep_leftovers(r.installed);
    state.ResumeTiming();
  }
  const double archive = static_cast<double>(r.archive_size) / kMiB;
  state.counters["archive_MiB"] = archive;
  state.counters["peak_MiB"] = peak / kMiB;
  state.counters["budget_MiB"] = archive + 64;
  state.counters["peak_over_archive_MiB"] = peak / kMiB - archive;
}
BENCHMARK(BM_InstallPeakMemory)->Arg(64)->Arg(256)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
