// ChatGateway: the LlmGateway over the two published chat protocols (OpenAI chat
// completions and Anthropic messages). One call is one non-streaming exchange; what
// differs between cloud providers, the user's own server and the local server is
// carried by the call's ProviderConfig. Chat clients are cached per configuration and
// key (at most 8); the cache never holds a key, only an HMAC of it under a
// per-process random key, and each request gets its key from that call's resolution.
//
// Safe for concurrent calls; the cache has its own lock, never held across an exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/llm/gateway.h"

namespace dravo::http {
class Client;
}

namespace dravo::llm {

enum class Protocol : uint8_t { OpenAiChat, AnthropicMessages };
// OpenAI for the user's own server, Anthropic for model names beginning "claude",
// OpenAI otherwise.
Protocol protocol_for(const ProviderConfig& provider);

// A JSON-schema response format named "response".
struct ResponseFormat {
  json::Value schema;
};
// Refuses a schema the strict rewrite would change (an object schema without
// "additionalProperties": false).
Result<ResponseFormat, GatewayError> json_response_format(Protocol protocol, const json::Value& schema);

struct ChatOptions {
  std::optional<uint32_t> max_tokens;
  std::optional<std::string> reasoning_effort;  // sent as "reasoning_effort" (OpenAI protocol)
  std::optional<ResponseFormat> format;
  std::vector<std::pair<std::string, json::Value>> extra;  // merged over the request body
};

namespace openai_compatible {
// No reasoning effort is sent, and the body's "model" is the configured name.
ChatOptions chat_options(ChatOptions options, std::string_view model);
}  // namespace openai_compatible

// What the provider answered.
struct ChatAnswer {
  std::optional<std::string> text;                     // the first text part
  int64_t prompt_tokens = -1, completion_tokens = -1;  // -1: not reported
  bool stopped_at_limit = false;
  std::string model;  // as the provider reports it (the requested one when it does not)
};

// One provider's endpoint, protocol and model. Holds no key.
class ChatClient {
 public:
  ChatClient(std::string url, Protocol protocol, std::string model, std::shared_ptr<const http::Client> http);
  // With a deadline, the HTTP request itself carries what is left of it (libcurl's timer
  // on the exchange's own thread) and fails with Timeout (ms 0) when it passes; nothing
  // is sent once it has passed.
  rt::Task<Result<ChatAnswer, GatewayError>> chat(
      std::string system, std::string user, ChatOptions options, std::optional<std::string> key,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;
  const std::string& url() const { return url_; }

 private:
  std::string url_;
  Protocol protocol_;
  std::string model_;
  std::shared_ptr<const http::Client> http_;
};

class ClientCache {
 public:
  static constexpr size_t kCapacity = 8;
  Result<std::shared_ptr<const ChatClient>, GatewayError> get_or_build(const ProviderConfig& provider,
                                                                       const std::optional<std::string>& key);
  size_t builds() const;  // clients built so far
  size_t size() const;

 private:
  struct Entry {
    std::string identity;  // the eight fields and the key, secrets as HMACs
    std::shared_ptr<const ChatClient> client;
  };
  mutable std::mutex mu_;
  std::deque<Entry> entries_;
  size_t builds_ = 0;
};

// The largest provider answer read.
inline constexpr size_t kMaxProviderBody = 8 * 1024 * 1024;

class ChatGateway final : public LlmGateway {
 public:
  explicit ChatGateway(std::shared_ptr<config::KeyStore> keys = nullptr) : keys_(std::move(keys)) {}
  static std::shared_ptr<ChatGateway> with_keystore(std::shared_ptr<config::KeyStore> keys) {
    return std::make_shared<ChatGateway>(std::move(keys));
  }

  rt::Task<Completion> cleanup(std::string text, CleanupRequest request) const override;
  rt::Task<Completion> complete(RenderedPrompt prompt, ProviderConfig provider, Prices prices) const override;

  const ClientCache& cache() const { return *cache_; }

 private:
  rt::Task<Completion> call(RenderedPrompt prompt, ProviderConfig provider, Prices prices) const;

  std::shared_ptr<config::KeyStore> keys_;
  std::shared_ptr<ClientCache> cache_ = std::make_shared<ClientCache>();
};

}  // namespace dravo::llm
