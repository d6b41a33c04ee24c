#include "core/llm/chat_gateway.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/http/http.h"
#include "core/llm/own_server.h"

namespace dravo::llm {
namespace {

constexpr std::string_view kTarget = "dravo_core::llm::chat_gateway";

// ---- cache identity: secrets only as HMAC-SHA-256 under a per-process random key ----

const std::array<unsigned char, 32>& process_key() {
  static const std::array<unsigned char, 32> key = [] {
    std::array<unsigned char, 32> k{};
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) {
      // Without randomness, a fresh address in this process still keeps the key unguessable
      // from a dump alone; it is never written anywhere.
      auto seed = std::chrono::steady_clock::now().time_since_epoch().count();
      for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>((seed >> (i % 8)) ^ (i * 131));
    }
    return k;
  }();
  return key;
}

std::string mac(std::string_view secret) {
  unsigned char out[32];
  unsigned int len = 0;
  const auto& key = process_key();
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(secret.data()),
       secret.size(), out, &len);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}

std::string identity_of(const ProviderConfig& p, const std::optional<std::string>& key) {
  std::string source;
  if (auto* e = std::get_if<KeyFromEnv>(&p.key_source)) source = "env:" + e->name;
  else if (auto* s = std::get_if<KeyFromStore>(&p.key_source)) source = "store:" + std::to_string(int(s->provider));
  else if (auto* x = std::get_if<KeyEphemeral>(&p.key_source)) source = "ephemeral:" + mac(x->secret.text());
  else if (auto* u = std::get_if<KeyUnreadable>(&p.key_source)) source = "unreadable:" + std::to_string(int(u->provider));
  else source = "none";
  json::Writer w;
  w.begin_array().value(p.id).value(p.model).value(p.base_url).value(source);
  if (p.max_tokens) w.value(static_cast<uint64_t>(*p.max_tokens));
  else w.null();
  w.value(p.timeout_ms).value(p.provider_reasoning).value(p.openai_compatible);
  if (key) w.value(mac(*key));
  else w.null();
  w.end_array();
  return w.text();
}

// ---- the wire ----

uint32_t saturate_u32(int64_t v) {
  if (v < 0) return 0;
  if (v > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

int64_t count_of(const json::Value* usage, std::string_view key) {
  if (!usage) return -1;
  const json::Value* v = usage->find(key);
  if (!v) return -1;
  if (auto i = v->as_i64()) return *i;
  if (auto u = v->as_u64()) return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                      : static_cast<int64_t>(*u);
  return -1;
}

bool uses_completion_tokens(std::string_view model) {
  for (std::string_view prefix : {"gpt-5", "o1", "o3", "o4"})
    if (model.starts_with(prefix)) return true;
  return false;
}

std::string request_body(Protocol protocol, const std::string& model, const std::string& system,
                         const std::string& user, const ChatOptions& o) {
  json::Value body = json::Value::object();
  body.set("model", model);
  if (protocol == Protocol::OpenAiChat) {
    json::Value messages = json::Value::array();
    json::Value sys = json::Value::object();
    sys.set("role", "system");
    sys.set("content", system);
    json::Value usr = json::Value::object();
    usr.set("role", "user");
    usr.set("content", user);
    messages.push_back(std::move(sys));
    messages.push_back(std::move(usr));
    body.set("messages", std::move(messages));
    body.set("temperature", 0);
    if (o.reasoning_effort) body.set("reasoning_effort", *o.reasoning_effort);
    if (o.max_tokens)
      body.set(uses_completion_tokens(model) ? "max_completion_tokens" : "max_tokens", uint64_t(*o.max_tokens));
    if (o.format) {
      json::Value js = json::Value::object();
      js.set("name", "response");
      js.set("schema", o.format->schema);
      js.set("strict", true);
      json::Value rf = json::Value::object();
      rf.set("type", "json_schema");
      rf.set("json_schema", std::move(js));
      body.set("response_format", std::move(rf));
    }
  } else {
    body.set("system", system);
    json::Value messages = json::Value::array();
    json::Value usr = json::Value::object();
    usr.set("role", "user");
    usr.set("content", user);
    messages.push_back(std::move(usr));
    body.set("messages", std::move(messages));
    body.set("temperature", 0);
    // The protocol requires a limit; this one is far above any clean-up.
    body.set("max_tokens", uint64_t(o.max_tokens.value_or(4096)));
    if (o.format) {
      json::Value of = json::Value::object();
      of.set("type", "json_schema");
      of.set("schema", o.format->schema);
      body.set("output_format", std::move(of));
    }
  }
  for (const auto& [k, v] : o.extra) body.set(k, v);
  json::Writer w;
  w.value(body);
  return w.text();
}

Result<ChatAnswer, GatewayError> read_answer(Protocol protocol, const std::string& requested,
                                             const http::Response& r) {
  if (r.status >= 300 && r.status <= 399)
    return Err(GatewayError::transport(fmt::format("redirect not followed (HTTP {})", r.status)));
  if (r.status < 200 || r.status > 299) return Err(GatewayError::provider_http(r.status, r.body));
  const std::string type = r.content_type();
  if (!type.starts_with("application/json"))
    return Err(GatewayError::parse(
        fmt::format("expected JSON, got content-type `{}`; body: {}", type, truncate_body(r.body, 200))));
  auto parsed = json::parse(r.body);
  if (!parsed)
    return Err(GatewayError::parse(fmt::format("{}; body: {}", parsed.error().to_string(), truncate_body(r.body, 200))));
  const json::Value& v = *parsed;
  ChatAnswer a;
  a.model = requested;
  if (const json::Value* m = v.find("model"); m && m->as_string()) a.model = *m->as_string();
  if (protocol == Protocol::OpenAiChat) {
    const json::Value* choices = v.find("choices");
    if (!choices || !choices->as_array() || choices->as_array()->empty())
      return Err(GatewayError::parse("provider response had no choices"));
    const json::Value& first = choices->as_array()->front();
    if (const json::Value* f = first.find("finish_reason"); f && f->as_string() && *f->as_string() == "length")
      a.stopped_at_limit = true;
    if (const json::Value* msg = first.find("message")) {
      if (const json::Value* c = msg->find("content")) {
        if (c->as_string()) {
          a.text = *c->as_string();
        } else if (c->as_array()) {
          for (const json::Value& part : *c->as_array()) {
            const json::Value* t = part.find("text");
            const json::Value* ty = part.find("type");
            if (t && t->as_string() && (!ty || (ty->as_string() && *ty->as_string() == "text"))) {
              a.text = *t->as_string();
              break;
            }
          }
        }
      }
    }
    const json::Value* usage = v.find("usage");
    a.prompt_tokens = count_of(usage, "prompt_tokens");
    a.completion_tokens = count_of(usage, "completion_tokens");
  } else {
    if (const json::Value* s = v.find("stop_reason"); s && s->as_string() && *s->as_string() == "max_tokens")
      a.stopped_at_limit = true;
    if (const json::Value* content = v.find("content"); content && content->as_array()) {
      for (const json::Value& part : *content->as_array()) {
        const json::Value* ty = part.find("type");
        const json::Value* t = part.find("text");
        if (ty && ty->as_string() && *ty->as_string() == "text" && t && t->as_string()) {
          a.text = *t->as_string();
          break;
        }
      }
    }
    const json::Value* usage = v.find("usage");
    a.prompt_tokens = count_of(usage, "input_tokens");
    a.completion_tokens = count_of(usage, "output_tokens");
  }
  return a;
}

GatewayError from_http(const http::HttpError& e) {
  switch (e.kind) {
    case http::HttpError::Kind::Timeout: return GatewayError::timeout(0);
    case http::HttpError::Kind::BodyTooLarge: return GatewayError::parse("provider response exceeds 8 MiB");
    case http::HttpError::Kind::InvalidRequest: return GatewayError::config(e.message);
    default: return GatewayError::transport(e.message);
  }
}

bool strict_schema(const json::Value& s) {
  if (const json::Array* arr = s.as_array()) {
    for (const json::Value& item : *arr)
      if (!strict_schema(item)) return false;
    return true;
  }
  if (!s.is_object()) return true;
  const json::Value* type = s.find("type");
  const bool object_schema = (type && type->as_string() && *type->as_string() == "object") || s.find("properties");
  if (object_schema) {
    const json::Value* extra = s.find("additionalProperties");
    if (!extra || extra->as_bool() != std::optional<bool>(false)) return false;
  }
  for (std::string_view nested : {"properties", "$defs", "definitions"})
    if (const json::Value* map = s.find(nested); map && map->as_object())
      for (const json::Member& m : *map->as_object())
        if (!strict_schema(m.value)) return false;
  for (std::string_view nested : {"items", "anyOf", "oneOf", "allOf"})
    if (const json::Value* sub = s.find(nested); sub && !strict_schema(*sub)) return false;
  return true;
}

bool splits_header(std::string_view key) {
  for (char c : key)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

const std::shared_ptr<const http::Client>& shared_http() {
  static const std::shared_ptr<const http::Client> client = *http::Client::create();
  return client;
}

}  // namespace

Protocol protocol_for(const ProviderConfig& p) {
  if (p.openai_compatible) return Protocol::OpenAiChat;
  if (p.model.starts_with("claude")) return Protocol::AnthropicMessages;
  return Protocol::OpenAiChat;
}

Result<ResponseFormat, GatewayError> json_response_format(Protocol protocol, const json::Value& schema) {
  if (protocol != Protocol::OpenAiChat && protocol != Protocol::AnthropicMessages)
    return Err(GatewayError::config("structured-output schemas are not supported for this gateway adapter"));
  if (!strict_schema(schema))
    return Err(GatewayError::config(
        "the chat client would change the structured schema; object schemas must explicitly set "
        "additionalProperties: false"));
  return ResponseFormat{schema};
}

ChatOptions openai_compatible::chat_options(ChatOptions options, std::string_view model) {
  options.reasoning_effort.reset();
  options.extra.emplace_back("model", json::Value(std::string(model)));
  return options;
}

ChatClient::ChatClient(std::string url, Protocol protocol, std::string model, std::shared_ptr<const http::Client> http)
    : url_(std::move(url)), protocol_(protocol), model_(std::move(model)), http_(std::move(http)) {}

rt::Task<Result<ChatAnswer, GatewayError>> ChatClient::chat(std::string system, std::string user, ChatOptions options,
                                                            std::optional<std::string> key) const {
  http::Request req;
  req.method = "POST";
  req.url = url_;
  req.max_body = kMaxProviderBody;
  req.headers.push_back({"content-type", "application/json"});
  req.headers.push_back({"accept", "application/json"});
  if (protocol_ == Protocol::AnthropicMessages) {
    if (key) req.headers.push_back({"x-api-key", *key});
    req.headers.push_back({"anthropic-version", "2023-06-01"});
  } else if (key) {
    req.headers.push_back({"authorization", "Bearer " + *key});
  }
  req.body = request_body(protocol_, model_, system, user, options);
  auto sent = http_->send(std::move(req));
  auto response = co_await std::move(sent);
  if (!response) co_return Err(from_http(response.error()));
  co_return read_answer(protocol_, model_, *response);
}

Result<std::shared_ptr<const ChatClient>, GatewayError> ClientCache::get_or_build(
    const ProviderConfig& p, const std::optional<std::string>& key) {
  const std::string identity = identity_of(p, key);
  std::lock_guard lock(mu_);
  for (const Entry& e : entries_)
    if (e.identity == identity) return e.client;

  const Protocol protocol = protocol_for(p);
  std::string endpoint = p.base_url;
  if (!endpoint.ends_with("/")) endpoint += "/";
  std::string url;
  if (!key) url = join(p.base_url, "chat/completions");
  else url = endpoint + (protocol == Protocol::AnthropicMessages ? "messages" : "chat/completions");
  std::shared_ptr<const http::Client> client = shared_http();
  if (p.openai_compatible) {
    auto own = http::Client::create();
    if (!own) return Err(GatewayError::config(fmt::format("could not build the HTTP client: {}", own.error())));
    client = std::move(*own);
  }
  auto built = std::make_shared<const ChatClient>(std::move(url), protocol, p.model, std::move(client));
  ++builds_;
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back({identity, built});
  return std::shared_ptr<const ChatClient>(built);
}

size_t ClientCache::builds() const {
  std::lock_guard lock(mu_);
  return builds_;
}
size_t ClientCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

rt::Task<Completion> ChatGateway::cleanup(std::string text, CleanupRequest request) const {
  RenderedPrompt prompt = render(request.prompt_version, text, request.vocabulary, request.custom_prompt);
  auto called = call(std::move(prompt), std::move(request.provider),
                     Prices{request.price_in_per_million, request.price_out_per_million});
  co_return co_await std::move(called);
}

rt::Task<Completion> ChatGateway::complete(RenderedPrompt prompt, ProviderConfig provider, Prices prices) const {
  auto called = call(std::move(prompt), std::move(provider), prices);
  co_return co_await std::move(called);
}

rt::Task<Completion> ChatGateway::call(RenderedPrompt prompt, ProviderConfig p, Prices prices) const {
  if (is_blank(p.base_url)) co_return Err(GatewayError::config("provider.base_url must not be empty"));
  if (is_blank(p.model)) co_return Err(GatewayError::config("provider.model must not be empty"));
  const Protocol protocol = protocol_for(p);
  ChatOptions options;
  if (prompt.schema) {
    auto format = json_response_format(protocol, *prompt.schema);
    if (!format) co_return Err(format.error());
    options.format = std::move(*format);
  }
  auto resolving = resolve_key(p.key_source, keys_);
  auto key = co_await std::move(resolving);
  if (!key) co_return Err(key.error());
  if (*key && splits_header(**key))
    co_return Err(GatewayError::missing_api_key(
        fmt::format("the {} key contains a line break or control character", p.id)));
  if (!*key && protocol != Protocol::OpenAiChat)
    co_return Err(GatewayError::config("a provider without a key must use the OpenAI chat-completions protocol"));
  auto client = cache_->get_or_build(p, *key);
  if (!client) co_return Err(client.error());

  if (p.openai_compatible) options = openai_compatible::chat_options(std::move(options), p.model);
  else if (!p.provider_reasoning) options.reasoning_effort = "none";
  options.max_tokens = p.max_tokens;

  const auto start = std::chrono::steady_clock::now();
  // A zero budget is over before anything is sent.
  if (p.timeout_ms == 0) co_return Err(GatewayError::timeout(0));
  auto exchange = (*client)->chat(std::move(prompt.system), std::move(prompt.user), std::move(options), std::move(*key));
  auto raced = co_await rt::timeout(std::chrono::milliseconds(p.timeout_ms), std::move(exchange));
  if (!raced) co_return Err(GatewayError::timeout(p.timeout_ms));
  auto& answer = *raced;
  if (!answer) co_return Err(answer.error());

  const uint32_t tokens_in = saturate_u32(answer->prompt_tokens);
  const uint32_t tokens_out = saturate_u32(answer->completion_tokens);
  if (answer->stopped_at_limit) co_return Err(GatewayError::truncated(tokens_in, tokens_out));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const uint64_t latency =
      elapsed.count() < 0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  if (!answer->text) co_return Err(GatewayError::parse("provider response had no text content"));
  if (answer->model != p.model) {
    const bool own = p.id == "own_server";
    log::warn(kTarget, "provider served a different model than requested; stamping the served identity",
              {{"requested_model", own ? std::string("custom") : p.model},
               {"served_model", own ? std::string("custom") : answer->model},
               {"provider", p.id}});
  }
  LlmCompletion out;
  out.text = std::move(*answer->text);
  out.provider = p.id;
  out.model = std::move(answer->model);
  out.prompt_version = std::string(prompt.version);
  out.cost_usd = tokens_in / 1'000'000.0 * prices.first + tokens_out / 1'000'000.0 * prices.second;
  out.latency_ms = latency;
  out.tokens_in = tokens_in;
  out.tokens_out = tokens_out;
  co_return out;
}

}  // namespace dravo::llm
