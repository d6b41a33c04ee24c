#include "tools/calendar_fakes/scripted_fake.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace dravo::fakes {

struct ScriptedFake::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  std::deque<Reply> queue;
  Reply fallback{200, {}, R"({"access_token":"fake-access","token_type":"Bearer","expires_in":3600})"};
  std::vector<SeenRequest> seen;

  void serve(const httplib::Request& req, httplib::Response& res) {
    Reply r;
    {
      std::lock_guard lock(mu);
      SeenRequest s{req.method, req.path, req.target, {}, req.body};
      for (const auto& [k, v] : req.headers) {
        std::string name = k;
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        s.headers.emplace(name, v);
      }
      seen.push_back(std::move(s));
      if (!queue.empty()) {
        r = std::move(queue.front());
        queue.pop_front();
      } else {
        r = fallback;
      }
    }
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.headers.emplace(k, v);
    res.set_content(r.body, r.content_type);
  }
};

ScriptedFake::ScriptedFake() : impl_(std::make_unique<Impl>()) {
  auto* i = impl_.get();
  auto handler = [i](const httplib::Request& req, httplib::Response& res) { i->serve(req, res); };
  i->server.Get(R"(.*)", handler);
  i->server.Post(R"(.*)", handler);
  i->server.set_keep_alive_timeout(1);
  i->port = i->server.bind_to_any_port("127.0.0.1");
  i->thread = std::thread([i] { i->server.listen_after_bind(); });
  while (!i->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedFake::~ScriptedFake() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string ScriptedFake::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void ScriptedFake::push(Reply r) {
  std::lock_guard lock(impl_->mu);
  impl_->queue.push_back(std::move(r));
}

void ScriptedFake::set_default(Reply r) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(r);
}

std::vector<SeenRequest> ScriptedFake::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

}  // namespace dravo::fakes
