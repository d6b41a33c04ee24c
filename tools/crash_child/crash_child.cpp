// Crashes on request after installing the crash hook, so tests can check what a real
// crash leaves behind. Usage: dravo-app <mode> <crashes folder> <build>
//   segv-thread  a null dereference on "dravo-meeting-session" while a meeting is held
//   uncaught     a panic with a fixed text that nothing catches (terminate, abort)
//   recursion    unbounded recursion on a named thread (stack overflow)
//   wait         starts the activity marker and waits to be killed
//   thread-panic a panic with a fixed text on a named thread, which is joined; exit 0
// Log events go to standard error as "LEVEL target: message".
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/base/log.h"
#include "core/base/panic.h"
#include "core/base/thread.h"
#include "core/crash_report/activity.h"
#include "core/crash_report/crash_hook.h"

namespace {

namespace fs = std::filesystem;
using namespace dravo;
using crash_report::activity::Activity;
using crash_report::activity::ActivityGuard;

class StderrSink final : public log::Sink {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(const log::Event& e) override {
    std::string line =
        std::string(log::level_name(e.level)) + " " + std::string(e.target) + ": " + std::string(e.message);
    for (const auto& f : e.fields) line += " " + std::string(f.name) + "=" + f.value.text();
    std::fprintf(stderr, "%s\n", line.c_str());
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Until the marker file names `word` (the marker thread writes it after the change).
void wait_for_marker(const fs::path& dir, const std::string& word) {
  while (read_file(dir / "activity.json").find("\"" + word + "\"") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

[[gnu::noinline]] void null_store() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

[[gnu::noinline]] uint64_t recurse(uint64_t depth) {
  volatile char pad[256];
  pad[0] = char(depth);
  if (depth == UINT64_MAX) return pad[0];  // never: keeps the recursion unbounded in practice
  return recurse(depth + 1) + pad[0];
}

int run(const std::string& mode, const fs::path& dir, const std::string& build) {
  if (mode == "segv-thread") {
    crash_report::activity::start_marker(dir, build);
    auto t = spawn_thread("dravo-meeting-session", [dir] {
      ActivityGuard meeting(Activity::Meeting);
      wait_for_marker(dir, "meeting");
      null_store();
    });
    if (t) (void)t->join();
    return 3;
  }
  if (mode == "uncaught") dravo::panic("the recorder lost its device");
  if (mode == "recursion") {
    auto t = spawn_thread("dravo-recursion", [] { return recurse(0); });
    if (t) (void)t->join();
    return 3;
  }
  if (mode == "wait") {
    crash_report::activity::start_marker(dir, build);
    for (;;) ::pause();
  }
  if (mode == "thread-panic") {
    auto t = spawn_thread("dravo-meeting-session", [] { dravo::panic("the session could not start"); });
    if (!t) return 3;
    auto r = t->join();
    return r ? 3 : 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dravo-app <mode> <crashes folder> <build>\n");
    return 2;
  }
  log::set_sink(std::make_shared<StderrSink>());
  crash_report::install(argv[2], argv[3]);
  return run(argv[1], argv[2], argv[3]);
}
