// The process entry as a user meets it: dravo-app started without an X display, with
// and without the relay switch.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/entry.h"
#include "app/run.h"
#include "app/shell/single_instance.h"
#include "core/base/process_test_support.h"

namespace dravo::app {
namespace {

// Runs the built dravo-app in child processes and judges it from outside: by exit code, output,
// the loader's trace and the process's memory map. The tests of a plain start share one helper,
// which waits for the child to end and returns its exit code and standard error. The relay and
// push-to-talk tests fork their own children, because they must look at the process while it is
// still running. The restart argument test alone starts no process.
struct Outcome {
  int code = -1;
  std::vector<std::string> lines;  // standard error
};

// Standard error goes to a file that is read only after the child has ended, so a long trace
// cannot fill a pipe and block the child. The file name holds just the test's own process id, so
// calls within one process must not overlap. The code is 127 when the program could not be
// executed and -1 when a signal ended it.
Outcome start(std::vector<std::string> args, const std::string& home = "",
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
  const std::string exe = std::string(DRAVO_BINARY_DIR) + "/app/dravo-app";
  const std::string log = testing::TempDir() + "dravo-entry-" + std::to_string(::getpid()) + ".log";
  const pid_t pid = ::fork();
  if (pid == 0) {
    FILE* out = std::fopen(log.c_str(), "w");
    if (out) ::dup2(::fileno(out), 2);
    // Standard input is at its end from the start, so a role that reads requests finishes instead
    // of waiting.
    if (FILE* none = std::fopen("/dev/null", "r")) ::dup2(::fileno(none), 0);
    if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
    // Applied before the display variables are removed, so a display passed in env would be
    // removed too.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // These pointers borrow from exe and args, which stay in place until execv; the list must end
    // with a null pointer.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome o;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) o.lines.push_back(line);
  std::remove(log.c_str());
  return o;
}

const std::regex kBanner(R"(^dravo-app \d+\.\d+\.\d+ \([0-9a-f]{7}, built \d{4}-\d\d-\d\dT\d\d:\d\dZ\)$)");

TEST(Entry, ARestartKeepsTheArgumentsButTheBackgroundStart) {
  using Args = std::vector<std::string>;
  // The first element is the program's name and stays even when it reads "--background". After it,
  // each exact match goes, repeated ones included, while "--background=1" is another argument and
  // stays. An empty list stays empty.
  const struct {
    Args given, restarted;
  } cases[] = {
      {{"/opt/dravo/dravo-app"}, {"/opt/dravo/dravo-app"}},
      {{"dravo-app", "--background"}, {"dravo-app"}},
      {{"dravo-app", "--background", "--x", "--background"}, {"dravo-app", "--x"}},
      {{"--background", "--background=1"}, {"--background", "--background=1"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(restart_arguments(c.given), c.restarted);
}

TEST(Entry, TheApplicationWithoutADisplayPrintsTheBannerAndOneLine) {
  // Near misses of the relay switch: other case, a value attached, a single dash, or not in first
  // place. Each must still start the application, which then fails for want of a display with code
  // 1.
  const std::vector<std::vector<std::string>> starts = {
      {}, {"--MCP"}, {"--mcp=1"}, {"--background", "--mcp"}, {"-mcp"}, {"--background"}};
  for (const auto& args : starts) {
    const Outcome o = start(args);
    const std::string name = testing::PrintToString(args);
    EXPECT_EQ(o.code, 1) << name;
    ASSERT_EQ(o.lines.size(), 2u) << name;
    EXPECT_TRUE(std::regex_match(o.lines[0], kBanner)) << o.lines[0];
    EXPECT_NE(o.lines[1].find("no X display"), std::string::npos) << o.lines[1];
    EXPECT_NE(o.lines[1].find("make run-headless"), std::string::npos) << o.lines[1];
  }
}

// The application role loads the web view's library, then the module's other large
// needs, each in a group of its own before the module (a stale name would leave the
// module to bring its own), and the module needs
// none of the libraries the application loads when first used: read from the loader's
// own account of the files it opens (the start ends early without a display).
TEST(Entry, TheApplicationLoadsTheToolkitFirstAndNothingItLoadsOnFirstUse) {
  // With this variable the glibc loader writes each file it opens to standard error, so the order
  // of the captured lines is the order of loading.
  const Outcome o = start({}, "", {{"LD_DEBUG", "files"}});
  EXPECT_EQ(o.code, 1);
  // "dynamically loaded by" marks a library opened by an explicit call; one pulled in as a
  // dependency says "needed by" and does not count here.
  const std::string loaded = std::string(kToolkitLibrary) + " [0];  dynamically loaded by";
  const std::string module = std::string("/") + kApplicationModule + " [0]";
  // npos means not seen. As the largest size_t it lets std::min keep the first sighting, and it
  // makes a library that was never opened fail the "before the module" comparisons below.
  size_t toolkit_at = std::string::npos, module_at = std::string::npos;
  std::vector<size_t> early_at(kEarlyLibraries.size(), std::string::npos);
  for (size_t i = 0; i < o.lines.size(); ++i) {
    const std::string& line = o.lines[i];
    if (line.find("file=" + loaded) != std::string::npos) toolkit_at = std::min(toolkit_at, i);
    for (size_t e = 0; e < kEarlyLibraries.size(); ++e)
      if (line.find(std::string("file=") + kEarlyLibraries[e] + " [0];  dynamically loaded by") != std::string::npos)
        early_at[e] = std::min(early_at[e], i);
    if (line.find(module + ";  dynamically loaded by") != std::string::npos) module_at = std::min(module_at, i);
    // What remains are the lines where the module itself is the one in need, so the list below is
    // checked against its direct dependencies.
    if (line.find("needed by") == std::string::npos || line.find(module) == std::string::npos) continue;
    for (const char* later : {"libFLAC", "libsodium", "libarchive", "libzip", "libonnxruntime", "libecal"})
      EXPECT_EQ(line.find(std::string("file=") + later), std::string::npos) << line;
  }
  // Has to stop the test here: with module_at still at npos, any library seen at all would count
  // as opened before the module.
  ASSERT_NE(module_at, std::string::npos) << testing::PrintToString(o.lines);
  EXPECT_LT(toolkit_at, module_at) << kToolkitLibrary << " is not opened before the module";
  for (size_t e = 0; e < kEarlyLibraries.size(); ++e) {
    EXPECT_LT(toolkit_at, early_at[e]) << kEarlyLibraries[e] << " is opened before the toolkit";
    EXPECT_LT(early_at[e], module_at) << kEarlyLibraries[e] << " is not opened before the module";
  }
}

// The relay role prints no banner and needs no display: with standard input at its
// end and no application to reach, it ends at once with 0.
TEST(Entry, McpFirstTakesTheRelayRole) {
  const std::string home = testing::TempDir() + "dravo-entry-home-" + std::to_string(::getpid());
  // The second case shows that arguments after a leading "--mcp" do not change the role.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--mcp"}, {"--mcp", "--background", "x"}}) {
    const Outcome o = start(args, home);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(o.lines.empty()) << testing::PrintToString(o.lines);
  }
}

// The relay role answers the handshake from its own answers while no application runs,
// and has loaded nothing of the application: no GTK, WebKit, ONNX Runtime or the
// application module (read from its memory map while it runs).
TEST(Entry, TheRelayAnswersTheHandshakeWithoutTheApplicationLibraries) {
  const std::string exe = std::string(DRAVO_BINARY_DIR) + "/app/dravo-app";
  const std::string home = testing::TempDir() + "dravo-entry-home-" + std::to_string(::getpid());
  // in carries requests to the relay, out carries its answers back.
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // The child must not keep the write end of its own input, or it would never see the end of
    // input when the test closes its copy, and the wait below would hang.
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    ::setenv("HOME", home.c_str(), 1);
    ::execl(exe.c_str(), exe.c_str(), "--mcp", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n";
  ASSERT_EQ(::write(in[1], init.data(), init.size()), static_cast<ssize_t>(init.size()));
  std::string answer;
  // Reading stops at the newline that ends the answer, or at the end of the output if the relay
  // dies early.
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') answer.push_back(c);
  // Read after the answer, which proves the relay is up and serving, and before its input is
  // closed, while it still has a memory map to show.
  std::ifstream maps_file("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream maps;
  maps << maps_file.rdbuf();
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);

  EXPECT_NE(answer.find(R"("id":1)"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("protocolVersion":"2025-06-18")"), std::string::npos) << answer;
  // Guards the checks below: an empty or unreadable map would contain none of the libraries and
  // pass them all.
  ASSERT_NE(maps.str().find("/dravo-app"), std::string::npos) << maps.str();
  for (const char* lib : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libonnxruntime", "dravo-application"})
    EXPECT_EQ(maps.str().find(lib), std::string::npos) << lib << " is loaded by the relay";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A key binding's `--ptt VERB`: handed to the running copy's socket by the program
// alone, without the application module and its libraries.
TEST(Entry, APttVerbReachesTheRunningCopyWithoutTheApplicationLibraries) {
  const std::string exe = std::string(DRAVO_BINARY_DIR) + "/app/dravo-app";
  const std::filesystem::path runtime = testing::TempDir() + "dravo-entry-ptt-" + std::to_string(::getpid());
  std::filesystem::create_directories(runtime);
  // The test process itself plays the running copy, holding the instance in the folder "dravo"
  // under the runtime directory that the children are given.
  auto acquired = shell::SingleInstance::acquire(runtime / "dravo", [] {});
  ASSERT_TRUE(acquired && acquired->instance);
  std::atomic<pid_t> client{0};
  std::mutex mu;
  std::vector<shell::PttVerb> verbs;
  std::string maps;
  // The child can deliver its verb before the parent has stored the process id that fork returned,
  // so the handler first waits for a non-zero id. It then reads the map of that client, keeping
  // the one from the latest verb.
  acquired->instance->set_ptt_handler([&](shell::PttVerb verb) {
    dravo::test_support::wait_until(
        std::chrono::seconds(10), [&] { return client.load() != 0; }, std::chrono::milliseconds(1));
    std::ifstream maps_file("/proc/" + std::to_string(client.load()) + "/maps");
    std::stringstream read;
    read << maps_file.rdbuf();
    std::lock_guard lock(mu);
    verbs.push_back(verb);
    maps = read.str();
    return true;
  });
  auto run = [&](const char* verb, const std::filesystem::path& dir) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
      ::execl(exe.c_str(), exe.c_str(), "--ptt", verb, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    client = pid;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Cleared so that the handler for the next verb waits for the new child's id instead of using
    // that of a finished one.
    client = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Two verbs are delivered and give 0, "hold" is not accepted and gives 2, and "press" finds no
  // running copy under a directory that does not exist and gives 1.
  const struct {
    const char* verb;
    std::filesystem::path dir;
    int code;
  } cases[] = {{"release", runtime, 0}, {"cancel", runtime, 0}, {"hold", runtime, 2}, {"press", runtime / "none", 1}};
  for (const auto& c : cases) EXPECT_EQ(run(c.verb, c.dir), c.code) << c.verb;
  std::lock_guard lock(mu);
  // Just the two delivered verbs, in order: neither "hold" nor the misdirected "press" reached the
  // handler.
  EXPECT_EQ(verbs, (std::vector<shell::PttVerb>{shell::PttVerb::Release, shell::PttVerb::Cancel}));
  ASSERT_NE(maps.find("/dravo-app"), std::string::npos) << maps;
  for (const char* lib : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libonnxruntime", "dravo-application"})
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is loaded by --ptt";
  // The instance is released before the directory it was acquired in is deleted.
  acquired->instance.reset();
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace dravo::app
