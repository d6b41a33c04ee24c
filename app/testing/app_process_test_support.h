// Shared by the tests and benchmarks that start dravo-app as a child process: file
// reading, waiting for a condition, the environment of a private home, the system's
// processes, a private home with its settings file (`Home`), the application as a child
// process (`App`), and the X facts
// of the application's windows. Include the X part (DRAVO_X11_FACTS) after every other
// header: the X11 headers' macros clash with names elsewhere.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/process_test_support.h"

namespace dravo::app::testing {

// The standard output of a shell command.
inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

using test_support::read_file;
using test_support::wait_until;

// Whether a process of the process group `pgid` still runs (a zombie writes nothing).
inline bool group_runs(pid_t pgid) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (comm) state ppid pgrp ...": the command may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (fields >> state >> ppid >> pgrp && pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// Once the leader of the process group `pgid` has exited: ends the helpers it left behind
// (a web view's processes outlive it for a while, writing into its folders) and waits
// until none runs, so that its files can be removed.
inline void end_group(pid_t pgid) {
  if (pgid <= 0) return;
  ::kill(-pgid, SIGKILL);
  wait_until(std::chrono::seconds(30), [&] { return !group_runs(pgid); });
}

// The sound server's recording streams opened by a program (the short listing's third
// column is the client; the desktop's own remapped microphone has none, "-"), a line each.
inline std::string client_source_outputs() {
  std::string out;
  std::istringstream lines(command_output("pactl list short source-outputs"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream columns(line);
    std::string index, source, client;
    std::getline(columns, index, '\t');
    std::getline(columns, source, '\t');
    std::getline(columns, client, '\t');
    if (!client.empty() && client != "-") out += line + "\n";
  }
  return out;
}

// Whether a program records from the sound server, waiting up to 30 s for one: a hold
// opens the microphone as fast as the machine allows, and speech played before that is
// never heard.
inline bool wait_for_recording() {
  return wait_until(std::chrono::seconds(30), [] { return !client_source_outputs().empty(); });
}

// Plays a sound file into the virtual microphone (the sink DRAVO_TEST_MIC_FEED, else
// dravo_mic_feed) and waits until it has been heard; the player's exit status. A second of
// it is queued ahead of the sound server: a feed that runs dry on a loaded machine puts
// silence into the speech, which the dictation then cuts into two phrases.
inline int play_into_microphone(const std::filesystem::path& sound) {
  const char* feed = std::getenv("DRAVO_TEST_MIC_FEED");
  return std::system(
      ("paplay --latency-msec=1000 -d " + std::string(feed ? feed : "dravo_mic_feed") + " '" + sound.string() + "'")
          .c_str());
}

// A log's text without its terminal colour codes (ESC … m).
inline std::string without_colours(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      while (i < text.size() && text[i] != 'm') ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// This process's environment with every folder of the application under `root`, and
// the model hub pointed at a closed loopback port (nothing is fetched).
inline std::vector<std::string> private_environment(const std::filesystem::path& root) {
  std::vector<std::string> env = test_support::this_environment();
  auto set = [&](const std::string& name, const std::string& value) { test_support::set_env(env, name, value); };
  set("HOME", (root / "home").string());
  set("XDG_DATA_HOME", (root / "data").string());
  set("XDG_STATE_HOME", (root / "state").string());
  set("XDG_CONFIG_HOME", (root / "config").string());
  set("XDG_CACHE_HOME", (root / "cache").string());
  set("HF_HOME", (root / "hf").string());
  set("HF_ENDPOINT", "http://127.0.0.1:9");
  set("NO_COLOR", "1");
  return env;
}

// Starts `exe` with `args` and `env`, its standard error written to `log`; the child's pid.
// The child leads a process group of its own (see end_group).
inline pid_t start_app(const std::string& exe, std::vector<std::string> args, std::vector<std::string> env,
                       const std::filesystem::path& log) {
  const pid_t pid = ::fork();
  if (pid > 0) ::setpgid(pid, pid);
  if (pid == 0) {
    ::setpgid(0, 0);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    FILE* out = std::fopen(log.c_str(), "w");
    if (out) ::dup2(::fileno(out), 2);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// One process of /proc/<pid>/stat: its pid, its parent's and its name.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  std::string name;
};

// Every process the system lists.
inline std::vector<ProcessEntry> processes() {
  std::vector<ProcessEntry> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid …: the name may hold spaces, so read after its last ')'.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out.push_back({static_cast<pid_t>(std::atoi(line.c_str())), ppid, line.substr(open + 1, close - open - 1)});
  }
  return out;
}

// Starts `exe --background` (a login-item start: the main window stays hidden).
inline pid_t start_background_app(const std::string& exe, std::vector<std::string> env,
                                  const std::filesystem::path& log) {
  return start_app(exe, {"--background"}, std::move(env), log);
}

#ifdef DRAVO_BINARY_DIR  // test binaries: the build folder holds dravo-app
// A private home: data, state and configuration folders, and a settings file.
struct Home {
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("dravo-windows-" + std::to_string(::getpid()));
  std::filesystem::path data = root / "data" / "dravo";
  std::filesystem::path autostart = root / "config" / "autostart" / "dravo.desktop";
  std::filesystem::path window_state = data / "window-state.json";

  explicit Home(bool setup_finished = true) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(data);
    settings(setup_finished);
  }
  ~Home() { std::filesystem::remove_all(root); }
  void settings(bool setup_finished) const {
    std::ofstream(data / "config.json")
        << (setup_finished ? R"({"version": 28, "cleanup_mode": "off"})"
                           : R"({"version": 28, "cleanup_mode": "off", "setup_step": {"step": "welcome"}})");
  }
  std::vector<std::string> environment() const { return private_environment(root); }
};

class App {
 public:
  App(const Home& home, std::vector<std::string> args,
      std::string exe = std::string(DRAVO_BINARY_DIR) + "/app/dravo-app")
      : log_(home.root / ("app-" + std::to_string(++count_) + ".log")) {
    pid_ = start_app(exe, std::move(args), home.environment(), log_);
  }
  ~App() { stop(); }
  pid_t pid() const { return pid_; }
  std::string log() const { return read_file(log_); }
  bool started() const {
    return wait_until(std::chrono::seconds(30), [&] { return log().find("dravo-app started") != std::string::npos; });
  }
  // The exit code once the process ends within `limit` (none otherwise).
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    int status = 0;
    if (pid_ <= 0) return exit_;
    if (!wait_until(limit, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return std::nullopt;
    end_group(pid_);
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_;
  }
  int stop() {
    if (pid_ <= 0) return exit_.value_or(-1);
    ::kill(pid_, SIGTERM);
    if (auto code = wait_exit(std::chrono::seconds(10))) return *code;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    end_group(pid_);
    pid_ = -1;
    exit_ = -1;
    return -1;
  }

 private:
  static inline int count_ = 0;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

#endif  // DRAVO_BINARY_DIR

}  // namespace dravo::app::testing

#ifdef DRAVO_X11_FACTS
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>

namespace dravo::app::testing {

// A 32-bit list property of `w` (atoms, windows, cardinals).
inline std::vector<unsigned long> window_property(Display* dpy, Window w, const char* name, Atom type) {
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1024, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
    XFree(data);
  }
  return out;
}

// The managed, viewable window of `pid` that is at least 1000 wide: its main window.
inline std::optional<Window> main_window_of(Display* dpy, pid_t pid) {
  for (unsigned long w : window_property(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST", XA_WINDOW)) {
    auto owner = window_property(dpy, w, "_NET_WM_PID", XA_CARDINAL);
    XWindowAttributes a;
    if (owner.empty() || pid_t(owner[0]) != pid || !XGetWindowAttributes(dpy, w, &a)) continue;
    if (a.map_state == IsViewable && a.width >= 1000) return Window(w);
  }
  return std::nullopt;
}

}  // namespace dravo::app::testing
#endif
