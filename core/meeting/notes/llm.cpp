/*
 * Turns a rendered meeting prompt into a typed answer or one NotesFailure, and counts a prompt's
 * tokens. A typed call renders the prompt, derives a time budget from its size, builds the gateway
 * configuration for its route, sends the request and decodes the reply; a reply that fails to
 * decode is asked for once more with a correction. The local route first waits for the server in
 * ready(), where the cancel flag is read. Token counting posts to the local server's own
 * endpoints, or on the remote route computes an estimate without any request. Token and correction
 * counters are shared by all calls on one client.
 */
#include "core/meeting/notes/llm.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/base/ascii.h"
#include "core/base/saturating.h"
#include "core/base/unicode.h"
#include "core/http/http.h"
#include "core/llm/chat_gateway.h"
#include "core/llm/prompt.h"

namespace dravo::meeting::notes {
namespace {

constexpr uint8_t kNotesProfile = 2;
// post_local spends this twice: once as the wait for readiness, then again as the timeout of the
// HTTP request itself.
constexpr auto kLocalRequestWait = std::chrono::milliseconds(480'000);

// Bytes of `s` as a JSON string, quotes included, as the JSON writer escapes it.
constexpr std::array<uint8_t, 256> kEscapeExtra = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;
  // Must follow the loop above: \b, \f, \n, \r and \t have two-byte escapes, so their 5 is
  // replaced by 1. Bytes from 0x80 up stay at 0, as UTF-8 is written unchanged.
  for (unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) t[c] = 1;
  return t;
}();

uint64_t escaped_length(std::string_view s) {
  uint64_t extra = 0;
  for (unsigned char c : s) extra += kEscapeExtra[c];
  return s.size() + 2 + extra;
}

// Adds up the length without building the text. Containers cost two brackets plus one comma fewer
// than they have elements: [1,true] is 2 + 1 + 1 + 4 = 8. The empty() tests keep the unsigned
// size() - 1 from wrapping. An object member adds its quoted key and a colon, so {"a":1} is 2 + 3
// + 1 + 1 = 7.
uint64_t compact_length(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Null: return 4;
    case json::Value::Kind::Bool: return *v.as_bool() ? 4 : 5;
    case json::Value::Kind::UInt: return std::to_string(*v.as_u64()).size();
    case json::Value::Kind::Int: return std::to_string(*v.as_i64()).size();
    case json::Value::Kind::Float:
      return v.is_f32() ? json::format_f32(float(*v.as_f64())).size() : json::format_f64(*v.as_f64()).size();
    case json::Value::Kind::String: return escaped_length(*v.as_string());
    case json::Value::Kind::Array: {
      const auto& a = *v.as_array();
      uint64_t n = 2 + (a.empty() ? 0 : a.size() - 1);
      for (const auto& e : a) n += compact_length(e);
      return n;
    }
    case json::Value::Kind::Object: {
      const auto& o = *v.as_object();
      uint64_t n = 2 + (o.empty() ? 0 : o.size() - 1);
      for (const auto& m : o) n += escaped_length(m.key) + 1 + compact_length(m.value);
      return n;
    }
  }
  return 0;
}

// The code is kept as a view in the failure, so reason_code has to return text that outlives it.
NotesFailure from_local(const llm::LocalRuntimeError& e) {
  const std::string_view code = llm::reason_code(e.reason);
  return NotesFailure::runtime(fmt::format("{}: {}", code, e.detail), code);
}

// The kind chosen here decides whether call() asks again: a Parse error becomes SchemaInvalid and
// gets a correction, while the Runtime failures end the call. Truncated errors are taken out by
// call() before they get here.
NotesFailure from_gateway(const llm::GatewayError& e) {
  using K = llm::GatewayError::Kind;
  if (e.kind() == K::Parse) return NotesFailure::schema_invalid(e.text());
  if (e.kind() == K::ProviderHttp && refuses_context(e.status(), e.text()))
    return NotesFailure::runtime(e.to_string(), "context_exceeded");
  return NotesFailure::runtime(e.to_string(), "request_failed");
}

// Any decoding error becomes SchemaInvalid, whose detail later goes into the correction. Only the
// transcript wrapper and outer white space are removed; a code fence around the JSON still fails.
template <typename T>
NotesResultOf<T> read_reply(std::string_view text, MeetingPromptVersion version) {
  // A reply inside the clean-up requests' <transcript> wrapper is read as what it wraps.
  const std::string unwrapped = llm::unwrap_transcript_tags(std::string(text));
  auto value = json::from_str<T>(unicode::trim_white_space(unwrapped));
  if (!value)
    return Err(NotesFailure::schema_invalid(
        fmt::format("the answer is not JSON for {}: {}", llm::name(version), value.error().to_string())));
  return std::move(*value);
}

}  // namespace

NotesFailure NotesFailure::cancelled() {
  return runtime("the notes pass was cancelled: a capture started", "cancelled");
}

NotesFailure NotesFailure::budget_exhausted(uint64_t minutes) {
  return runtime(fmt::format("the notes pass used its whole {} minute budget", minutes), "budget_exhausted");
}

// code_ is filled only for Runtime failures; the other two kinds carry an empty one and are named
// here.
std::string_view NotesFailure::code() const {
  switch (kind_) {
    case Kind::Runtime: return code_;
    case Kind::SchemaInvalid: return "schema_invalid";
    case Kind::Truncated: return "truncated";
  }
  return code_;
}

std::string NotesFailure::describe(bool content_free) const {
  if (content_free) return std::string(code());
  switch (kind_) {
    case Kind::Runtime: return fmt::format("the meeting notes runtime would not serve: {}", text_);
    case Kind::SchemaInvalid: return fmt::format("the meeting model's answer did not fit the schema: {}", text_);
    case Kind::Truncated: return "the meeting model's answer stopped at its reply cap";
  }
  return {};
}

// 400 bytes are 100 units, so 2,100 ms are added to 480,000. The upper limit is reached at 80,000
// bytes: 20,000 units × 21 = 420,000. The division test comes before the multiplication because
// the product could wrap to a small number and give a huge prompt a short budget.
uint64_t time_budget_ms(uint64_t bytes) {
  const uint64_t units = bytes / 4;
  const uint64_t extra = units > UINT64_MAX / 21 ? UINT64_MAX : units * 21;
  return std::min<uint64_t>(saturating_add(480'000u, extra), 900'000);
}

// The status is tested first, so a 500 with a matching phrase is still an ordinary failure. The
// body is lowercased before the search, which means a phrase added to the list must be in lower
// case.
bool refuses_context(uint16_t status, std::string_view body) {
  if (status != 400 && status != 413 && status != 422) return false;
  const std::string lower = ascii::lower(body);
  static constexpr std::array<std::string_view, 7> kPhrases = {
      "exceed_context_size_error", "exceeds the available context size", "context_length_exceeded",
      "maximum context length",    "exceeds the context length",         "context window",
      "prompt is too long"};
  return std::any_of(kPhrases.begin(), kPhrases.end(),
                     [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

RenderedMeetingPrompt with_correction(const RenderedMeetingPrompt& prompt, std::string_view detail) {
  RenderedMeetingPrompt out = prompt;
  out.user += "\n\nThe previous reply was not valid JSON for the schema: ";
  size_t kept = 0;
  // Skipped bytes do not count towards the 200. Dropping every byte from 0x80 up removes
  // multi-byte characters whole, so the cut cannot split one, and without line breaks or angle
  // brackets the detail stays on one line and forms no tag.
  for (unsigned char c : detail) {
    if (kept == 200) break;
    if (c >= 0x80 || c == '\n' || c == '\r' || c == '<' || c == '>') continue;
    out.user += static_cast<char>(c);
    ++kept;
  }
  out.user += ". Reply again.";
  return out;
}

uint32_t estimate_request_tokens(const RenderedMeetingPrompt& p) {
  // {"messages":[{"role":"system","content":S},{"role":"user","content":U}],"response_format":X}
  static constexpr std::string_view kFrame =
      R"({"messages":[{"role":"system","content":},{"role":"user","content":}],"response_format":})";
  uint64_t len = kFrame.size();
  len = saturating_add(len, escaped_length(p.system));
  len = saturating_add(len, escaped_length(p.user));
  // Without a schema the field is written as null, four bytes.
  len = saturating_add(len, p.schema ? compact_length(*p.schema) : 4);
  // Rounds up without computing len + 1, which would wrap at the saturated maximum. Two empty
  // texts and no schema give 89 + 2 + 2 + 4 = 97 bytes, so 49 tokens.
  const uint64_t tokens = len / 2 + len % 2;
  return static_cast<uint32_t>(std::min<uint64_t>(tokens, UINT32_MAX));
}

// The base URL goes in as the runtime reports it, while post_local cuts a final /v1 for its own
// requests.
llm::ProviderConfig provider_config(const llm::ReadyEndpoint& runtime, uint64_t timeout_ms,
                                    std::optional<uint32_t> reply_cap) {
  llm::ProviderConfig c;
  c.id = "local";
  c.model = runtime.model;
  c.base_url = runtime.base_url;
  c.key_source = llm::KeyEphemeral{runtime.api_key};
  c.max_tokens = reply_cap;
  c.timeout_ms = timeout_ms;
  c.provider_reasoning = true;
  c.openai_compatible = false;
  return c;
}

std::unique_ptr<MeetingLlm> MeetingLlm::make(std::shared_ptr<const llm::LlmGateway> gateway,
                                             std::shared_ptr<llm::ProfileReady> profile, llm::LaunchPlan plan,
                                             std::string model_id) {
  // A client that cannot be created does not fail construction. The typed calls go through the
  // gateway and still work; post_local reports the null client as request_failed.
  auto client = http::Client::create();
  LocalRoute route{std::move(plan), std::move(profile), client ? std::move(*client) : nullptr};
  return std::unique_ptr<MeetingLlm>(new MeetingLlm(std::move(model_id), std::move(route), std::move(gateway)));
}

std::unique_ptr<MeetingLlm> MeetingLlm::local(std::shared_ptr<llm::ProfileReady> profile, llm::LaunchPlan plan,
                                              std::string model_id) {
  return make(std::make_shared<llm::ChatGateway>(), std::move(profile), std::move(plan), std::move(model_id));
}

std::unique_ptr<MeetingLlm> MeetingLlm::remote(std::string model_id, RemoteRoute route,
                                               std::shared_ptr<const llm::LlmGateway> gateway) {
  return std::unique_ptr<MeetingLlm>(new MeetingLlm(std::move(model_id), std::move(route), std::move(gateway)));
}

// Three separate relaxed loads, so figures read during a call may not belong together.
NotesUsage MeetingLlm::usage() const {
  return {tokens_in_.load(std::memory_order_relaxed), tokens_out_.load(std::memory_order_relaxed),
          corrections_.load(std::memory_order_relaxed)};
}

// With no flag set through watch_cancel the client counts as not cancelled.
bool MeetingLlm::cancelled() const { return cancel_ && cancel_->load(std::memory_order_acquire); }

// Needs the local route: std::get throws on the remote one, so callers test is_local() first. The
// flag is read once, before ensure_profile, so a cancelled pass gets its failure without touching
// the server.
rt::Task<NotesResultOf<llm::ReadyEndpoint>> MeetingLlm::ready(std::chrono::milliseconds wait) const {
  if (cancelled()) co_return Err(NotesFailure::cancelled());
  const LocalRoute& local = std::get<LocalRoute>(route_);
  auto ensuring = local.profile->ensure_profile(local.plan, kNotesProfile, wait);
  auto runtime = co_await std::move(ensuring);
  if (!runtime) co_return Err(from_local(runtime.error()));
  co_return std::move(*runtime);
}

// The path is a view held across suspensions, so it must outlive the task; count_tokens passes
// literals. Readiness failures keep their own code, and every later failure here is
// request_failed.
rt::Task<NotesResultOf<json::Value>> MeetingLlm::post_local(std::string_view path, json::Value body) const {
  auto readying = ready(kLocalRequestWait);
  auto runtime = co_await std::move(readying);
  if (!runtime) co_return Err(runtime.error());
  std::string base = runtime->base_url;
  if (base.size() >= 3 && base.compare(base.size() - 3, 3, "/v1") == 0) base.resize(base.size() - 3);
  const LocalRoute& local = std::get<LocalRoute>(route_);
  if (!local.client)
    co_return Err(NotesFailure::runtime(fmt::format("{} failed: no HTTP client", path), "request_failed"));
  http::Request req;
  req.method = "POST";
  req.url = base + std::string(path);
  req.headers.push_back({"Authorization", "Bearer " + runtime->api_key.text()});
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = json::to_string(body);
  req.timeout = kLocalRequestWait;
  auto sending = local.client->send(std::move(req));
  auto response = co_await std::move(sending);
  if (!response)
    co_return Err(
        NotesFailure::runtime(fmt::format("{} failed: {}", path, response.error().message), "request_failed"));
  if (response->status < 200 || response->status > 299)
    co_return Err(NotesFailure::runtime(fmt::format("{} answered HTTP {}", path, response->status), "request_failed"));
  auto parsed = json::parse(response->body);
  if (!parsed)
    co_return Err(NotesFailure::runtime(fmt::format("{} answered no JSON body: {}", path, parsed.error().to_string()),
                                        "request_failed"));
  co_return std::move(*parsed);
}

// The local count takes two posts: the template turns both messages into the final prompt text,
// then the tokenizer splits that text. Role markers added by the template are therefore counted;
// the schema is not sent and not counted, unlike in the estimate.
rt::Task<NotesResultOf<uint32_t>> MeetingLlm::count_tokens(MeetingPromptVersion version,
                                                           MeetingPromptInput input) const {
  const RenderedMeetingPrompt prompt = llm::render(version, input);
  if (!is_local()) co_return estimate_request_tokens(prompt);

  json::Value messages = json::Value::array();
  for (auto [role, content] : {std::pair<const char*, const std::string*>{"system", &prompt.system},
                               std::pair<const char*, const std::string*>{"user", &prompt.user}}) {
    json::Value m = json::Value::object();
    m.set("role", role);
    m.set("content", *content);
    messages.push_back(std::move(m));
  }
  json::Value templ = json::Value::object();
  templ.set("messages", std::move(messages));
  auto applying = post_local("/apply-template", std::move(templ));
  auto applied = co_await std::move(applying);
  if (!applied) co_return Err(applied.error());
  const json::Value* text = applied->is_object() ? applied->find("prompt") : nullptr;
  if (!text || !text->is_string())
    co_return Err(NotesFailure::runtime("/apply-template answered no `prompt`", "request_failed"));

  json::Value tok = json::Value::object();
  tok.set("content", *text->as_string());
  auto tokenizing = post_local("/tokenize", std::move(tok));
  auto tokens = co_await std::move(tokenizing);
  if (!tokens) co_return Err(tokens.error());
  const json::Value* list = tokens->is_object() ? tokens->find("tokens") : nullptr;
  if (!list || !list->is_array())
    co_return Err(NotesFailure::runtime("/tokenize answered no `tokens` array", "request_failed"));
  co_return static_cast<uint32_t>(std::min<size_t>(list->size(), UINT32_MAX));
}

template <typename T>
rt::Task<NotesResultOf<NotesAnswer<T>>> MeetingLlm::call(MeetingPromptVersion version, MeetingPromptInput input) const {
  RenderedMeetingPrompt prompt = llm::render(version, input);
  // Computed once from the first prompt. The same figure limits the readiness wait and each
  // gateway request, so a corrected request gets the full time again.
  const uint64_t budget = time_budget_ms(uint64_t(prompt.system.size()) + prompt.user.size());
  const uint32_t cap = llm::reply_cap(version);
  llm::ProviderConfig config;
  llm::Prices prices{0, 0};
  if (is_local()) {
    auto readying = ready(std::chrono::milliseconds(budget));
    auto runtime = co_await std::move(readying);
    if (!runtime) co_return Err(runtime.error());
    config = provider_config(*runtime, budget, cap);
  } else {
    const RemoteRoute& remote = std::get<RemoteRoute>(route_);
    config = remote.config;
    // The reply cap and the budget replace whatever the route's configuration held.
    config.max_tokens = cap;
    config.timeout_ms = budget;
    prices = remote.prices;
  }

  // The lambda is a coroutine that reads call()'s locals by reference, so its tasks must be
  // awaited before call() returns, as both are below.
  auto ask = [&](RenderedMeetingPrompt p) -> rt::Task<NotesResultOf<NotesAnswer<T>>> {
    auto completing = gateway_->complete(std::move(p), config, prices);
    auto done = co_await std::move(completing);
    if (!done) {
      if (done.error().kind() == llm::GatewayError::Kind::Truncated) {
        // A truncated reply has used tokens as well, so they are counted before the failure is
        // returned. Other gateway errors add nothing.
        tokens_in_.fetch_add(done.error().tokens_in(), std::memory_order_relaxed);
        tokens_out_.fetch_add(done.error().tokens_out(), std::memory_order_relaxed);
        co_return Err(NotesFailure::truncated());
      }
      co_return Err(from_gateway(done.error()));
    }
    // Counted before decoding, so a reply rejected by read_reply still shows in usage().
    tokens_in_.fetch_add(done->tokens_in, std::memory_order_relaxed);
    tokens_out_.fetch_add(done->tokens_out, std::memory_order_relaxed);
    auto value = read_reply<T>(done->text, version);
    if (!value) co_return Err(value.error());
    // Braced initializers run from left to right, so the model name is read before the completion
    // is moved from. Reordering the fields of NotesAnswer would break this.
    NotesAnswer<T> answer{std::move(*value), is_local() ? model_id_ : done->model, std::move(*done)};
    answer.completion.text.clear();
    co_return answer;
  };

  // Passes a copy, because the correction is later built from the untouched prompt.
  auto first_ask = ask(prompt);
  auto first = co_await std::move(first_ask);
  // Only a reply that did not decode is worth another request; a cut-off reply, a refused context
  // or a runtime failure returns at once.
  if (first || first.error().kind() != NotesFailure::Kind::SchemaInvalid) co_return first;
  // Counts corrections asked for, whether or not the second reply decodes.
  corrections_.fetch_add(1, std::memory_order_relaxed);
  auto second_ask = ask(with_correction(prompt, first.error().detail()));
  co_return co_await std::move(second_ask);
}

// The version selects the prompt, its schema and its reply cap, and the type decodes the reply, so
// the pair must be changed together here and in the two methods below.
rt::Task<NotesResultOf<NotesAnswer<ChunkNotes>>> MeetingLlm::chunk_notes(MeetingPromptInput input) const {
  auto calling = call<ChunkNotes>(MeetingPromptVersion::ChunkV3, std::move(input));
  co_return co_await std::move(calling);
}

rt::Task<NotesResultOf<NotesAnswer<Summary>>> MeetingLlm::summary(MeetingPromptInput input) const {
  auto calling = call<Summary>(MeetingPromptVersion::SummaryV4, std::move(input));
  co_return co_await std::move(calling);
}

rt::Task<NotesResultOf<NotesAnswer<Actions>>> MeetingLlm::actions(MeetingPromptInput input) const {
  auto calling = call<Actions>(MeetingPromptVersion::ActionsV4, std::move(input));
  co_return co_await std::move(calling);
}

// Holds the client by reference, so the client must outlive the task. The model name and figures
// are dropped; the token counts remain in usage().
rt::Task<NotesResultOf<std::vector<ActionDraft>>> action_items(const MeetingLlm& llm, MeetingPromptInput input) {
  auto calling = llm.actions(std::move(input));
  auto answer = co_await std::move(calling);
  if (!answer) co_return Err(answer.error());
  co_return std::move(answer->value.items);
}

}  // namespace dravo::meeting::notes
