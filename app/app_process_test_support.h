// Shared by the tests and benchmarks that start dravo-app as a child process: file
// reading, waiting for a condition, the environment of a private home, and the X facts
// of the application's windows. Include the X part (DRAVO_X11_FACTS) after every other
// header: the X11 headers' macros clash with names elsewhere.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace dravo::app::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <typename F>
bool wait_until(std::chrono::milliseconds limit, F done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// This process's environment with every folder of the application under `root`, and
// the model hub pointed at a closed loopback port (nothing is fetched).
inline std::vector<std::string> private_environment(const std::filesystem::path& root) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  auto set = [&](const std::string& name, const std::string& value) {
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    env.push_back(name + "=" + value);
  };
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

// Starts `exe --background` (a login-item start: the main window stays hidden) with `env`,
// its standard error written to `log`; the child's pid.
inline pid_t start_background_app(const std::string& exe, std::vector<std::string> env,
                                  const std::filesystem::path& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    FILE* out = std::fopen(log.c_str(), "w");
    if (out) ::dup2(::fileno(out), 2);
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("--background"), nullptr};
    ::execve(exe.c_str(), argv, envp.data());
    ::_exit(127);
  }
  return pid;
}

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
                         &data) == Success && data) {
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
