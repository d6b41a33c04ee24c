// Peers of the notes tests: a loopback chat-completions provider whose answers a test
// scripts per request (and which, unscripted, answers each notes schema with a valid
// empty record), and a local model server that is the real llama-server with the tiny
// model, started on demand through the local runtime's own launch code.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.h"
#include "core/llm/local_runtime/ready.h"
#include "core/llm/local_runtime/real_server_support.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting::notes::testing {

// What a scripted request answers.
struct Reply {
  int status = 200;
  std::string content;          // the message text
  std::string finish = "stop";  // "length": cut off at the cap
  std::string body;             // when set, the whole response body
};

// Which notes record a request's schema asks for: "chunk", "summary", "actions" or "".
inline std::string schema_kind(const json::Value& request) {
  const json::Value* rf = request.find("response_format");
  const json::Value* js = rf ? rf->find("json_schema") : nullptr;
  const json::Value* s = js ? js->find("schema") : nullptr;
  const json::Value* props = s ? s->find("properties") : nullptr;
  if (!props) return "";
  if (props->find("key_points")) return "chunk";
  if (props->find("tldr")) return "summary";
  if (props->find("items")) return "actions";
  return "";
}

inline std::string empty_answer(const std::string& kind) {
  if (kind == "chunk") return R"({"key_points":["A point."],"decisions":[]})";
  if (kind == "summary") return R"({"title":"Planning","tldr":"Settled.","details":"They met."})";
  return R"({"items":[]})";
}

class ScriptedProvider {
 public:
  using Script = std::function<Reply(const json::Value& request, const std::string& kind, size_t index)>;

  ScriptedProvider() {
    server_.Post(R"(.*/chat/completions)", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = json::parse(req.body);
      size_t index;
      Script script;
      {
        std::lock_guard lock(mu_);
        index = requests_.size();
        requests_.push_back(req.body);
        script = script_;
      }
      const json::Value request = body ? *body : json::Value::object();
      const std::string kind = schema_kind(request);
      Reply r = script ? script(request, kind, index) : Reply{200, empty_answer(kind), "stop", ""};
      res.status = r.status;
      if (!r.body.empty()) {
        res.set_content(r.body, "application/json");
        return;
      }
      json::Value msg = json::Value::object();
      msg.set("role", "assistant");
      msg.set("content", r.content);
      json::Value choice = json::Value::object();
      choice.set("index", 0);
      choice.set("message", std::move(msg));
      choice.set("finish_reason", r.finish);
      json::Value choices = json::Value::array();
      choices.push_back(std::move(choice));
      json::Value usage = json::Value::object();
      usage.set("prompt_tokens", 100);
      usage.set("completion_tokens", 20);
      json::Value out = json::Value::object();
      const json::Value* model = request.find("model");
      out.set("model", model && model->is_string() ? *model : json::Value("served-model"));
      out.set("choices", std::move(choices));
      out.set("usage", std::move(usage));
      res.set_content(json::to_string(out), "application/json");
    });
    server_.set_keep_alive_max_count(1);  // no idle connection holds up the stop
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be lost, leaving the loop running forever.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ScriptedProvider() {
    server_.stop();
    thread_.join();
  }
  void script(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
  }
  void clear() {
    std::lock_guard lock(mu_);
    requests_.clear();
  }
  std::vector<json::Value> requests() const {
    std::lock_guard lock(mu_);
    std::vector<json::Value> out;
    for (const auto& b : requests_) out.push_back(json::parse(b).value_or(json::Value()));
    return out;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(schema_kind(r));
    return out;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  Script script_;
};

// The user text of a recorded chat request.
inline std::string user_text(const json::Value& request) {
  const auto* messages = request.find("messages");
  if (!messages || !messages->as_array()) return {};
  for (const auto& m : *messages->as_array())
    if (const auto* role = m.find("role"); role && role->as_string() && *role->as_string() == "user")
      return *m.find("content")->as_string();
  return {};
}

// The real llama-server with the tiny model as the local model server: started at the
// first readiness call and again after a shutdown, as the supervisor would.
class TinyServer final : public llm::ProfileReady, public llm::NotesSidecar {
 public:
  static constexpr const char* kAlias = "tiny";
  static constexpr const char* kKey = "sk-notes-local";

  rt::Task<llm::LocalResult<llm::ReadyEndpoint>> ensure_profile(llm::LaunchPlan, uint8_t profile,
                                                                std::chrono::nanoseconds) override {
    std::lock_guard lock(mu_);
    ++ensures_;
    profiles_.push_back(profile);
    if (!server_) {
      server_ = std::make_unique<llm::testing::RealServer>(kAlias, kKey);
      ++starts_;
      if (!server_->failure.empty()) {
        std::string why = server_->failure;
        server_.reset();
        co_return Err(llm::LocalRuntimeError::of(llm::LocalRuntimeFailure::SpawnFailed, why));
      }
    }
    llm::ReadyEndpoint e;
    e.base_url = server_->base() + "/v1";
    e.model = kAlias;
    e.api_key = llm::EphemeralSecret(kKey);
    e.pid = server_->sidecar->pid;
    e.port = server_->port;
    e.placement.model_id = kAlias;
    last_pid_ = e.pid;
    co_return e;
  }
  void shutdown() override {
    std::lock_guard lock(mu_);
    ++shutdowns_;
    server_.reset();
  }
  std::optional<uint32_t> serving_pid() const override {
    std::lock_guard lock(mu_);
    if (!server_) return std::nullopt;
    return server_->sidecar->pid;
  }
  std::optional<asr::ModelPlacement> placement() const override {
    std::lock_guard lock(mu_);
    if (!server_) return std::nullopt;
    asr::ModelPlacement p;
    p.model_id = kAlias;
    return p;
  }
  int ensures() const {
    std::lock_guard lock(mu_);
    return ensures_;
  }
  int starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }
  int shutdowns() const {
    std::lock_guard lock(mu_);
    return shutdowns_;
  }
  std::optional<std::string> base() const {
    std::lock_guard lock(mu_);
    if (!server_) return std::nullopt;
    return server_->base();
  }
  uint32_t last_pid() const {
    std::lock_guard lock(mu_);
    return last_pid_;
  }
  // A launch plan whose context matches the server's (profile 0: 4096 tokens).
  static llm::LaunchPlan plan() {
    llm::LocalModelSpec spec;
    spec.id = kAlias;
    llm::LaunchPlan p =
        llm::LaunchPlan::for_spec(spec, DRAVO_LLAMA_SERVER, DRAVO_TINY_GGUF, llm::ComputeBackend::Cpu, 0);
    p.ctx_override = 4096;
    p.threads = llm::testing::kTestServerThreads;
    return p;
  }

 private:
  mutable std::mutex mu_;
  std::unique_ptr<llm::testing::RealServer> server_;
  int ensures_ = 0, starts_ = 0, shutdowns_ = 0;
  uint32_t last_pid_ = 0;
  std::vector<uint8_t> profiles_;
};

inline bool process_gone(uint32_t pid) {
  return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

// Utterances of one meeting: each (speaker, text), speaker "mic" or "sys-N", one
// second apart on the timeline.
inline std::vector<Utterance> lines_of(const std::string& meeting,
                                       const std::vector<std::pair<std::string, std::string>>& said) {
  std::vector<Utterance> out;
  uint64_t seq = 1;
  for (const auto& [speaker, text] : said) {
    const SpoolTrack track = speaker == "mic" ? SpoolTrack::Microphone : SpoolTrack::System;
    const uint64_t start = seq * 16000;
    out.push_back(meeting::testing::utterance(meeting, seq, track, {start, start + 8000}, text,
                                              Attribution::attributed(speaker)));
    ++seq;
  }
  return out;
}

}  // namespace dravo::meeting::notes::testing
