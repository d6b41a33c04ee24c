// A PulseAudio server of a test's own, started with the modules it names (say, a lone
// null sink, whose monitor the server then names its default source), off the session
// bus and the display where the test desktop's own server lives. Reached through its
// socket (`server()`, for PULSE_SERVER or pactl -s); stopped with the object. A server
// made again on the same root answers at the same socket.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace dravo::capture::testing {

class PrivateSoundServer {
 public:
  // `root`: an empty folder of the caller's; `modules`: the server's -L arguments.
  PrivateSoundServer(const std::filesystem::path& root, const std::vector<std::string>& modules) : root_(root) {
    namespace fs = std::filesystem;
    fs::create_directories(root_ / "run");
    fs::create_directories(root_ / "home");
    ::chmod((root_ / "run").c_str(), 0700);
    const std::string socket = (root_ / "native").string();
    server_ = "unix:" + socket;
    // Everything the child needs is built before the fork: only exec runs after it.
    std::vector<std::string> args = {"pulseaudio",
                                     "-n",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--disallow-exit",
                                     "--use-pid-file=no",
                                     "-L",
                                     "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
    for (const std::string& m : modules) {
      args.push_back("-L");
      args.push_back(m);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (!v.starts_with("XDG_RUNTIME_DIR=") && !v.starts_with("HOME=") && !v.starts_with("PULSE_SERVER=") &&
          !v.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !v.starts_with("DISPLAY="))
        env.emplace_back(v);
    }
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    env.push_back("HOME=" + (root_ / "home").string());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    FILE* out = std::fopen((root_ / "pulse.log").c_str(), "w");
    if (!out) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(::fileno(out), 1);
      ::dup2(::fileno(out), 2);
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    std::fclose(out);
    for (int i = 0; i < 200 && pid_ > 0 && !up_; ++i) {
      up_ = std::system(("pactl -s " + server_ + " info >/dev/null 2>&1").c_str()) == 0;
      if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PrivateSoundServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  // Whether it answered within 10 s of its start.
  bool up() const { return up_; }
  const std::string& server() const { return server_; }
  // Holds the server still (SIGSTOP): clients connect but get no answer until `resume`.
  void stall() const {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void resume() const {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  // pactl's standard output for `args` on this server, trailing blanks cut.
  std::string pactl(const std::string& args) const {
    std::string out;
    FILE* p = ::popen(("pactl -s " + server_ + " " + args).c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

 private:
  std::filesystem::path root_;
  std::string server_;
  pid_t pid_ = -1;
  bool up_ = false;
};

}  // namespace dravo::capture::testing
