/*
 * Runs an HTTP server on a background thread and answers chat POSTs in one of two JSON shapes,
 * with failures chosen by the test. A chat request is recorded first, then takes the next queued
 * behaviour or the standing one, which picks either an early canned response or the normal answer.
 * GET requests are recorded too, but they look up the route table and leave the behaviour queue
 * alone. Test threads and server threads share this state through one mutex, so setters take
 * effect on requests handled after them.
 */
#include "tools/llm_fakes/llm_fake.h"

#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/ascii.h"
#include "core/base/json.h"

namespace dravo::fakes {

struct LlmFake::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards every member below it. The port needs no lock because it is set before the listening
  // thread starts and does not change afterwards.
  mutable std::mutex mu;
  std::deque<Behaviour> queued;
  Behaviour always = Behaviour::Normal;
  std::string reply = "Cleaned by the fake.";
  int64_t tokens_in = 1000, tokens_out = 500;
  std::map<std::string, std::pair<int, std::string>> gets;
  std::vector<Recorded> recorded;
  std::set<std::pair<std::string, int>> conns;

  // First in, first out: after push(RateLimited) and push(Redirect), the third chat request gets
  // `always`, which stays in force until it is set again.
  Behaviour next() {
    std::lock_guard lock(mu);
    if (queued.empty()) return always;
    Behaviour b = queued.front();
    queued.pop_front();
    return b;
  }

  // The entry is built before the lock is taken, and the lock is released on return. The GET
  // handler relies on that: it locks the same non-recursive mutex right after this call. When a
  // header is repeated, the last value visited is kept.
  void record(const httplib::Request& req) {
    Recorded r{req.method, req.path, {}, req.body, req.remote_port};
    for (const auto& [k, v] : req.headers) {
      std::string name = ascii::lower(k);
      r.headers[name] = v;
    }
    std::lock_guard lock(mu);
    recorded.push_back(std::move(r));
    conns.insert({req.remote_addr, req.remote_port});
  }

  void chat(const httplib::Request& req, httplib::Response& res, bool anthropic) {
    record(req);
    const Behaviour b = next();
    // Stays "unknown" when the body is not JSON or has no string "model"; such a request is still
    // answered.
    std::string model = "unknown";
    if (auto body = json::parse(req.body))
      if (const json::Value* m = body->find("model"); m && m->as_string()) model = *m->as_string();
    std::string text;
    int64_t in, out;
    {
      // Copies the settings under the lock, so one answer never mixes two set_usage calls, and the
      // response is built without blocking the setters.
      std::lock_guard lock(mu);
      text = reply;
      in = tokens_in;
      out = tokens_out;
    }
    switch (b) {
      case Behaviour::Unauthorized:
        res.status = 401;
        res.set_content(R"({"error":{"message":"bad key"}})", "application/json");
        return;
      case Behaviour::RateLimited:
        res.status = 429;
        res.set_content(R"({"error":{"message":"slow down"}})", "application/json");
        return;
      case Behaviour::UnavailableLong: {
        std::string body;
        // Each "é" is two bytes in UTF-8, so the body is 4,000 bytes but 2,000 characters, which
        // shows whether a client cuts text inside a character.
        for (int i = 0; i < 2000; ++i) body += "\xC3\xA9";
        res.status = 503;
        res.set_content(body, "text/plain");
        return;
      }
      case Behaviour::Redirect:
        res.status = 302;
        // A client that follows this with a GET reaches the catch-all route, so the visit appears
        // in requests(); it gets 404 unless the test routed "/elsewhere".
        res.set_header("Location", "http://127.0.0.1:" + std::to_string(port) + "/elsewhere");
        res.set_content("moved", "text/plain");
        return;
      case Behaviour::Html: res.set_content("<html><body>hello</body></html>", "text/html"); return;
      case Behaviour::EventStream:
        res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
          const std::string chunk = "data: {\"choices\":[]}\n\n";
          sink.write(chunk.data(), chunk.size());
          sink.done();
          return true;
        });
        return;
      case Behaviour::Trickle:
        res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
          // Offsets 0 to 400 each send one space after a 50 ms sleep: 401 bytes in about 20
          // seconds. The body is only white space, so it never becomes a JSON value, even when
          // read to its end.
          if (offset > 400) {
            sink.done();
            return true;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return sink.write(" ", 1);
        });
        return;
      case Behaviour::CutShort:
        res.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
          // The first call, at offset 0, sends 17 of the promised 1000 bytes; the next call
          // arrives with offset 17 and fails.
          if (offset > 0) return false;  // closes the connection short of the length
          sink.write("{\"choices\":[{\"mes", 17);
          return true;
        });
        return;
      case Behaviour::ModelMissing:
        res.status = 404;
        res.set_content(R"({"error":{"message":"The model `)" + model + R"(` does not exist"}})", "application/json");
        return;
      case Behaviour::Huge:
        res.set_content("{\"pad\":\"" + std::string(9 * 1024 * 1024, 'x') + "\"}", "application/json");
        return;
      case Behaviour::NotFound:
        res.status = 404;
        res.set_content("page not found", "text/plain");
        return;
      // Normal, NoUsage, DatedModel, Length and Blank go on to build a 200 answer, adjusted below.
      default: break;
    }
    if (b == Behaviour::Blank) text = "  \n ";
    if (b == Behaviour::DatedModel) model += "-2026-01-15";
    const bool length = b == Behaviour::Length;
    // These counts replace whatever set_usage gave, for this answer only.
    if (length) {
      in = 1200;
      out = 512;
    }
    json::Writer w;
    w.begin_object();
    if (anthropic) {
      w.key("id").value("msg_fake").key("type").value("message").key("role").value("assistant");
      w.key("model").value(model);
      w.key("content").begin_array().begin_object().key("type").value("text").key("text").value(text);
      w.end_object().end_array();
      w.key("stop_reason").value(length ? "max_tokens" : "end_turn");
      if (b != Behaviour::NoUsage)
        w.key("usage").begin_object().key("input_tokens").value(in).key("output_tokens").value(out).end_object();
    } else {
      w.key("id").value("chatcmpl-fake").key("object").value("chat.completion").key("model").value(model);
      w.key("choices").begin_array().begin_object().key("index").value(0);
      w.key("message").begin_object().key("role").value("assistant").key("content").value(text).end_object();
      w.key("finish_reason").value(length ? "length" : "stop").end_object().end_array();
      if (b != Behaviour::NoUsage)
        w.key("usage").begin_object().key("prompt_tokens").value(in).key("completion_tokens").value(out).end_object();
    }
    w.end_object();
    res.set_content(w.text(), "application/json");
  }

  void start(int wanted) {
    // The patterns must match the whole path, so any prefix such as "/v1" is accepted. A POST that
    // matches neither pattern reaches no handler here and is not recorded.
    server.Post(R"(.*/chat/completions)", [this](const auto& req, auto& res) { chat(req, res, false); });
    server.Post(R"(.*/messages)", [this](const auto& req, auto& res) { chat(req, res, true); });
    server.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::lock_guard lock(mu);
      auto it = gets.find(req.path);
      if (it == gets.end()) {
        res.status = 404;
        res.set_content("page not found", "text/plain");
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    });
    // Lets one connection carry many requests, so that connections() reflects the client's reuse
    // rather than an early close by the server.
    server.set_keep_alive_max_count(1000);
    server.set_tcp_nodelay(true);
    server.set_keep_alive_timeout(1);  // stop() waits this long for an idle kept connection
    if (wanted > 0) {
      server.bind_to_port("127.0.0.1", wanted);
      port = wanted;
    } else {
      port = server.bind_to_any_port("127.0.0.1");
    }
    // Binding came first, so the port is already known here. The wait that follows keeps the
    // constructor from returning before the server runs.
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

LlmFake::LlmFake() : impl_(std::make_unique<Impl>()) { impl_->start(0); }
LlmFake::LlmFake(int port) : impl_(std::make_unique<Impl>()) { impl_->start(port); }

// The thread must be joined before Impl goes away, because the handlers use its members and
// destroying a joinable std::thread ends the program.
LlmFake::~LlmFake() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int LlmFake::port() const { return impl_->port; }
std::string LlmFake::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void LlmFake::push(Behaviour b) {
  std::lock_guard lock(impl_->mu);
  impl_->queued.push_back(b);
}
void LlmFake::set_always(Behaviour b) {
  std::lock_guard lock(impl_->mu);
  impl_->always = b;
}
void LlmFake::set_reply(std::string text) {
  std::lock_guard lock(impl_->mu);
  impl_->reply = std::move(text);
}
void LlmFake::set_usage(int64_t in, int64_t out) {
  std::lock_guard lock(impl_->mu);
  impl_->tokens_in = in;
  impl_->tokens_out = out;
}
// A second call with the same path replaces the earlier status and body.
void LlmFake::route_get(std::string path, int status, std::string body) {
  std::lock_guard lock(impl_->mu);
  impl_->gets[std::move(path)] = {status, std::move(body)};
}
// Returns a copy, so the caller can walk it while the server goes on recording.
std::vector<Recorded> LlmFake::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}
size_t LlmFake::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->conns.size();
}
// Forgets only the history: queued behaviours, the reply, usage and routes stay. A connection
// still open is counted again at its next request.
void LlmFake::clear() {
  std::lock_guard lock(impl_->mu);
  impl_->recorded.clear();
  impl_->conns.clear();
}

}  // namespace dravo::fakes
