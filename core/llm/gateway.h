// LlmGateway: the one interface through which the system asks a language model for
// text (dictation clean-up, meeting notes, the own-server check), and the records that
// cross it. The provider travels with every call as a ProviderConfig; its key is
// resolved per call from its KeySource and never kept.
//
// Gateways are shared and serve any number of concurrent calls; dropping an awaiting
// call abandons it (the request already sent is its only effect).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/base/runtime_task.h"
#include "core/config/key_store.h"
#include "core/llm/error.h"
#include "core/llm/prompt.h"

namespace dravo::llm {

// Shared, immutable key text that lives only in memory: copies share one buffer, and
// a configuration written out and read back carries an empty one.
class EphemeralSecret {
 public:
  EphemeralSecret() = default;
  explicit EphemeralSecret(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  explicit EphemeralSecret(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  const std::string& text() const;
  bool operator==(const EphemeralSecret& o) const { return text() == o.text(); }

 private:
  std::shared_ptr<const std::string> text_;
};

struct KeyFromEnv {
  std::string name;
  bool operator==(const KeyFromEnv&) const = default;
};
struct KeyFromStore {
  config::KeyProvider provider;
  bool operator==(const KeyFromStore&) const = default;
};
struct KeyEphemeral {
  EphemeralSecret secret;
  bool operator==(const KeyEphemeral&) const = default;
};
struct KeyUnreadable {
  config::KeyProvider provider;
  bool operator==(const KeyUnreadable&) const = default;
};
struct NoKey {
  bool operator==(const NoKey&) const = default;
};
using KeySource = std::variant<KeyFromEnv, KeyFromStore, KeyEphemeral, KeyUnreadable, NoKey>;

// The key of one call: the key text, none for a keyless provider, or why not. A
// keychain read runs on the blocking pool, never on a task-pool worker.
rt::Task<Result<std::optional<std::string>, GatewayError>> resolve_key(KeySource source,
                                                                       std::shared_ptr<config::KeyStore> store);

// The provider one call runs against.
struct ProviderConfig {
  std::string id;  // "openrouter", "openai", "anthropic", "own_server", "local"
  std::string model;
  std::string base_url;
  KeySource key_source = NoKey{};
  std::optional<uint32_t> max_tokens;
  uint64_t timeout_ms = 0;
  bool provider_reasoning = false;  // false: ask for no reasoning
  bool openai_compatible = false;   // a server of the user's own
  bool operator==(const ProviderConfig&) const = default;
};

struct CleanupRequest {
  ProviderConfig provider;
  std::vector<std::string> vocabulary;
  std::optional<std::string> custom_prompt;
  double price_in_per_million = 0;
  double price_out_per_million = 0;
  PromptVersion prompt_version = PromptVersion::CleanupV3;
};

struct LlmCompletion {
  std::string text;
  std::string provider;
  std::string model;  // the model the provider says it served
  std::string prompt_version;
  double cost_usd = 0;
  uint64_t latency_ms = 0;
  uint32_t tokens_in = 0;
  uint32_t tokens_out = 0;
  bool operator==(const LlmCompletion&) const = default;
};

using Prices = std::pair<double, double>;  // US dollars per million tokens in, out
using Completion = Result<LlmCompletion, GatewayError>;

inline constexpr std::string_view kCoherencePassNotImplemented =
    "coherence pass lands in Phase 2 (P2-2); LlmGateway trait seam only for now";

class LlmGateway {
 public:
  virtual ~LlmGateway() = default;
  // Renders the request's prompt version over the text and makes one call.
  virtual rt::Task<Completion> cleanup(std::string text, CleanupRequest request) const = 0;
  // Has no implementation: completes at once with NotImplemented.
  virtual rt::Task<Status<GatewayError>> coherence_pass() const;
  virtual rt::Task<Completion> complete(RenderedPrompt prompt, ProviderConfig provider, Prices prices) const = 0;
};

// Blank: nothing but Unicode white space.
bool is_blank(std::string_view text);

}  // namespace dravo::llm
