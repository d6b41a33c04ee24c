/*
 * Sends one prompt to a chat provider as a single HTTP exchange and turns the reply into text,
 * token counts, cost and latency. Both public entry points of the gateway end in call(), which
 * checks the configuration, resolves the key, takes a client from the cache, sends the request
 * under a deadline and maps each failure to a GatewayError. The protocol, chosen from the
 * configuration, decides the body, the headers, the path and how the reply is read. Gateway calls
 * share the client cache, guarded by its own mutex, and the process-wide MAC key that cache
 * identities depend on. Schema bounds that one protocol refuses are stripped on the way out and
 * tested on the answer when it comes back.
 */
#include "core/llm/chat_gateway.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/base/hex.h"
#include "core/base/json_cursor.h"
#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/base/saturating.h"
#include "core/http/http.h"
#include "core/llm/own_server.h"

namespace dravo::llm {
namespace {

constexpr std::string_view kTarget = "dravo_core::llm::chat_gateway";

// ---- cache identity: secrets only as HMAC-SHA-256 under a per-process random key ----

const std::array<unsigned char, 32>& process_key() {
  // Set once, on first use, and constant afterwards. Cache identities can be compared only while
  // the key stays the same: a second key would make equal configurations look different, and a MAC
  // from one process means nothing in another.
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

// HMAC-SHA-256 keyed with the process key, made once: each MAC works on a copy of it,
// where a one-shot HMAC looks the algorithms up and sets the key again on every call.
const EVP_MAC_CTX* keyed_mac() {
  // The context is left allocated until the process ends, so a thread starting late can still
  // duplicate it. After this initializer has run it is only a template: MACs are computed on the
  // per-thread copies, so it needs no lock.
  static EVP_MAC_CTX* const keyed = []() -> EVP_MAC_CTX* {
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!hmac) return nullptr;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac);
    // The context holds its own reference to the algorithm, so the fetched one can be released
    // here whether or not the context was made.
    EVP_MAC_free(hmac);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    const auto& key = process_key();
    // Success hands the context out; a failed init falls through to the free below, which accepts
    // null and so also covers a context that could not be allocated.
    if (ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1) return ctx;
    EVP_MAC_CTX_free(ctx);
    return nullptr;
  }();
  return keyed;
}

// Each thread keeps its own copy of the keyed context and starts it again for every MAC
// (with no key given, HMAC starts over with the key it holds), without allocating.
struct ThreadMac {
  // Null when the shared context could not be set up or duplicated. mac() tests for that and takes
  // its one-shot path, and the destructor's free accepts null.
  EVP_MAC_CTX* ctx = keyed_mac() ? EVP_MAC_CTX_dup(keyed_mac()) : nullptr;
  ~ThreadMac() { EVP_MAC_CTX_free(ctx); }
};

// Returns the keyed SHA-256 MAC as lower-case hex: 32 bytes become 64 characters. Both paths below
// use the same key and digest, so a secret gives the same text whichever path ran, and identities
// made on different threads still match.
std::string mac(std::string_view secret) {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(secret.data());
  thread_local ThreadMac mine;
  EVP_MAC_CTX* ctx = mine.ctx;
  // The steps short-circuit: a missing context or the first failing step leaves `made` false, and
  // whatever was partly computed is replaced by the one-shot result.
  const bool made = ctx && EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1 &&
                    EVP_MAC_update(ctx, data, secret.size()) == 1 && EVP_MAC_final(ctx, out, &len, sizeof out) == 1;
  if (!made) {
    unsigned int one_shot = 0;
    const auto& key = process_key();
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, secret.size(), out, &one_shot);
    len = one_shot;
  }
  return lower_hex({out, len});
}

// Builds the text the cache compares to decide whether a client can be reused. A setting that
// affects how a client is built has to be part of it, or two different configurations would share
// one client. The parts go into a JSON array, whose quoting keeps field borders apart: id "a" with
// model "b,c" cannot read the same as id "a,b" with model "c".
std::string identity_of(const ProviderConfig& p, const std::optional<std::string>& key) {
  std::string source;
  // An ephemeral key is the call's key too: its MAC is made once.
  std::optional<std::string> key_mac;
  if (auto* e = std::get_if<KeyFromEnv>(&p.key_source)) source = "env:" + e->name;
  else if (auto* s = std::get_if<KeyFromStore>(&p.key_source)) source = "store:" + std::to_string(int(s->provider));
  else if (auto* x = std::get_if<KeyEphemeral>(&p.key_source)) {
    std::string secret_mac = mac(x->secret.text());
    // The resolved key is compared with the ephemeral secret first, so the saved MAC is reused
    // only when the two are really equal; otherwise the key gets its own MAC further down.
    if (key && *key == x->secret.text()) key_mac = secret_mac;
    source = "ephemeral:" + std::move(secret_mac);
  } else if (auto* u = std::get_if<KeyUnreadable>(&p.key_source))
    source = "unreadable:" + std::to_string(int(u->provider));
  else source = "none";
  json::Writer w;
  w.begin_array().value(p.id).value(p.model).value(p.base_url).value(source);
  // An unset limit is written as null, which keeps it distinct from a limit of any number, zero
  // included.
  if (p.max_tokens) w.value(static_cast<uint64_t>(*p.max_tokens));
  else w.null();
  w.value(p.timeout_ms).value(p.provider_reasoning).value(p.openai_compatible);
  // Null marks a call without a key. It has to differ from a keyed call because get_or_build()
  // forms the URL differently for the two.
  if (key) w.value(key_mac ? *key_mac : mac(*key));
  else w.null();
  w.end_array();
  return w.text();
}

// ---- the wire ----

int64_t count_of(const json::Value* usage, std::string_view key) {
  // -1 stands for "not reported": no usage object, no such member, or a value that is not an
  // integer. A count too large for int64_t is held at its maximum rather than wrapping to a
  // negative number that would look unreported.
  if (!usage) return -1;
  const json::Value* v = usage->find(key);
  if (!v) return -1;
  if (auto i = v->as_i64()) return *i;
  if (auto u = v->as_u64())
    return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                             : static_cast<int64_t>(*u);
  return -1;
}

// Picks the name of the token limit in the OpenAI body by model prefix: "o3-mini" gets
// "max_completion_tokens", while "gpt-4o" matches no prefix and gets "max_tokens".
bool uses_completion_tokens(std::string_view model) {
  for (std::string_view prefix : {"gpt-5", "o1", "o3", "o4"})
    if (model.starts_with(prefix)) return true;
  return false;
}

// ---- schema keywords the Anthropic structured-output form refuses ----

// They are left out of the schema sent to that provider and checked on its answer.
constexpr std::string_view kRefusedKeywords[] = {"maxLength", "maxItems", "minimum", "maximum"};

// The match is on the name alone, so it may be asked only about members of a schema object. A
// property that happens to be called "minimum" is protected by the caller, which walks property
// maps separately.
bool refused_keyword(std::string_view key) {
  for (std::string_view k : kRefusedKeywords)
    if (k == key) return true;
  return false;
}

// Members whose value is a map of names to schemas, a schema (or an array of schemas)
// and an array of schemas: only there does a keyword name a keyword rather than a
// property.
bool names_schema_map(std::string_view key) {
  return key == "properties" || key == "$defs" || key == "definitions" || key == "patternProperties";
}
bool names_schema(std::string_view key) {
  return key == "items" || key == "additionalProperties" || key == "not" || key == "contains";
}
bool names_schema_list(std::string_view key) {
  return key == "anyOf" || key == "oneOf" || key == "allOf" || key == "prefixItems";
}

// Returns a copy of the schema without the refused keywords, following only members that hold
// schemas. In {"properties": {"minimum": {"type": "integer", "minimum": 1}}} the property named
// "minimum" stays and the bound inside it goes. Values under other keywords, such as "enum" or
// "default", are data and are copied untouched.
json::Value without_refused_keywords(const json::Value& schema) {
  if (const json::Array* list = schema.as_array()) {
    json::Value out = json::Value::array();
    for (const json::Value& s : *list) out.push_back(without_refused_keywords(s));
    return out;
  }
  const json::Object* members = schema.as_object();
  // Reached for a scalar in a schema's place, such as "additionalProperties": false, which has to
  // survive unchanged.
  if (!members) return schema;
  json::Value out = json::Value::object();
  for (const json::Member& m : *members) {
    if (refused_keyword(m.key)) continue;
    if (names_schema_map(m.key) && m.value.as_object()) {
      json::Value map = json::Value::object();
      for (const json::Member& entry : *m.value.as_object()) map.set(entry.key, without_refused_keywords(entry.value));
      out.set(m.key, std::move(map));
    } else if (names_schema(m.key) || names_schema_list(m.key)) {
      out.set(m.key, without_refused_keywords(m.value));
    } else {
      out.set(m.key, m.value);
    }
  }
  return out;
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long, counts as
// one. JSON Schema measures maxLength in characters, and a byte count would reject valid
// non-English text.
size_t code_points(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// -1, 0 or 1 as the number `v` is below, equal to or above the bound `b`; exact for
// integers of either sign.
int compare_number(const json::Value& v, const json::Value& b) {
  // Integers are compared without going through double, which cannot tell 9007199254740993 from
  // 9007199254740992. With -1 against 2^63, the bound does not fit i64 and the value does not fit
  // u64, so both paired comparisons are passed over and the last return gives -1.
  if (v.is_integer() && b.is_integer()) {
    auto vi = v.as_i64(), bi = b.as_i64();
    if (vi && bi) return *vi < *bi ? -1 : (*vi > *bi ? 1 : 0);
    auto vu = v.as_u64(), bu = b.as_u64();
    if (vu && bu) return *vu < *bu ? -1 : (*vu > *bu ? 1 : 0);
    return vu ? 1 : -1;  // exactly one of them is beyond i64, so the non-negative one is larger
  }
  // At least one side is not an integer here. Both are dereferenced unchecked, so callers must
  // pass numbers only; broken_bound() tests is_number() on each first.
  const double x = *v.as_f64(), y = *b.as_f64();
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The first refused keyword the answer breaks, as "at `{path}`: {what}"; none when it
// keeps them all. Each bound applies to values of its own kind, as in JSON Schema.
std::optional<std::string> broken_bound(const json::Value& schema, const json::Value& v, const std::string& path) {
  if (!schema.is_object()) return std::nullopt;
  // The root has an empty path and is shown as "/". Deeper paths are built by appending, so the
  // fourth element of a list under "tags" is reported as "/tags/3".
  const std::string where = path.empty() ? std::string("/") : path;
  if (const json::Value* max = schema.find("maxLength"); max && max->as_u64() && v.as_string()) {
    if (code_points(*v.as_string()) > *max->as_u64())
      return fmt::format("at `{}`: the text is longer than {} characters", where, *max->as_u64());
  }
  if (const json::Value* max = schema.find("maxItems"); max && max->as_u64() && v.as_array()) {
    if (v.as_array()->size() > *max->as_u64())
      return fmt::format("at `{}`: the list holds more than {} items", where, *max->as_u64());
  }
  if (v.is_number()) {
    if (const json::Value* min = schema.find("minimum"); min && min->is_number() && compare_number(v, *min) < 0)
      return fmt::format("at `{}`: the number is below the minimum {}", where, json::Writer().value(*min).text());
    if (const json::Value* max = schema.find("maximum"); max && max->is_number() && compare_number(v, *max) > 0)
      return fmt::format("at `{}`: the number is above the maximum {}", where, json::Writer().value(*max).text());
  }
  if (const json::Value* props = schema.find("properties"); props && props->as_object() && v.as_object()) {
    // Walks the members the answer has, not those the schema names: an absent property breaks no
    // bound, and a member without an entry in "properties" is passed over.
    for (const json::Member& m : *v.as_object())
      if (const json::Value* sub = props->find(m.key))
        if (auto broken = broken_bound(*sub, m.value, path + "/" + m.key)) return broken;
  }
  if (const json::Value* items = schema.find("items"); items && items->is_object() && v.as_array()) {
    const json::Array& list = *v.as_array();
    for (size_t i = 0; i < list.size(); ++i)
      if (auto broken = broken_bound(*items, list[i], path + "/" + std::to_string(i))) return broken;
  }
  if (const json::Value* all = schema.find("allOf"); all && all->as_array())
    for (const json::Value& sub : *all->as_array())
      if (auto broken = broken_bound(sub, v, path)) return broken;
  // One branch without a broken bound is enough. When all branches fail, the message comes from
  // the first of them, and an empty list is skipped because it has no branch that could hold.
  for (std::string_view key : {"anyOf", "oneOf"}) {
    const json::Value* any = schema.find(key);
    if (!any || !any->as_array() || any->as_array()->empty()) continue;
    std::optional<std::string> first;
    bool kept = false;
    for (const json::Value& sub : *any->as_array()) {
      auto broken = broken_bound(sub, v, path);
      if (!broken) {
        kept = true;
        break;
      }
      if (!first) first = std::move(broken);
    }
    if (!kept) return first;
  }
  return std::nullopt;
}

// The answer against the bounds left out of the request: an answer that is not JSON is
// left to the caller's own reading.
Status<GatewayError> check_dropped_bounds(const json::Value& schema, std::string_view text) {
  // Success means either that no bound was found broken or that the text is not JSON, so a caller
  // must not take it as proof that the text parses.
  auto parsed = json::parse(text);
  if (!parsed) return {};
  if (auto broken = broken_bound(schema, *parsed, ""))
    return Err(GatewayError::parse(fmt::format("the answer does not fit the schema {}", *broken)));
  return {};
}

// Writes the body's members in order, each replaced by the options' extra member of that
// key when there is one (the last one given); the extra members of other keys follow, in
// the order given. The same text as setting each extra member over the body's tree.
class BodyWriter {
 public:
  // Keeps references to the writer and to the options' extra list, so both must outlive this
  // object and the list must not change size while it is in use.
  BodyWriter(json::Writer& w, const ChatOptions& o) : w_(w), extra_(o.extra), used_(o.extra.size(), false) {}

  // `write` writes the member's own value.
  template <typename Write>
  void member(std::string_view key, Write&& write) {
    w_.key(key);
    // When an extra member takes over the key, `write` is never called; the key is still written
    // exactly once, in the place the body gives it.
    if (const json::Value* over = take_extra(key)) w_.value(*over);
    else write(w_);
  }
  // To be called after the last member(). member() does not look at the used marks, so a key
  // written here first would appear twice in the body.
  void rest() {
    for (size_t i = 0; i < extra_.size(); ++i) {
      if (used_[i]) continue;
      w_.key(extra_[i].first);
      // Taking the extra marks all entries of that key as used. With extras a=1, b=2, a=3 the
      // output is a=3 and then b=2: the place of the first, the value of the last.
      w_.value(*take_extra(extra_[i].first));
    }
  }

 private:
  // Scans to the end instead of stopping at the first match, because the last entry given wins and
  // the earlier ones must be marked too, or rest() would write the key again.
  const json::Value* take_extra(std::string_view key) {
    const json::Value* last = nullptr;
    for (size_t i = 0; i < extra_.size(); ++i) {
      if (extra_[i].first != key) continue;
      last = &extra_[i].second;
      used_[i] = true;
    }
    return last;
  }

  json::Writer& w_;
  const std::vector<std::pair<std::string, json::Value>>& extra_;
  std::vector<bool> used_;
};

// The body is written straight out, never built as a tree first.
std::string request_body(Protocol protocol, const std::string& model, std::string_view system, std::string_view user,
                         const ChatOptions& o) {
  json::Writer w;
  w.begin_object();
  BodyWriter body(w, o);
  body.member("model", [&](json::Writer& v) { v.value(model); });
  auto message = [](json::Writer& v, std::string_view role, std::string_view content) {
    v.begin_object().key("role").value(role).key("content").value(content).end_object();
  };
  if (protocol == Protocol::OpenAiChat) {
    body.member("messages", [&](json::Writer& v) {
      v.begin_array();
      message(v, "system", system);
      message(v, "user", user);
      v.end_array();
    });
    body.member("temperature", [](json::Writer& v) { v.value(uint64_t{0}); });
    // Only this protocol's branch looks at reasoning_effort; a value set for an Anthropic call is
    // not sent.
    if (o.reasoning_effort) body.member("reasoning_effort", [&](json::Writer& v) { v.value(*o.reasoning_effort); });
    if (o.max_tokens)
      body.member(uses_completion_tokens(model) ? "max_completion_tokens" : "max_tokens",
                  [&](json::Writer& v) { v.value(uint64_t(*o.max_tokens)); });
    if (o.format)
      body.member("response_format", [&](json::Writer& v) {
        v.begin_object().key("type").value("json_schema").key("json_schema").begin_object();
        v.key("name").value("response").key("schema").value(o.format->schema).key("strict").value(true);
        v.end_object().end_object();
      });
  } else {
    body.member("system", [&](json::Writer& v) { v.value(system); });
    body.member("messages", [&](json::Writer& v) {
      v.begin_array();
      message(v, "user", user);
      v.end_array();
    });
    body.member("temperature", [](json::Writer& v) { v.value(uint64_t{0}); });
    // The protocol requires a limit; this one is far above any clean-up.
    body.member("max_tokens", [&](json::Writer& v) { v.value(uint64_t(o.max_tokens.value_or(4096))); });
    if (o.format)
      body.member("output_config", [&](json::Writer& v) {
        v.begin_object().key("format").begin_object();
        // The stripped copy goes only on the wire. The options keep the full schema, which
        // ChatClient::chat() needs to test the answer against the bounds missing here.
        v.key("type").value("json_schema").key("schema").value(without_refused_keywords(o.format->schema));
        v.end_object().end_object();
      });
  }
  body.rest();
  w.end_object();
  return w.text();
}

// Checks run from the outside in: status, content type, JSON, then the protocol's own shape. An
// error page in HTML is thus reported with its HTTP status and not as a parse failure. A reply
// without text is no error here: `text` stays unset and the gateway's call() decides.
Result<ChatAnswer, GatewayError> read_answer(Protocol protocol, const std::string& requested, const http::Response& r) {
  if (r.status >= 300 && r.status <= 399)
    return Err(GatewayError::transport(fmt::format("redirect not followed (HTTP {})", r.status)));
  if (r.status < 200 || r.status > 299) return Err(GatewayError::provider_http(r.status, r.body));
  const std::string type = r.content_type();
  // A prefix test, so that "application/json; charset=utf-8" is accepted as well.
  if (!type.starts_with("application/json"))
    return Err(GatewayError::parse(
        fmt::format("expected JSON, got content-type `{}`; body: {}", type, truncate_body(r.body, 200))));
  // Read without positions (nothing below needs them); a text that does not read goes
  // to parse(), which names the fault.
  json::Value v;
  if (json::Cursor c(r.body); !c.value(v) || !c.at_end()) {
    auto parsed = json::parse(r.body);
    if (!parsed)
      return Err(
          GatewayError::parse(fmt::format("{}; body: {}", parsed.error().to_string(), truncate_body(r.body, 200))));
    v = std::move(*parsed);
  }
  ChatAnswer a;
  // Set before the reply is looked at, so a reply with a missing or non-string "model" counts as
  // served by the requested one.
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
        // Content may be a plain string or a list of parts. A null content, or a list without a
        // text part, leaves the text unset, which differs from an empty string.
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
        // Unlike the OpenAI branch, a part must state its type as "text" here, so blocks of other
        // types ahead of the answer are skipped.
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
    // The budget is not known at this level, so zero is a placeholder; the gateway's call() puts
    // in the configured milliseconds when the budget is really spent.
    case http::HttpError::Kind::Timeout: return GatewayError::timeout(0);
    case http::HttpError::Kind::BodyTooLarge: return GatewayError::parse("provider response exceeds 8 MiB");
    case http::HttpError::Kind::InvalidRequest: return GatewayError::config(e.message);
    default: return GatewayError::transport(e.message);
  }
}

// True when each object schema reached states "additionalProperties": false. {"type": "object"}
// alone fails, and so does one whose additionalProperties is itself a schema. Having "properties"
// is enough to count as an object schema, even with no type given. An array is checked element by
// element, which lets "anyOf" and its like go through the same recursion as "items".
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

// A carriage return or line feed in a key would end its header line and start another. The cast
// matters where char is signed: without it, bytes of 0x80 and above would be negative and count as
// control characters.
bool splits_header(std::string_view key) {
  for (char c : key)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// Budgets beyond this (ten years) are cut to it: the deadline stays on the clock.
constexpr uint64_t kLongestBudgetMs = 315'360'000'000;

// How early a transport timeout may be reported against the budget and still be the
// budget's own: libcurl keeps time on its own monotonic clock, which may run a little
// apart from ours.
std::chrono::milliseconds budget_slack(std::chrono::milliseconds budget) {
  // A thousandth of the budget plus one millisecond: 30000 ms gives 31 ms, and a budget below one
  // second still gets the single millisecond.
  return std::chrono::milliseconds(1) + budget / 1000;
}

const std::shared_ptr<const http::Client>& shared_http() {
  static const std::shared_ptr<const http::Client> client = *http::Client::create();
  return client;
}

}  // namespace

Protocol protocol_for(const ProviderConfig& p) {
  // Tested before the model name, so a compatible server offering a model called
  // "claude-something" is still spoken to in the OpenAI form.
  if (p.openai_compatible) return Protocol::OpenAiChat;
  if (p.model.starts_with("claude")) return Protocol::AnthropicMessages;
  return Protocol::OpenAiChat;
}

Result<ResponseFormat, GatewayError> json_response_format(Protocol protocol, const json::Value& schema) {
  if (protocol != Protocol::OpenAiChat && protocol != Protocol::AnthropicMessages)
    return Err(GatewayError::config("structured-output schemas are not supported for this gateway adapter"));
  if (!strict_schema(schema))
    return Err(
        GatewayError::config("the chat client would change the structured schema; object schemas must explicitly set "
                             "additionalProperties: false"));
  return ResponseFormat{schema};
}

ChatOptions openai_compatible::chat_options(ChatOptions options, std::string_view model) {
  options.reasoning_effort.reset();
  // Added as an extra, this replaces the "model" member that request_body() writes, so the body
  // still holds the key once. Being appended last, it also wins over an earlier extra "model".
  options.extra.emplace_back("model", json::Value(std::string(model)));
  return options;
}

ChatClient::ChatClient(std::string url, Protocol protocol, std::string model, std::shared_ptr<const http::Client> http)
    : url_(std::move(url)), protocol_(protocol), model_(std::move(model)), http_(std::move(http)) {}

// The strings are taken by value so that the coroutine owns them across its suspension. The client
// itself is not owned: whoever awaits this must keep it alive until the end.
rt::Task<Result<ChatAnswer, GatewayError>> ChatClient::chat(
    std::string system, std::string user, ChatOptions options, std::optional<std::string> key,
    std::optional<std::chrono::steady_clock::time_point> deadline) const {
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
  if (deadline) {
    // Rounded up, so 0.4 ms left becomes a timeout of 1 ms. Rounding down would give 0 and report
    // a budget as spent while some of it remains.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return Err(GatewayError::timeout(0));
    req.timeout = left;
  }
  auto sent = http_->send(std::move(req));
  auto response = co_await std::move(sent);
  if (!response) co_return Err(from_http(response.error()));
  auto answer = read_answer(protocol_, model_, *response);
  // A cut answer is the caller's Truncated failure, not a schema one.
  if (answer && answer->text && !answer->stopped_at_limit && options.format &&
      protocol_ == Protocol::AnthropicMessages) {
    // Needed for this protocol only, since the OpenAI body carries the schema whole.
    auto kept = check_dropped_bounds(options.format->schema, *answer->text);
    if (!kept) co_return Err(kept.error());
  }
  co_return std::move(answer);
}

// Returns the cached client of an equal configuration and key, or builds and stores one. The lock
// covers both the search and the build, so two calls with the same new identity cannot each build
// a client.
Result<std::shared_ptr<const ChatClient>, GatewayError> ClientCache::get_or_build(
    const ProviderConfig& p, const std::optional<std::string>& key) {
  // Worked out before the lock is taken, which keeps the MAC work from holding up other calls.
  const std::string identity = identity_of(p, key);
  std::lock_guard lock(mu_);
  for (const Entry& e : entries_)
    if (e.identity == identity) return e.client;

  const Protocol protocol = protocol_for(p);
  std::string endpoint = p.base_url;
  if (!endpoint.ends_with("/")) endpoint += "/";
  std::string url;
  // Without a key the path is the chat-completions one whatever the protocol says. This relies on
  // call() having refused keyless calls for the other protocol.
  if (!key) url = join(p.base_url, "chat/completions");
  else url = endpoint + (protocol == Protocol::AnthropicMessages ? "messages" : "chat/completions");
  std::shared_ptr<const http::Client> client = shared_http();
  if (p.openai_compatible) {
    auto own = http::Client::create();
    // Leaves before the counter and the list are touched, so a failed build is not remembered and
    // the next call tries again.
    if (!own) return Err(GatewayError::config(fmt::format("could not build the HTTP client: {}", own.error())));
    client = std::move(*own);
  }
  auto built = std::make_shared<const ChatClient>(std::move(url), protocol, p.model, std::move(client));
  ++builds_;
  // The oldest entry built goes first; a hit does not move an entry back. A ninth identity
  // therefore drops the first even if it was just used. Calls still running on the dropped client
  // keep it through their own shared pointer.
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
  // The prompt is rendered before the provider settings are moved out of the request on the next
  // step.
  RenderedPrompt prompt = render(request.prompt_version, text, request.vocabulary, request.custom_prompt);
  auto called = call(std::move(prompt), std::move(request.provider),
                     Prices{request.price_in_per_million, request.price_out_per_million});
  Completion done = co_await std::move(called);
  // The request's own wrapper pasted into the user's text would be plainly wrong; it
  // goes before any check of the reply (its blankness) is made.
  if (done) done->text = unwrap_transcript_tags(std::move(done->text));
  co_return done;
}

// Passes a ready prompt straight through; unlike cleanup(), it does not unwrap transcript tags
// from the reply.
rt::Task<Completion> ChatGateway::complete(RenderedPrompt prompt, ProviderConfig provider, Prices prices) const {
  auto called = call(std::move(prompt), std::move(provider), prices);
  co_return co_await std::move(called);
}

// The one path for both entry points. Configuration and schema are checked before the key is
// resolved, so a call that cannot succeed never reaches the key store or the network.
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
  // The outer result tells whether resolving worked, the inner optional whether there is a key at
  // all; having none is valid and goes on without an authentication header.
  if (*key && splits_header(**key))
    co_return Err(
        GatewayError::missing_api_key(fmt::format("the {} key contains a line break or control character", p.id)));
  if (!*key && protocol != Protocol::OpenAiChat)
    co_return Err(GatewayError::config("a provider without a key must use the OpenAI chat-completions protocol"));
  // This local shared pointer keeps the client alive over the await below, even if another call
  // pushes it out of the cache meanwhile.
  auto client = cache_->get_or_build(p, *key);
  if (!client) co_return Err(client.error());

  if (p.openai_compatible) options = openai_compatible::chat_options(std::move(options), p.model);
  else if (!p.provider_reasoning) options.reasoning_effort = "none";
  // When unset, the OpenAI body has no limit at all, while the Anthropic one falls back to the
  // default in request_body().
  options.max_tokens = p.max_tokens;

  // The clock starts after the key has been resolved and the client found, so neither the budget
  // nor the reported latency includes waiting for the key store.
  const auto start = std::chrono::steady_clock::now();
  // A zero budget is over before anything is sent.
  if (p.timeout_ms == 0) co_return Err(GatewayError::timeout(0));
  // The budget rides on the HTTP request (no runtime timer raced against the exchange,
  // which costs two hops through the I/O driver per call); a timeout the transport
  // reports once the budget is spent is the budget's overrun.
  const auto budget = std::chrono::milliseconds(std::min<uint64_t>(p.timeout_ms, kLongestBudgetMs));
  // The cap on the budget matters here: a timeout_ms near the top of uint64_t would overflow the
  // clock's signed count and could put the deadline in the past.
  const auto deadline = start + budget;
  auto exchange =
      (*client)->chat(std::move(prompt.system), std::move(prompt.user), std::move(options), std::move(*key), deadline);
  auto answer = co_await std::move(exchange);
  if (!answer) {
    // A timeout near or past the deadline is reported with the configured budget in place of the
    // placeholder zero. One that comes clearly earlier is not the budget's doing and is passed on
    // as it is.
    if (answer.error().kind() == GatewayError::Kind::Timeout &&
        std::chrono::steady_clock::now() + budget_slack(budget) >= deadline)
      co_return Err(GatewayError::timeout(p.timeout_ms));
    co_return Err(answer.error());
  }

  const uint32_t tokens_in = saturating_cast<uint32_t>(answer->prompt_tokens);
  const uint32_t tokens_out = saturating_cast<uint32_t>(answer->completion_tokens);
  // Tested before the missing-text check, so a reply cut off before it produced any text is
  // reported as truncated, with its token counts, and not as a parse error.
  if (answer->stopped_at_limit) co_return Err(GatewayError::truncated(tokens_in, tokens_out));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const uint64_t latency =
      elapsed.count() < 0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  if (!answer->text) co_return Err(GatewayError::parse("provider response had no text content"));
  if (answer->model != p.model) {
    // For the user's own server both model names are logged as "custom", so the real names stay
    // out of the log; the completion still carries the served name.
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
  // Still valid although the prompt's system and user texts were moved into the exchange: only
  // those two members were moved from.
  out.prompt_version = std::string(prompt.version);
  // Prices are per million tokens, input first. With 1200 tokens in at 0.50 and 300 out at 1.50,
  // the cost is 0.0006 + 0.00045 = 0.00105. Dividing by a floating-point million avoids integer
  // division, which would turn both shares into 0.
  out.cost_usd = tokens_in / 1'000'000.0 * prices.first + tokens_out / 1'000'000.0 * prices.second;
  out.latency_ms = latency;
  out.tokens_in = tokens_in;
  out.tokens_out = tokens_out;
  co_return out;
}

}  // namespace dravo::llm
