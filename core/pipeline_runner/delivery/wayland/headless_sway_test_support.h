// A headless sway for the tests and benchmarks of the wlroots paste: sway refuses to
// run as root, so it runs in a user namespace as uid 1000 (which is us outside), on
// the headless backend with the pixman renderer, a private XDG_RUNTIME_DIR and a
// config of the caller's. Clients join it with `client_env()`; `TestKeyboard` presses
// keys as a keyboard of the seat would (through the virtual keyboard protocol), so
// the compositor's own key bindings fire.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/process_test_support.h"
#include "core/pipeline_runner/delivery/wayland/paste_keymap.h"
#include "core/pipeline_runner/delivery/wayland/protocols.h"

namespace dravo::pipeline_runner::wayland::testing {

inline std::string slurp(const std::filesystem::path& p) { return test_support::read_file(p); }

template <typename F>
bool wait_until(std::chrono::milliseconds limit, F done) {
  return test_support::wait_until(limit, std::move(done), std::chrono::milliseconds(20));
}

inline bool sway_available() { return ::access("/usr/bin/sway", X_OK) == 0 && ::access("/usr/bin/unshare", X_OK) == 0; }

// Runs `argv` with `env`, its output to `log`, in a process group of its own; its pid.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::filesystem::path& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, 0);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Stops a process group spawned above and reaps its leader.
inline void stop_group(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  int status = 0;
  if (!wait_until(std::chrono::seconds(5), [&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  pid = -1;
}

// evdev codes of the keys the tests press.
inline constexpr uint32_t kKeyF9 = 67, kKeyF5 = 63, kKeyEscape = 1, kKeyD = 32;
inline constexpr uint32_t kKeyLeftCtrl = 29, kKeyLeftAlt = 56, kKeyLeftShift = 42;

class HeadlessSway {
 public:
  // `config` is added to a config that turns XWayland off and sizes the output.
  HeadlessSway(std::filesystem::path root, const std::string& config, std::vector<std::string> base_env = {})
      : root_(std::move(root)), runtime_(root_ / "run") {
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    std::ofstream(root_ / "sway.config") << "xwayland disable\n"
                                         << "output HEADLESS-1 resolution 1280x720\n"
                                         << "focus_follows_mouse no\n"
                                         << config << "\n";
    env_ = base_env.empty() ? test_support::this_environment() : std::move(base_env);
    set("XDG_RUNTIME_DIR", runtime_.string());
    set("WLR_BACKENDS", "headless");
    set("WLR_LIBINPUT_NO_DEVICES", "1");
    set("WLR_RENDERER", "pixman");
    unset("WAYLAND_DISPLAY");
    unset("SWAYSOCK");
    pid_ = spawn(
        {"unshare", "--user", "--map-user=1000", "--map-group=1000", "sway", "-c", (root_ / "sway.config").string()},
        env_, root_ / "sway.log");
    wait_until(std::chrono::seconds(10), [&] {
      for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) display_ = name;
        if (name.rfind("sway-ipc.", 0) == 0) ipc_ = entry.path().string();
      }
      return !display_.empty() && !ipc_.empty() && swaymsg("-t get_version").find("1.") != std::string::npos;
    });
  }
  ~HeadlessSway() {
    for (pid_t& client : clients_) stop_group(client);
    stop_group(pid_);
  }
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  bool ok() const { return !display_.empty() && !ipc_.empty(); }
  std::string log() const { return slurp(root_ / "sway.log"); }
  const std::string& display() const { return display_; }
  const std::filesystem::path& runtime_dir() const { return runtime_; }

  // The environment of a native Wayland client of this compositor.
  std::vector<std::string> client_env(std::vector<std::string> env = {}) const {
    if (env.empty()) env = test_support::this_environment();
    auto put = [&](const std::string& name, const std::string& value) { test_support::set_env(env, name, value); };
    put("XDG_RUNTIME_DIR", runtime_.string());
    put("WAYLAND_DISPLAY", display_);
    put("SWAYSOCK", ipc_);
    put("XDG_SESSION_TYPE", "wayland");
    put("XDG_CURRENT_DESKTOP", "sway");
    put("GDK_BACKEND", "wayland");
    return env;
  }
  // Only the variables of `client_env()` that make a program this compositor's client
  // ("NAME=value"), for an environment of its own that they are added to.
  std::vector<std::string> session_vars() const {
    const std::vector<std::string> env = client_env();
    std::vector<std::string> out;
    for (const char* name :
         {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "GDK_BACKEND", "SWAYSOCK"})
      for (const std::string& e : env)
        if (e.rfind(std::string(name) + "=", 0) == 0) out.push_back(e);
    return out;
  }
  // Starts a client; it is stopped with the compositor.
  pid_t start_client(const std::vector<std::string>& argv, const std::string& log_name) {
    clients_.push_back(spawn(argv, client_env(), root_ / log_name));
    return clients_.back();
  }
  void stop_client(pid_t pid) {
    for (pid_t& client : clients_)
      if (client == pid) stop_group(client);
  }

  std::string swaymsg(const std::string& args) const {
    std::string out;
    const std::string command = "SWAYSOCK='" + ipc_ + "' swaymsg " + args + " 2>&1";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
      ::pclose(pipe);
    }
    return out;
  }
  // The app id of the focused window, from the compositor's tree ("" when none).
  std::string focused_app_id() const {
    const std::string tree = swaymsg("-t get_tree -r");
    // Each node lists "focused" before its "app_id"; the focused leaf is the one.
    for (size_t at = tree.find("\"focused\": true"); at != std::string::npos;
         at = tree.find("\"focused\": true", at + 1)) {
      const size_t id = tree.find("\"app_id\": ", at);
      const size_t next_node = tree.find("\"focused\":", at + 1);
      if (id == std::string::npos || (next_node != std::string::npos && next_node < id)) continue;
      const size_t start = tree.find('"', id + 10);
      if (start == std::string::npos) continue;  // null
      return tree.substr(start + 1, tree.find('"', start + 1) - start - 1);
    }
    return "";
  }

 private:
  void set(const std::string& name, const std::string& value) { test_support::set_env(env_, name, value); }
  void unset(const std::string& name) { test_support::unset_env(env_, name); }

  std::filesystem::path root_, runtime_;
  std::vector<std::string> env_;
  std::string display_, ipc_;
  pid_t pid_ = -1;
  std::vector<pid_t> clients_;
};

// A keyboard of the seat with the US layout, as the user's own would be: the
// compositor's bindings see its keys. Key codes are evdev codes. The compositor takes a
// virtual keyboard's modifiers as it states them, so a Ctrl, Alt or Shift key's edge is
// followed by the modifiers it leaves held, as a real keyboard's would be.
class TestKeyboard {
 public:
  TestKeyboard(const HeadlessSway& sway) {
    display_ = wl_display_connect((sway.runtime_dir() / sway.display()).c_str());
    if (!display_) return;
    wl_registry* registry = wl_display_get_registry(display_);
    static const wl_registry_listener listener = {
        [](void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
          auto* self = static_cast<TestKeyboard*>(data);
          if (std::string_view(iface) == "wl_seat" && !self->seat_)
            self->seat_ = static_cast<wl_proxy*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
          if (std::string_view(iface) == "zwp_virtual_keyboard_manager_v1")
            self->manager_ =
                static_cast<wl_proxy*>(wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry, &listener, this);
    wl_display_roundtrip(display_);
    if (!seat_ || !manager_) return;
    keyboard_ = wl_proxy_marshal_flags(manager_, op::kVkManagerCreate, &zwp_virtual_keyboard_v1_interface, 1, 0, seat_,
                                       nullptr);
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap) {
      for (const auto& [code, name] :
           {std::pair{kKeyLeftCtrl, XKB_MOD_NAME_CTRL}, std::pair{kKeyLeftAlt, XKB_MOD_NAME_ALT},
            std::pair{kKeyLeftShift, XKB_MOD_NAME_SHIFT}})
        masks_.push_back({code, 1u << xkb_keymap_mod_get_index(keymap, name)});
      char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
      uint32_t size = 0;
      const int fd = keymap_fd(text, size);
      wl_proxy_marshal_flags(keyboard_, op::kVkKeymap, nullptr, 1, 0, kKeymapFormatXkbV1, fd, size);
      ::close(fd);
      free(text);
      xkb_keymap_unref(keymap);
      ready_ = wl_display_roundtrip(display_) >= 0;
    }
    xkb_context_unref(ctx);
  }
  ~TestKeyboard() {
    if (display_) wl_display_disconnect(display_);
  }
  bool ok() const { return ready_; }
  void key(uint32_t evdev_code, bool down) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint32_t ms = static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
    wl_proxy_marshal_flags(keyboard_, op::kVkKey, nullptr, 1, 0, ms, evdev_code, down ? 1u : 0u);
    for (const auto& [code, mask] : masks_)
      if (code == evdev_code) {
        held_ = down ? (held_ | mask) : (held_ & ~mask);
        wl_proxy_marshal_flags(keyboard_, op::kVkModifiers, nullptr, 1, 0, held_, 0u, 0u, 0u);
      }
    wl_display_roundtrip(display_);
  }
  // Presses the keys in order and lets them go in the reverse order.
  void press_all(const std::vector<uint32_t>& codes) {
    for (uint32_t code : codes) key(code, true);
  }
  void release_all(const std::vector<uint32_t>& codes) {
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) key(*it, false);
  }

 private:
  wl_display* display_ = nullptr;
  wl_proxy* seat_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* keyboard_ = nullptr;
  bool ready_ = false;
  std::vector<std::pair<uint32_t, uint32_t>> masks_;  // modifier key → its mask
  uint32_t held_ = 0;
};

}  // namespace dravo::pipeline_runner::wayland::testing
