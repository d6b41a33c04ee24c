// Scripted stand-ins for the clean-up gateways: each call takes the next scripted
// answer (a reply or an error) and records what it was asked.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "core/pipeline_runner/cleanup_services.h"

namespace dravo::pipeline_runner {

// Each derived fake passes its calls through `next`, which serves answers in the order they were
// pushed, oldest first. One mutex guards both queues, so a test thread can script or read while a
// worker thread is calling.
template <typename Error, typename Request, typename Reply = CleanupReply>
class ScriptedCalls {
 public:
  void push(Result<Reply, Error> answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
  }
  // Returns a copy made under the lock, so later calls do not change what the test is looking at.
  std::vector<std::pair<std::string, Request>> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 protected:
  // The call is recorded before the answers are checked, so an unscripted call still shows up in
  // `calls()`. It is const, with mutable queues, because the gateway's `cleanup` is const.
  Result<Reply, Error> next(std::string text, Request request) const {
    std::lock_guard lock(mu_);
    calls_.emplace_back(std::move(text), std::move(request));
    if (answers_.empty()) return Err(*unscripted_);
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }
  // The derived constructor must set this: `next` dereferences it without a check once the answers
  // run out.
  std::optional<Error> unscripted_;

 private:
  mutable std::mutex mu_;
  mutable std::deque<Result<Reply, Error>> answers_;
  mutable std::vector<std::pair<std::string, Request>> calls_;
};

class FakeLlmGateway : public LlmGateway, public ScriptedCalls<GatewayError, CleanupRequest, LlmCompletion> {
 public:
  FakeLlmGateway() : ScriptedCalls() { unscripted_ = GatewayError::config("the fake gateway has no answer scripted"); }
  rt::Task<llm::Completion> cleanup(std::string text, CleanupRequest request) const override {
    co_return next(std::move(text), std::move(request));
  }
  // Answers with an error without recording the call or using up a scripted answer.
  rt::Task<llm::Completion> complete(llm::RenderedPrompt, llm::ProviderConfig, llm::Prices) const override {
    co_return Err(GatewayError::not_implemented("the fake gateway only cleans up"));
  }
};

class FakeLocalRuntime : public LocalCleanupRuntime, public ScriptedCalls<LocalRuntimeFailure, LocalCleanupRequest> {
 public:
  FakeLocalRuntime() { unscripted_ = LocalRuntimeFailure::RequestFailed; }
  rt::Task<Result<CleanupReply, LocalRuntimeFailure>> cleanup(std::string text, LocalCleanupRequest request) override {
    co_return next(std::move(text), std::move(request));
  }
  LocalRuntimeStatus status() const override { return {model}; }
  std::optional<ModelPlacement> placement() const override { return served; }

  std::string model = "qwen-cleanup-q4";
  // Built by a lambda called on the spot, which sets the fields by name and leaves the others at
  // their defaults.
  std::optional<ModelPlacement> served = [] {
    ModelPlacement p;
    p.model_id = "qwen-cleanup-q4";
    p.backend = "cpu";
    p.load_ms = 900;
    return p;
  }();
};

}  // namespace dravo::pipeline_runner
