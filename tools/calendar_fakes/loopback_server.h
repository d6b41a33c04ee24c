// What the calendar fakes share: a cpp-httplib server on a free port of 127.0.0.1 run on
// its own thread, and the recorded form of a request. Internal to this folder's fakes.
#pragma once

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "tools/calendar_fakes/seen_request.h"

namespace dravo::fakes {

struct LoopbackServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Call after the handlers are registered; returns once the server accepts.
  void start() {
    server.set_keep_alive_timeout(1);
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Header names lower-cased.
inline SeenRequest seen_request(const httplib::Request& req) {
  SeenRequest s{req.method, req.path, req.target, {}, req.body};
  for (const auto& [k, v] : req.headers) {
    std::string name = k;
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    s.headers.emplace(name, v);
  }
  return s;
}

}  // namespace dravo::fakes
