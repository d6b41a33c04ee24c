// dravo-app's tests on the real desktops of scripts/with-services --kde and --gnome: the
// environment the Wayland desktop starts the application with, programs started in it,
// and the desktop's remote-control dialog answered from the keyboard.
// Include it last: it brings the X11 headers.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/testing/accessibility_tree_test_support.h"
#include "app/testing/dictation_run_test_support.h"

namespace dravo::app::testing {

inline std::string env_or(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// Whether the tests run on `desktop` ("KDE", "GNOME") with the services.
inline bool on_desktop(const char* desktop) { return services_available() && env_or("DRAVO_TEST_DESKTOP") == desktop; }

// What the Wayland desktop starts the application with: XWayland for DISPLAY, the
// compositor's socket, the desktop's name.
inline std::vector<std::string> wayland_desktop_env() {
  return {"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=" + env_or("DRAVO_TEST_DESKTOP"),
          "WAYLAND_DISPLAY=" + env_or("DRAVO_TEST_WAYLAND_DISPLAY"), "DISPLAY=" + env_or("DRAVO_TEST_XWAYLAND_DISPLAY"),
          "XAUTHORITY=" + env_or("DRAVO_TEST_XWAYLAND_XAUTHORITY")};
}

// The run's private environment with `extra` ("NAME=value") set over it.
inline std::vector<std::string> desktop_app_env(const std::filesystem::path& root,
                                                const std::vector<std::string>& extra) {
  std::vector<std::string> env = private_environment(root);
  for (const std::string& e : extra) test_support::set_env(env, e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
  return env;
}

// Runs `argv` with exactly `env`, its output added to `out_log`; its pid.
inline pid_t spawn_with_env(const std::vector<std::string>& argv, std::vector<std::string> env,
                            const std::filesystem::path& out_log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (FILE* out = std::fopen(out_log.c_str(), "a")) {
      ::dup2(::fileno(out), 1);
      ::dup2(::fileno(out), 2);
    }
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Whether the application's log says, within 30 s, that the desktop's remote-control
// portal sends the paste keystroke.
inline bool paste_keystroke_ready(const std::filesystem::path& log) {
  return wait_for(std::chrono::seconds(30), [&] {
    return file_text(log).find("the desktop's remote-control portal sends the paste keystroke") != std::string::npos;
  });
}

// Answers GNOME's remote-control dialog from the keyboard (`tap` presses a key on the
// seat): the switch "Allow remote interaction" on, then Share. The dialog takes the
// focus when it shows; each key waits for what the one before did. Fails the test if the
// dialog does not come or a step is not seen; `log` is the application's.
inline void allow_remote_control(const std::function<void(KeySym)>& tap, const std::filesystem::path& log) {
  AccessibilityTree tree;
  ASSERT_TRUE(wait_for(std::chrono::seconds(30), [&] { return tree.has("window", "Remote desktop", tree.kActive); }))
      << file_text(log);
  const struct {
    KeySym key;
    const char *role, *name;
    int state;
  } steps[] = {{XK_Tab, "switch", "Allow remote interaction", tree.kFocused},
               {XK_space, "switch", "Allow remote interaction", tree.kChecked},
               {XK_Tab, "button", "Cancel", tree.kFocused},
               {XK_Tab, "button", "Share", tree.kFocused}};
  for (const auto& step : steps) {
    tap(step.key);
    ASSERT_TRUE(wait_for(std::chrono::seconds(10), [&] { return tree.has(step.role, step.name, step.state); }))
        << step.role << " " << step.name;
  }
  tap(XK_space);
}

}  // namespace dravo::app::testing
