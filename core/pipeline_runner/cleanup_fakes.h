// Scripted stand-ins for the clean-up gateways: each call takes the next scripted
// answer (a reply or an error) and records what it was asked.
#pragma once

#include <deque>
#include <mutex>

#include "core/pipeline_runner/cleanup_services.h"

namespace dravo::pipeline_runner {

template <typename Error, typename Request>
class ScriptedCalls {
 public:
  void push(Result<CleanupReply, Error> answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
  }
  std::vector<std::pair<std::string, Request>> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 protected:
  Result<CleanupReply, Error> next(std::string text, Request request) {
    std::lock_guard lock(mu_);
    calls_.emplace_back(std::move(text), std::move(request));
    if (answers_.empty()) return Err(unscripted_);
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }
  Error unscripted_;

 private:
  mutable std::mutex mu_;
  std::deque<Result<CleanupReply, Error>> answers_;
  std::vector<std::pair<std::string, Request>> calls_;
};

class FakeLlmGateway : public LlmGateway, public ScriptedCalls<GatewayError, ProviderConfig> {
 public:
  FakeLlmGateway() { unscripted_ = {"the fake gateway has no answer scripted", "config"}; }
  rt::Task<Result<CleanupReply, GatewayError>> cleanup(std::string text, ProviderConfig provider) override {
    co_return next(std::move(text), std::move(provider));
  }
};

class FakeLocalRuntime : public LocalCleanupRuntime,
                         public ScriptedCalls<LocalRuntimeFailure, LocalCleanupRequest> {
 public:
  FakeLocalRuntime() { unscripted_ = LocalRuntimeFailure::RequestFailed; }
  rt::Task<Result<CleanupReply, LocalRuntimeFailure>> cleanup(std::string text,
                                                              LocalCleanupRequest request) override {
    co_return next(std::move(text), std::move(request));
  }
  LocalRuntimeStatus status() const override { return {model}; }
  std::optional<ModelPlacement> placement() const override { return served; }

  std::string model = "qwen-cleanup-q4";
  std::optional<ModelPlacement> served = [] {
    ModelPlacement p;
    p.model_id = "qwen-cleanup-q4";
    p.backend = "cpu";
    p.load_ms = 900;
    return p;
  }();
};

}  // namespace dravo::pipeline_runner
