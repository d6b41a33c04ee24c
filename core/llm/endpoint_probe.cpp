/*
 * Checks a user's own server in steps: it settles the address and key, lists the models, looks for
 * the context size, then sends one or two short completions through the gateway. The GET requests
 * run through probe_get, and read_listing turns the outcome of the listing into models, no listing
 * or a failure, while chat_failure maps gateway errors onto the same set of failures. Later steps
 * build on earlier ones: the base that answered the listing serves the properties and both
 * completions, and the model is fixed before either completion is sent. A stop on the way keeps
 * whatever the report has gathered.
 */
#include "core/llm/endpoint_probe.h"

#include <array>
#include <chrono>
#include <limits>

#include "core/base/ascii.h"
#include "core/base/json.h"
#include "core/base/runtime.h"
#include "core/http/http.h"

namespace dravo::llm {
namespace {

// Upper limit for one GET body, 1 MiB. A listing that exceeds it is reported as
// notOpenAiCompatible.
constexpr size_t kMaxProbeBody = 1048576;
// Limits only the ids copied into the report; choosing and matching the model still use the full
// listing.
constexpr size_t kMaxListedIds = 200;
// This text, structured_schema() and the expected {"ok": true} in probe_own_server describe the
// same object and have to change together.
constexpr std::string_view kStructuredSystem = "Reply with a JSON object whose \"ok\" field is true.";

// Reads a token count leniently: a missing, non-integer or zero value counts as unknown and never
// fails the probe. Larger values are capped, so 5,000,000,000 becomes 4,294,967,295 instead of
// being cut to its low bits.
std::optional<uint32_t> context_value(const json::Value* v) {
  if (!v || !v->is_integer()) return std::nullopt;
  auto u = v->as_u64();
  if (!u || *u == 0) return std::nullopt;
  return *u > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(*u);
}

uint32_t latency_since(std::chrono::system_clock::time_point start) {
  const auto d = std::chrono::system_clock::now() - start;
  // The system clock can be set back while a request is running; such a negative span is reported
  // as 0 instead of wrapping to a huge number.
  if (d.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > int64_t(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max() : uint32_t(ms);
}

// Tells an unknown model from an unknown path by the wording of the error body, ignoring case.
// 'The model "x" does not exist' matches, while "404 page not found" does not, since it never
// mentions a model.
bool says_model_missing(std::string_view body) {
  const std::string l = ascii::lower(body);
  if (l.find("model_not_found") != std::string::npos) return true;
  return l.find("model") != std::string::npos &&
         (l.find("not found") != std::string::npos || l.find("does not exist") != std::string::npos);
}

// Ends the probe early. The failure is placed on the chat check even when no chat was sent, so a
// reader of the report finds it in one place, and the fields filled so far are kept.
ProbeReport stopped(ProbeReport report, ProbeFailure failure) {
  report.chat = CheckFailed{failure};
  report.structured_output = CheckSkipped{};
  return report;
}

json::Value structured_schema() {
  json::Value ok = json::Value::object();
  ok.set("type", "boolean");
  json::Value props = json::Value::object();
  props.set("ok", std::move(ok));
  json::Value required = json::Value::array();
  required.push_back("ok");
  json::Value s = json::Value::object();
  s.set("type", "object");
  s.set("properties", std::move(props));
  s.set("required", std::move(required));
  // The gateway refuses an object schema without this before sending anything, and that refusal
  // would show up here as structuredOutputUnsupported.
  s.set("additionalProperties", false);
  return s;
}

// Writes one of three shapes, for example {"state":"ok","latencyMs":12},
// {"state":"failed","kind":"timeout"} or {"state":"skipped"}.
void write_outcome(json::Writer& w, const CheckOutcome& o) {
  w.begin_object();
  if (auto* ok = std::get_if<CheckOk>(&o)) w.key("state").value("ok").key("latencyMs").value(ok->latency_ms);
  else if (auto* f = std::get_if<CheckFailed>(&o))
    w.key("state").value("failed").key("kind").value(probe_failure_word(f->kind));
  else w.key("state").value("skipped");
  w.end_object();
}

}  // namespace

// The words are indexed by the enum's value, so their order must follow ProbeFailure exactly; a
// new enumerator needs its word at the same position. A value beyond the table makes at() throw.
std::string_view probe_failure_word(ProbeFailure failure) {
  static constexpr std::array<std::string_view, 8> kWords{"invalidUrl",
                                                          "unreachable",
                                                          "timeout",
                                                          "unauthorized",
                                                          "noModel",
                                                          "modelNotFound",
                                                          "notOpenAiCompatible",
                                                          "structuredOutputUnsupported"};
  return kWords.at(static_cast<size_t>(failure));
}

// Unknown values are written as null instead of being left out, so every key is present in each
// report.
std::string probe_report_json(const ProbeReport& r) {
  json::Writer w;
  w.begin_object().key("baseUrl").value(r.base_url).key("models").begin_array();
  for (const std::string& m : r.models) w.value(m);
  w.end_array().key("model");
  if (r.model) w.value(*r.model);
  else w.null();
  w.key("runtimeContextTokens");
  if (r.runtime_context_tokens) w.value(*r.runtime_context_tokens);
  else w.null();
  w.key("advertisedMaxContextTokens");
  if (r.advertised_max_context_tokens) w.value(*r.advertised_max_context_tokens);
  else w.null();
  w.key("chat");
  write_outcome(w, r.chat);
  w.key("structuredOutput");
  write_outcome(w, r.structured_output);
  w.key("plainHttp").value(r.plain_http).end_object();
  return w.text();
}

// The arguments are taken by value because the coroutine outlives the call that creates it; the
// frame keeps the client, key and address alive while it is suspended.
rt::Task<ProbeGetOutcome> probe_get(std::shared_ptr<const http::Client> client, std::optional<std::string> key,
                                    std::string url, std::chrono::milliseconds limit) {
  http::Request req;
  req.url = std::move(url);
  req.headers.push_back({"accept", "application/json"});
  if (key) req.headers.push_back({"authorization", "Bearer " + *key});
  // The limit applies to the request itself and again to the race around it below. Whichever ends
  // first, the caller sees TimedOut.
  req.timeout = limit;
  req.max_body = kMaxProbeBody;
  auto sending = client->send(std::move(req));
  auto raced = co_await rt::timeout(limit, std::move(sending));
  using K = ProbeGetFailure::Kind;
  if (!raced) co_return Err(ProbeGetFailure{K::TimedOut});
  auto& got = *raced;
  if (!got) {
    switch (got.error().kind) {
      case http::HttpError::Kind::Timeout: co_return Err(ProbeGetFailure{K::TimedOut});
      case http::HttpError::Kind::BodyTooLarge: co_return Err(ProbeGetFailure{K::BodyTooLarge});
      default: co_return Err(ProbeGetFailure{K::SendFailed});
    }
  }
  // The status is kept because callers act on it: 404 makes the probe try "/v1", and 401 or 403
  // means the key was rejected.
  if (got->status < 200 || got->status > 299) co_return Err(ProbeGetFailure{K::HttpStatus, got->status});
  co_return std::move(got->body);
}

Result<std::optional<std::vector<ListedModel>>, ProbeFailure> read_listing(const ProbeGetOutcome& outcome) {
  using K = ProbeGetFailure::Kind;
  if (!outcome) {
    switch (outcome.error().kind) {
      case K::SendFailed: return Err(ProbeFailure::Unreachable);
      case K::TimedOut: return Err(ProbeFailure::Timeout);
      case K::BodyTooLarge: return Err(ProbeFailure::NotOpenAiCompatible);
      case K::HttpStatus:
        if (outcome.error().status == 401 || outcome.error().status == 403) return Err(ProbeFailure::Unauthorized);
        // Any other status, such as 404 or 500, means only that there is no listing. The probe
        // goes on, but the user must then have named the model.
        return std::optional<std::vector<ListedModel>>();
    }
  }
  auto parsed = json::parse(*outcome);
  if (!parsed || !parsed->is_object()) return Err(ProbeFailure::NotOpenAiCompatible);
  const json::Value* data = parsed->find("data");
  if (!data || !data->as_array()) return Err(ProbeFailure::NotOpenAiCompatible);
  std::vector<ListedModel> models;
  for (const json::Value& entry : *data->as_array()) {
    // One malformed entry rejects the whole listing, since a reply of another shape suggests a
    // server that speaks a different protocol.
    if (!entry.is_object()) return Err(ProbeFailure::NotOpenAiCompatible);
    const json::Value* id = entry.find("id");
    if (!id || !id->as_string()) return Err(ProbeFailure::NotOpenAiCompatible);
    ListedModel m;
    m.id = *id->as_string();
    const json::Value* meta = entry.find("meta");
    if (meta && meta->is_object()) m.runtime_context_tokens = context_value(meta->find("n_ctx"));
    // The advertised maximum comes from the first of three places that has a usable value:
    // context_length, meta.n_ctx_train, then max_context_length. With context_length 0 and
    // n_ctx_train 32768 the result is 32768, because zero counts as unknown.
    m.advertised_max_context_tokens = context_value(entry.find("context_length"));
    if (!m.advertised_max_context_tokens && meta && meta->is_object())
      m.advertised_max_context_tokens = context_value(meta->find("n_ctx_train"));
    if (!m.advertised_max_context_tokens)
      m.advertised_max_context_tokens = context_value(entry.find("max_context_length"));
    models.push_back(std::move(m));
  }
  // An empty "data" array gives an empty list, which is distinct from the "no listing" value
  // returned above.
  return std::optional<std::vector<ListedModel>>(std::move(models));
}

ProbeFailure chat_failure(const GatewayError& e) {
  using K = GatewayError::Kind;
  switch (e.kind()) {
    case K::Timeout: return ProbeFailure::Timeout;
    case K::Transport: return ProbeFailure::Unreachable;
    case K::MissingApiKey: return ProbeFailure::Unauthorized;
    case K::ProviderHttp: {
      const uint16_t s = e.status();
      if (s == 401 || s == 403) return ProbeFailure::Unauthorized;
      // Servers use both codes for a wrong model and for a wrong path, so the body text decides
      // between the two.
      if (s == 400 || s == 404)
        return says_model_missing(e.text()) ? ProbeFailure::ModelNotFound : ProbeFailure::NotOpenAiCompatible;
      // A server error is grouped with connection failures: the address may be right, but nothing
      // usable is answering there.
      if (s >= 500 && s <= 599) return ProbeFailure::Unreachable;
      return ProbeFailure::NotOpenAiCompatible;
    }
    // Takes in the remaining kinds, such as Parse, Config and Truncated. For the chat check, a
    // truncated answer with at least one output token is accepted before this function is reached.
    default: return ProbeFailure::NotOpenAiCompatible;
  }
}

rt::Task<ProbeReport> probe_own_server(ProbeRequest request) {
  ProbeReport report;
  auto normalised = normalize_base_url(request.base_url);
  if (!normalised) co_return stopped(std::move(report), ProbeFailure::InvalidUrl);
  report.base_url = *normalised;
  // Set as soon as the address is known, so it is present in reports that stop later. Plain HTTP
  // to a loopback address does not count, as that traffic stays on the machine.
  report.plain_http = report.base_url.starts_with("http://") && !is_loopback(report.base_url);

  // The key of the check.
  std::optional<std::shared_ptr<const std::string>> key;
  // Stores the key only if it is neither null nor blank. An engaged `key` therefore always points
  // to real text, which the dereferences further down depend on.
  auto take = [&](const std::shared_ptr<const std::string>& text) {
    if (!text || is_blank(*text)) return false;
    key = text;
    return true;
  };
  if (auto* typed = std::get_if<ProbeKey>(&request.credential)) {
    if (!take(typed->text)) co_return stopped(std::move(report), ProbeFailure::Unauthorized);
  } else if (std::holds_alternative<ProbeUseSaved>(request.credential)) {
    // The saved key is used only when the saved address, once normalised, equals the one being
    // checked. Otherwise a key kept for one server would be sent to another, so a changed address
    // stops here before any request.
    std::optional<std::string> saved;
    if (request.saved_base_url)
      if (auto s = normalize_base_url(*request.saved_base_url)) saved = *s;
    if (!saved || *saved != report.base_url) co_return stopped(std::move(report), ProbeFailure::Unauthorized);
    if (std::holds_alternative<OwnServerUnreadable>(request.saved_key))
      co_return stopped(std::move(report), ProbeFailure::Unauthorized);
    // A saved server without a key matches neither this test nor the unreadable one, and the probe
    // goes on without a key.
    if (auto* k = std::get_if<OwnServerKeyText>(&request.saved_key))
      if (!take(k->text)) co_return stopped(std::move(report), ProbeFailure::Unauthorized);
  }
  // A key that would split the request's header never goes out.
  if (key)
    for (char c : **key)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        co_return stopped(std::move(report), ProbeFailure::Unauthorized);

  auto built = http::Client::create();
  if (!built) co_return stopped(std::move(report), ProbeFailure::Unreachable);
  std::shared_ptr<const http::Client> client = std::move(*built);
  const std::optional<std::string> bearer = key ? std::optional<std::string>(**key) : std::nullopt;

  // Model listing, with the "/v1" form when the plain one is not there.
  std::string base = report.base_url;
  auto listing_get = probe_get(client, bearer, join(base, "models"), std::chrono::seconds(5));
  ProbeGetOutcome listing = co_await std::move(listing_get);
  if (!listing && listing.error().kind == ProbeGetFailure::Kind::HttpStatus && listing.error().status == 404 &&
      !base.ends_with("/v1")) {
    auto second_get = probe_get(client, bearer, join(join(base, "v1"), "models"), std::chrono::seconds(5));
    listing = co_await std::move(second_get);
    if (listing) base = join(base, "v1");
  }
  auto listed = read_listing(listing);
  if (!listed) co_return stopped(std::move(report), listed.error());
  // From here the report names the form of the address that answered. This must come after the
  // saved-key comparison, which needs the address as the user gave it.
  report.base_url = base;
  if (*listed)
    for (size_t i = 0; i < (*listed)->size() && i < kMaxListedIds; ++i) report.models.push_back((**listed)[i].id);

  // The model to check.
  if (request.model && !is_blank(*request.model)) {
    // A named model need not appear in the listing; the chat check finds out whether the server
    // knows it.
    report.model = std::string(ascii::trim(*request.model));
  } else if (*listed && (*listed)->size() == 1) {
    // With exactly one model there is nothing to choose. With several, or none, the probe stops
    // instead of guessing.
    report.model = (**listed)[0].id;
  } else {
    co_return stopped(std::move(report), ProbeFailure::NoModel);
  }
  // Points into `listed`, which lives as long as the coroutine, so it stays valid across the
  // awaits below. It remains null if the model is not listed.
  const ListedModel* entry = nullptr;
  if (*listed)
    for (const ListedModel& m : **listed)
      if (m.id == *report.model) {
        entry = &m;
        break;
      }

  // Server properties: only a matching alias counts; every failure is ignored.
  std::optional<uint32_t> props_ctx;
  std::string props_base = base;
  if (props_base.ends_with("/v1")) props_base.resize(props_base.size() - 3);
  auto props_get = probe_get(client, bearer, join(props_base, "props"), std::chrono::seconds(2));
  ProbeGetOutcome props = co_await std::move(props_get);
  if (props)
    if (auto v = json::parse(*props); v && v->is_object())
      if (const json::Value* alias = v->find("model_alias");
          alias && alias->as_string() && *alias->as_string() == *report.model)
        if (const json::Value* settings = v->find("default_generation_settings"); settings && settings->is_object())
          props_ctx = context_value(settings->find("n_ctx"));
  std::optional<uint32_t> listed_ctx = entry ? entry->runtime_context_tokens : std::nullopt;
  // When both sources give a size the smaller one is reported: 8192 from the listing and 4096 from
  // the properties give 4096, so the report promises no more than either states.
  if (listed_ctx && props_ctx) report.runtime_context_tokens = std::min(*listed_ctx, *props_ctx);
  else report.runtime_context_tokens = listed_ctx ? listed_ctx : props_ctx;
  if (entry) report.advertised_max_context_tokens = entry->advertised_max_context_tokens;

  // Builds a fresh key value for each completion, sharing the same text, because the configuration
  // is made anew for both.
  auto own_key = [&]() -> OwnServerKey {
    if (key) return OwnServerKeyText{*key};
    return OwnServerNoKey{};
  };

  // Chat check.
  RenderedPrompt chat_prompt{"Reply with the single word OK.", "OK?", std::nullopt, "own-server-probe-chat/v1"};
  auto start = std::chrono::system_clock::now();
  auto chat_call = request.gateway->complete(std::move(chat_prompt),
                                             provider_config(base, *report.model, own_key(), 30000, 8), Prices{0, 0});
  Completion chat = co_await std::move(chat_call);
  if (chat) {
    // An answer without visible text does not prove that the server can chat, so it counts as a
    // failure.
    if (is_blank(chat->text)) co_return stopped(std::move(report), ProbeFailure::NotOpenAiCompatible);
    report.chat = CheckOk{latency_since(start)};
  } else if (chat.error().kind() == GatewayError::Kind::Truncated && chat.error().tokens_out() >= 1) {
    // An answer cut off at the token limit still shows that the model produced output, which is
    // all this check asks for.
    report.chat = CheckOk{latency_since(start)};
  } else {
    co_return stopped(std::move(report), chat_failure(chat.error()));
  }

  // Leaves the structured check at its default, skipped.
  if (!request.check_structured) co_return report;
  RenderedPrompt structured{std::string(kStructuredSystem), "Are you ready?", structured_schema(),
                            "own-server-probe-structured/v1"};
  // Restarted so that the second latency does not include the chat check.
  start = std::chrono::system_clock::now();
  auto structured_call = request.gateway->complete(
      std::move(structured), provider_config(base, *report.model, own_key(), 30000, 64), Prices{0, 0});
  Completion answer = co_await std::move(structured_call);
  if (answer) {
    const std::string_view t = ascii::trim(answer->text);
    json::Value expected = json::Value::object();
    expected.set("ok", true);
    auto parsed = json::parse(t);
    // The whole answer must equal {"ok": true}. {"ok": false}, an extra field or JSON wrapped in
    // prose all count as not honouring the schema; only surrounding whitespace is forgiven.
    report.structured_output = parsed && *parsed == expected
                                   ? CheckOutcome(CheckOk{latency_since(start)})
                                   : CheckOutcome(CheckFailed{ProbeFailure::StructuredOutputUnsupported});
  } else {
    ProbeFailure f = chat_failure(answer.error());
    // The chat just succeeded with the same base, model and key, so these failures are put down to
    // the schema. Timeout, unreachable and unauthorized keep their own names, and the successful
    // chat result stays in the report either way.
    if (f == ProbeFailure::NoModel || f == ProbeFailure::ModelNotFound || f == ProbeFailure::NotOpenAiCompatible)
      f = ProbeFailure::StructuredOutputUnsupported;
    report.structured_output = CheckFailed{f};
  }
  co_return report;
}

}  // namespace dravo::llm
