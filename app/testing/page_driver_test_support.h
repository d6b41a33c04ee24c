// The test side of tools/page_driver, the library that end-to-end tests load into
// dravo-app: scripts run in the application's own pages, commands called exactly as the
// page calls them (postMessage on the "dravo" handler), and an event tap that keeps
// every (name, payload) the shell delivers to the main page.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.h"

namespace dravo::app::testing {

// What the application's environment needs for the driver to listen at `socket`.
inline std::vector<std::string> page_driver_env(const std::filesystem::path& socket) {
  return {std::string("LD_PRELOAD=") + DRAVO_PAGE_DRIVER_LIBRARY, "DRAVO_PAGE_DRIVER=" + socket.string()};
}

// A script's or a command's answer: `ok` with the value's JSON, or the error text.
struct PageAnswer {
  bool ok = false;
  std::string value;
  json::Value json() const {
    auto v = json::parse(value);
    return v ? std::move(*v) : json::Value();
  }
};

struct PageEvent {
  std::string name;
  json::Value payload;
};

class PageDriver {
 public:
  explicit PageDriver(std::filesystem::path socket) : socket_(std::move(socket)) {}
  PageDriver(const PageDriver&) = delete;
  PageDriver& operator=(const PageDriver&) = delete;
  ~PageDriver() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects once the application listens, then waits until the main page has the bridge.
  bool connect(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (fd_ < 0 && std::chrono::steady_clock::now() < end) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        fd_ = fd;
        break;
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    while (fd_ >= 0 && std::chrono::steady_clock::now() < end) {
      const PageAnswer a =
          run("return document.readyState === 'complete' && "
              "typeof window.webkit?.messageHandlers?.dravo?.postMessage === 'function';");
      if (a.ok && a.value == "true") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The awaited value of `script` (the body of an async function) in the page of `window`.
  PageAnswer run(const std::string& script, const std::string& window = "main",
                 std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    if (fd_ < 0) return {false, "not connected"};
    json::Writer w;
    w.begin_object().key("window").value(window).key("script").value(script).end_object();
    const std::string line = w.text() + "\n";
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return broken("the request could not be sent");
      done += size_t(n);
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    size_t at;
    while ((at = pending_.find('\n')) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return broken("no answer in time");
      char buf[65536];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return broken("the application closed the driver");
      pending_.append(buf, size_t(n));
    }
    const std::string answer = pending_.substr(0, at);
    pending_.erase(0, at + 1);
    auto v = json::parse(answer);
    if (!v || !v->is_object()) return {false, "unreadable answer: " + answer};
    const json::Value* ok = v->find("ok");
    if (ok && ok->as_bool() == true) {
      const json::Value* value = v->find("value");
      return {true, value ? json::to_string(*value) : "null"};
    }
    const json::Value* error = v->find("error");
    return {false, error && error->as_string() ? *error->as_string() : answer};
  }

  // A command as the page calls it: the reply's JSON, or the rejection's text.
  PageAnswer call(const std::string& cmd, const std::string& args_json = "{}",
                  std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const PageAnswer a = run("try { const value = await window.webkit.messageHandlers.dravo.postMessage({cmd: " +
                                 json::to_string(json::Value(cmd)) + ", args: " + args_json +
                                 "}); return {ok: true, value: value === undefined ? null : value}; } "
                                 "catch (e) { return {ok: false, error: String(e && e.message || e)}; }",
                             "main", limit);
    if (!a.ok) return {false, "the script failed: " + a.value};
    const json::Value v = a.json();
    const json::Value* ok = v.find("ok");
    if (ok && ok->as_bool() == true) return {true, json::to_string(v.find("value") ? *v.find("value") : json::Value())};
    const json::Value* error = v.find("error");
    return {false, error && error->as_string() ? *error->as_string() : a.value};
  }

  // Keeps every event the shell delivers to the main page, whichever sink the page
  // installs before or after (the shell calls window.__dravo_event).
  bool tap() {
    return run("if (!window.__dravo_tap) {\n"
               "  window.__dravo_tap = [];\n"
               "  let sink = window.__dravo_event;\n"
               "  const tapped = (name, payload) => {\n"
               "    window.__dravo_tap.push([name, payload]);\n"
               "    if (typeof sink === 'function') sink(name, payload);\n"
               "  };\n"
               "  Object.defineProperty(window, '__dravo_event', {configurable: true, get: () => tapped, "
               "set: (f) => { sink = f; }});\n"
               "}\n"
               "return true;")
               .value == "true";
  }

  // The events tapped since the last call, oldest first.
  std::vector<PageEvent> events() {
    const PageAnswer a = run("const e = window.__dravo_tap || []; window.__dravo_tap = []; return e;");
    std::vector<PageEvent> out;
    if (!a.ok) return out;
    const json::Value v = a.json();
    if (const json::Array* list = v.as_array())
      for (const json::Value& e : *list) {
        const json::Array* pair = e.as_array();
        if (pair && pair->size() == 2 && (*pair)[0].as_string()) out.push_back({*(*pair)[0].as_string(), (*pair)[1]});
      }
    return out;
  }

  // Drains events into `log` until one satisfies `done` or `limit` passes.
  bool wait_event(std::vector<PageEvent>& log, std::chrono::milliseconds limit,
                  const std::function<bool(const PageEvent&)>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    size_t checked = 0;
    for (;;) {
      for (auto& e : events()) log.push_back(std::move(e));
      for (; checked < log.size(); ++checked)
        if (done(log[checked])) return true;
      if (std::chrono::steady_clock::now() >= end || fd_ < 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

 private:
  PageAnswer broken(std::string why) {
    // A late answer would be read as the next one's: the connection is given up.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return {false, std::move(why)};
  }

  std::filesystem::path socket_;
  int fd_ = -1;
  std::string pending_;
};

}  // namespace dravo::app::testing
