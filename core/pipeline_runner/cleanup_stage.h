// The clean-up stage: after normalisation a language model may tidy a dictation's
// text. `LlmCleanupStage` asks a remote provider (or the user's own server) with an
// optional fallback; `LocalCleanupStage` asks the local runtime and never falls back
// to a remote one. A run never fails: when clean-up cannot happen the input text comes
// back unchanged with the reason, and every provider call is kept as an attempt.
//
// Stages are immutable and may be shared and run again; keep the stage alive while a
// run is awaited. The clean-up budget travels in the provider configurations and the
// local request: the stage has no timer of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/runtime_task.h"
#include "core/pipeline_runner/cleanup_services.h"

namespace dravo::pipeline_runner {

struct CleanupInput {
  std::string text;  // the normalised text
  std::optional<std::string> trace_id;
};

struct CleanupAttempt {
  enum class Status : uint8_t { Succeeded, Failed, Skipped };
  std::string provider;  // "openai", "openrouter", "anthropic", "own_server" or "local"
  std::string model;     // the reply's model after a success, else the configured one
  Status status = Status::Failed;
  uint32_t tokens_in = 0, tokens_out = 0;  // succeeded only
  double cost_usd = 0.0;                   // succeeded only
  uint64_t latency_ms = 0;                 // succeeded only
  std::string prompt_version;              // succeeded only
  std::string error;                       // failed only
  bool operator==(const CleanupAttempt&) const = default;
};

struct CleanupOutcome {
  std::string text;  // cleaned, or the input unchanged
  std::vector<CleanupAttempt> attempts;
  std::optional<std::string> skipped;  // why the input came back unchanged
  std::optional<ModelPlacement> placement;
  std::optional<std::string> trace_id;
};

class CleanupStage {
 public:
  virtual ~CleanupStage() = default;
  virtual rt::Task<CleanupOutcome> run(CleanupInput input) const = 0;
  // Whether a run asks a model at all; false when it can only hand the text back
  // (clean-up off, no provider, the local model unavailable or still arriving).
  virtual bool cleans() const { return true; }
};

class LlmCleanupStage : public CleanupStage {
 public:
  LlmCleanupStage(std::optional<CleanupRequest> primary, std::optional<CleanupRequest> fallback, bool enabled,
                  std::shared_ptr<const LlmGateway> gateway)
      : primary_(std::move(primary)), fallback_(std::move(fallback)), enabled_(enabled), gateway_(std::move(gateway)) {}
  // Clean-up mode off.
  static LlmCleanupStage off() { return {std::nullopt, std::nullopt, false, nullptr}; }

  rt::Task<CleanupOutcome> run(CleanupInput input) const override;
  bool cleans() const override;

 private:
  struct Tried {
    CleanupAttempt attempt;
    std::optional<std::string> text;  // the cleaned text after a success
  };
  rt::Task<Tried> attempt(const std::string& text, const CleanupRequest& request) const;

  std::optional<CleanupRequest> primary_;
  std::optional<CleanupRequest> fallback_;
  bool enabled_;
  std::shared_ptr<const LlmGateway> gateway_;
};

class LocalCleanupStage : public CleanupStage {
 public:
  struct Ready {
    std::vector<std::string> protected_terms;
    std::optional<std::string> extra_instructions;
    std::shared_ptr<LocalCleanupRuntime> runtime;
    uint64_t budget_ms = 4000;
    uint8_t setting = 0;
  };
  struct ModelArriving {
    std::string model;
  };
  struct Unavailable {
    std::string model;
    LocalRuntimeFailure reason;
  };
  using State = std::variant<Ready, ModelArriving, Unavailable>;

  explicit LocalCleanupStage(State state) : state_(std::move(state)) {}
  rt::Task<CleanupOutcome> run(CleanupInput input) const override;
  bool cleans() const override;

 private:
  State state_;
};

// True when nothing but Unicode white space remains.
bool is_blank(std::string_view text);
// A reply as it may be pasted: control characters other than line feed and tab removed.
std::string pasteable_reply(std::string_view text);
// Whether a clean-up reply is out of all proportion to its input: longer than the
// request's token limit could produce, or many times the input's length.
bool out_of_proportion(std::string_view reply, std::string_view input, std::optional<uint32_t> max_tokens);

}  // namespace dravo::pipeline_runner
