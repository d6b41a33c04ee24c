/*
 * Answers each GET or POST, whatever its path, by popping the front of a reply queue, or with a
 * reusable fallback reply once the queue is empty. The request is recorded before its reply is
 * chosen. Server handlers and the test's own calls meet at one mutex, which guards queue, fallback
 * and record.
 */
#include "tools/calendar_fakes/scripted_fake.h"

#include <deque>
#include <mutex>

#include "tools/calendar_fakes/loopback_server.h"

namespace dravo::fakes {

struct ScriptedFake::Impl {
  LoopbackServer http;
  mutable std::mutex mu;
  std::deque<Reply> queue;
  Reply fallback{200, {}, R"({"access_token":"fake-access","token_type":"Bearer","expires_in":3600})"};
  std::vector<SeenRequest> seen;

  void serve(const httplib::Request& req, httplib::Response& res) {
    // Chosen under the lock but written to the response after it, so a later set_default cannot
    // alter it.
    Reply r;
    {
      std::lock_guard lock(mu);
      seen.push_back(seen_request(req));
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
  i->http.server.Get(R"(.*)", handler);
  i->http.server.Post(R"(.*)", handler);
  i->http.start();
}

// Stops and joins the server thread before impl_ is freed, since the handlers hold a raw pointer
// to it.
ScriptedFake::~ScriptedFake() { impl_->http.stop(); }

std::string ScriptedFake::base() const { return impl_->http.base(); }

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
