/*
 * Drives the chat gateway against a fake provider and checks both ends of each exchange: the
 * request that arrived and the result or error the caller gets back. A test queues a behaviour or
 * sets a reply on fake_, awaits a completion, then reads the recorded requests, the last body, the
 * logs or the client cache. A pushed behaviour is used up by one request, while a reply or usage
 * that was set stays until it is set again, so the order of these calls matters. The registry test
 * at the end needs no gateway and checks the provider table, the prices and the base address taken
 * from the environment.
 */
#include "core/llm/chat_gateway.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tools/llm_fakes/llm_test_support.h"
#include "core/llm/meeting_prompts.h"
#include "core/llm/registry.h"

namespace dravo::llm {
namespace {

using fakes::Behaviour;
using fakes::Recorded;

// Gives null for a missing key, so EXPECT_FALSE(at(...)) asserts absence, while the dereferencing
// checks rely on the key being there.
const json::Value* at(const json::Value& v, std::string_view key) { return v.find(key); }

TEST_F(GatewayTest, OpenAiWire) {
  ProviderConfig p = openai();
  p.max_tokens = 100;
  auto got = complete(gateway_, prompt(), p);
  ASSERT_TRUE(got) << got.error().to_string();
  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer sk-test");
  const json::Value body = last_body();
  EXPECT_EQ(*at(body, "model")->as_string(), "gpt-5.6-luna");
  EXPECT_EQ(at(body, "temperature")->as_f64(), 0.0);
  EXPECT_EQ(*at(body, "reasoning_effort")->as_string(), "none");
  // The configured limit of 100 travels under the newer key only; sending max_tokens as well would
  // fail the next check.
  EXPECT_EQ(at(body, "max_completion_tokens")->as_u64(), 100u);
  EXPECT_FALSE(at(body, "max_tokens"));
  // The system text must come first and the user text second, as two separate messages.
  const json::Array& messages = *at(body, "messages")->as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(*messages[0].find("content")->as_string(), "sys");
  EXPECT_EQ(*messages[1].find("content")->as_string(), "hello");
  EXPECT_EQ(got->text, "Cleaned by the fake.");
  EXPECT_EQ(got->provider, "openai");
  EXPECT_EQ(got->prompt_version, "cleanup/v3");
}

TEST_F(GatewayTest, KeylessOwnServerWire) {
  ProviderConfig p = own("my-model");
  // With the extra slash the path must still come out with single slashes, so the gateway has to
  // join the base and the endpoint without doubling it.
  p.base_url += "/";
  auto got = complete(gateway_, prompt(), p);
  ASSERT_TRUE(got) << got.error().to_string();
  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  // Having no key means no header at all, not a "Bearer" with nothing after it. Here count() also
  // avoids operator[], which would insert the missing entry.
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
  const json::Value body = last_body();
  EXPECT_FALSE(at(body, "reasoning_effort"));
  EXPECT_EQ(*at(body, "model")->as_string(), "my-model");

  // A keyless "claude" model on the own server still goes over the OpenAI protocol.
  ASSERT_TRUE(complete(gateway_, prompt(), own("claude-local")));
  EXPECT_EQ(fake_.requests().back().path, "/v1/chat/completions");
}

TEST_F(GatewayTest, AnthropicAndOpenRouterWire) {
  ProviderConfig a = openai("sk-ant", "claude-sonnet-5");
  // Only the id, key and model differ from the OpenAI setup, yet path, headers and body all
  // change. The OpenRouter case below also names a claude model and stays on chat completions, so
  // a claude name does not settle the protocol alone.
  a.id = "anthropic";
  auto got = complete(gateway_, prompt(), a);
  ASSERT_TRUE(got) << got.error().to_string();
  Recorded r = fake_.requests().back();
  EXPECT_EQ(r.path, "/v1/messages");
  EXPECT_EQ(r.headers["x-api-key"], "sk-ant");
  EXPECT_EQ(r.headers["anthropic-version"], "2023-06-01");
  EXPECT_EQ(r.headers.count("authorization"), 0u);
  const json::Value body = last_body();
  // This protocol carries the system text in a top-level field instead of a first message.
  EXPECT_EQ(*at(body, "system")->as_string(), "sys");
  EXPECT_EQ(at(body, "temperature")->as_f64(), 0.0);
  // Only the presence of the limit is checked here; its amount is left open.
  EXPECT_TRUE(at(body, "max_tokens"));
  EXPECT_EQ(got->text, "Cleaned by the fake.");

  ProviderConfig o = openai("sk-or", "anthropic/claude-sonnet-5");
  o.id = "openrouter";
  ASSERT_TRUE(complete(gateway_, prompt(), o));
  EXPECT_EQ(fake_.requests().back().path, "/v1/chat/completions");
  EXPECT_EQ(fake_.requests().back().headers["authorization"], "Bearer sk-or");
}

TEST_F(GatewayTest, OutcomesOfMisbehavingProviders) {
  struct Case {
    Behaviour behaviour;
    GatewayError::Kind kind;
    // Compared with starts_with because the rest of the message can vary, such as the body excerpt
    // or the transport detail.
    std::string display_prefix;
  };
  const Case cases[] = {
      {Behaviour::Redirect, GatewayError::Kind::Transport, "llm transport error: redirect not followed (HTTP 302)"},
      {Behaviour::EventStream, GatewayError::Kind::Parse,
       "failed to parse llm provider response: expected JSON, got content-type `text/event-stream`; body: data: "},
      {Behaviour::Html, GatewayError::Kind::Parse,
       "failed to parse llm provider response: expected JSON, got content-type `text/html"},
      {Behaviour::CutShort, GatewayError::Kind::Transport, "llm transport error: "},
      {Behaviour::Unauthorized, GatewayError::Kind::ProviderHttp, "llm provider returned HTTP 401 (body_len=31,"},
      {Behaviour::Huge, GatewayError::Kind::Parse,
       "failed to parse llm provider response: provider response exceeds 8 MiB"},
      {Behaviour::Length, GatewayError::Kind::Truncated,
       "provider response was cut off at max tokens (512 tokens out)"},
  };
  for (const Case& c : cases) {
    // One behaviour is queued per call, so a silent second attempt would meet the fake's normal
    // reply and succeed, which the ASSERT_FALSE below would catch.
    fake_.push(c.behaviour);
    auto got = complete(gateway_, prompt(), openai());
    ASSERT_FALSE(got) << int(c.behaviour);
    EXPECT_EQ(got.error().kind(), c.kind) << got.error().to_string();
    EXPECT_TRUE(got.error().to_string().starts_with(c.display_prefix)) << got.error().to_string();
  }
  // The redirect has to be reported, not followed, so none of the requests recorded so far may
  // have gone to that path.
  for (const Recorded& r : fake_.requests()) EXPECT_NE(r.path, "/elsewhere");

  fake_.push(Behaviour::Length);
  auto cut = complete(gateway_, prompt(), openai());
  // The table above compares only kind and message prefix; this compares the whole error,
  // including both token counts, of which 512 is the output count seen in the message.
  EXPECT_EQ(cut.error(), GatewayError::truncated(1200, 512));

  // The budget ends a stalled exchange on either path of the HTTP client: a numeric
  // loopback address is driven on the awaiting thread, a host name on the client's own.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    fake_.push(Behaviour::Trickle);
    ProviderConfig slow = openai();
    // Swaps just the nine characters of the address, so the port and path of the fake server are
    // kept.
    slow.base_url.replace(slow.base_url.find("127.0.0.1"), 9, host);
    slow.timeout_ms = 300;
    auto timed = complete(gateway_, prompt(), slow);
    ASSERT_FALSE(timed) << host;
    // The error carries the configured budget of 300 ms, not the time that was measured, which
    // keeps the comparison exact.
    EXPECT_EQ(timed.error(), GatewayError::timeout(300)) << host;
  }

  ProviderConfig zero = openai();
  zero.timeout_ms = 0;
  // A zero budget is a timeout in its own right; it does not mean "no limit".
  EXPECT_EQ(complete(gateway_, prompt(), zero).error(), GatewayError::timeout(0));
}

TEST_F(GatewayTest, UsageCostAndServedModel) {
  auto priced = complete(gateway_, prompt(), openai(), {2.5, 15});
  ASSERT_TRUE(priced);
  EXPECT_EQ(priced->tokens_in, 1000u);
  EXPECT_EQ(priced->tokens_out, 500u);
  // Prices are per million tokens: 1000 × 2.5 / 1,000,000 = 0.0025 for input plus 500 × 15 /
  // 1,000,000 = 0.0075 for output gives 0.01.
  EXPECT_DOUBLE_EQ(priced->cost_usd, 0.01);

  // An answer without usage is still a success: the counts fall to zero and so does the cost, even
  // though prices were given.
  fake_.push(Behaviour::NoUsage);
  auto free = complete(gateway_, prompt(), openai(), {2.5, 15});
  ASSERT_TRUE(free);
  EXPECT_EQ(free->tokens_in, 0u);
  EXPECT_EQ(free->cost_usd, 0.0);

  // Counts from the provider are clamped to 32 unsigned bits: 5,000,000,000 becomes 4,294,967,295,
  // and -3 becomes 0 instead of wrapping round to a huge number.
  fake_.set_usage(5'000'000'000LL, -3);
  auto huge = complete(gateway_, prompt(), openai());
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->tokens_in, 4294967295u);
  EXPECT_EQ(huge->tokens_out, 0u);
  // Usage set on the fake lasts, so the usual counts are put back before the test goes on.
  fake_.set_usage(1000, 500);

  constexpr std::string_view kServed = "provider served a different model than requested; stamping the served identity";
  fake_.push(Behaviour::DatedModel);
  auto dated = complete(gateway_, prompt(), openai());
  ASSERT_TRUE(dated);
  // The completion is stamped with the name the provider says it served, not the one requested,
  // and the difference is logged once.
  EXPECT_EQ(dated->model, "gpt-5.6-luna-2026-01-15");
  auto warned = logs_->events_with(kServed);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].field("served_model").find("gpt-5.6-luna-2026-01-15"), std::string::npos);

  fake_.push(Behaviour::DatedModel);
  auto mine = complete(gateway_, prompt(), own("secret-model"));
  ASSERT_TRUE(mine);
  warned = logs_->events_with(kServed);
  // The log collects over the whole test, so the second warning is at index 1.
  ASSERT_EQ(warned.size(), 2u);
  // For a user's own server both names are logged as "custom", because the model name is private
  // there. The last check searches every log line, so the name may not slip out in some other
  // event either.
  EXPECT_NE(warned[1].field("requested_model").find("custom"), std::string::npos);
  EXPECT_NE(warned[1].field("served_model").find("custom"), std::string::npos);
  EXPECT_FALSE(logs_->any_line_contains("secret-model"));
}

TEST_F(GatewayTest, RefusalsBeforeAnyRequest) {
  // Both fields are bad at once, which pins the order of the checks: the address is reported
  // before the model, and an address of spaces counts as empty.
  ProviderConfig blank = openai();
  blank.base_url = "   ";
  blank.model = "";
  EXPECT_EQ(complete(gateway_, prompt(), blank).error().to_string(),
            "invalid llm gateway configuration: provider.base_url must not be empty");

  ProviderConfig claude = openai("", "claude-sonnet-5");
  // Without a key this claude configuration is refused, whereas the keyless "claude-local" on the
  // own server goes through because it uses the chat-completions protocol.
  claude.key_source = NoKey{};
  EXPECT_EQ(
      complete(gateway_, prompt(), claude).error().to_string(),
      "invalid llm gateway configuration: a provider without a key must use the OpenAI chat-completions protocol");

  RenderedPrompt loose = prompt();
  // The schema lacks "additionalProperties": false; the strict one further down differs in that
  // alone and is accepted.
  loose.schema = *json::parse(R"({"type":"object","properties":{"ok":{"type":"boolean"}}})");
  ProviderConfig stored = openai();
  stored.key_source = KeyFromStore{config::KeyProvider::OpenAi};
  // A key store that fails on reading proves the order: if the key were fetched before the schema
  // check, the error would not be of kind Config.
  keys_->fail_with("must not be read");
  auto refused = complete(gateway_, loose, stored);
  // Lifts the store failure before the assertions, so an early exit from the test cannot leave it
  // set.
  keys_->fail_with(std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GatewayError::Kind::Config);
  EXPECT_EQ(refused.error().text().size(), 114u);
  // Holds for all three refusals above: none got as far as building an HTTP client, let alone
  // sending a request.
  EXPECT_EQ(gateway_.cache().builds(), 0u);
  EXPECT_TRUE(fake_.requests().empty());

  RenderedPrompt strict = prompt();
  strict.schema =
      *json::parse(R"({"type":"object","properties":{"ok":{"type":"boolean"}},"additionalProperties":false})");
  ASSERT_TRUE(complete(gateway_, strict, openai()));
  const json::Value body = last_body();
  // The schema is passed on unchanged, inside a wrapper that needs a name; "response" is the one
  // the gateway supplies.
  EXPECT_EQ(*body.find("response_format")->find("json_schema")->find("schema"), *strict.schema);
  EXPECT_EQ(*body.find("response_format")->find("json_schema")->find("name")->as_string(), "response");
}

// Every key of every object in `v`, nested ones included.
void collect_keys(const json::Value& v, std::vector<std::string>& out) {
  // A value that is neither object nor array passes both tests and ends the recursion. Property
  // names are collected along with schema keywords, so a schema with a property called "minimum"
  // would upset the count made from this list.
  if (const json::Object* o = v.as_object())
    for (const json::Member& m : *o) {
      out.push_back(m.key);
      collect_keys(m.value, out);
    }
  if (const json::Array* a = v.as_array())
    for (const json::Value& e : *a) collect_keys(e, out);
}

// The Anthropic structured-output form: the schema goes under output_config.format
// without the keywords that provider refuses, and the answer is held to them instead.
TEST_F(GatewayTest, AnthropicStructuredOutputChecksTheDroppedBounds) {
  ProviderConfig a = openai("sk-ant", "claude-sonnet-5");
  a.id = "anthropic";
  RenderedPrompt notes = prompt();
  notes.schema = schema(MeetingPromptVersion::ActionsV4);

  const std::string ok =
      R"({"items":[{"text":"Send the deck","said_by":3,"assignee":"Ana","evidence":[3,4],"due":null}]})";
  fake_.set_reply(ok);
  auto sent = complete(gateway_, notes, a);
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(sent->text, ok);
  const json::Value body = last_body();
  EXPECT_FALSE(body.find("output_format"));
  // Looks up in two steps so that a missing output_config fails the assertion below instead of
  // dereferencing null.
  const json::Value* format = body.find("output_config") ? body.find("output_config")->find("format") : nullptr;
  ASSERT_TRUE(format);
  EXPECT_EQ(*format->find("type")->as_string(), "json_schema");
  // The bounds sit on nested fields such as items/0/text, so checking the top level alone would
  // miss them.
  std::vector<std::string> keys;
  collect_keys(*format->find("schema"), keys);
  for (std::string_view refused : {"maxLength", "maxItems", "minimum", "maximum"})
    EXPECT_EQ(std::count(keys.begin(), keys.end(), refused), 0) << refused;
  // What stays is the schema itself: its types, required lists and nesting.
  EXPECT_EQ(*format->find("schema")->find("required"), *notes.schema->find("required"));
  EXPECT_EQ(*format->find("schema")->find("properties")->find("items")->find("items")->find("additionalProperties"),
            json::Value(false));

  // One character over the bound; the accented text of 200 characters further down is accepted.
  const std::string long_text(201, 'x');
  // Each reply breaks one rule, and `where` is the path of the value at fault. Several sit right
  // beside an accepted value: said_by 100000 against 99999, or four evidence entries against
  // three.
  struct Case {
    std::string reply;
    std::string where;
  } broken[] = {
      {R"({"items":[{"text":")" + long_text + R"(","said_by":3,"assignee":null,"evidence":[3],"due":null}]})",
       "/items/0/text"},
      {R"({"items":[{"text":"a","said_by":100000,"assignee":null,"evidence":[3],"due":null}]})", "/items/0/said_by"},
      {R"({"items":[{"text":"a","said_by":0,"assignee":null,"evidence":[3],"due":null}]})", "/items/0/said_by"},
      {R"({"items":[{"text":"a","said_by":3,"assignee":null,"evidence":[1,2,3,4],"due":null}]})", "/items/0/evidence"},
      {R"({"items":[{"text":"a","said_by":3,"assignee":")" + std::string(61, 'y') + R"(","evidence":[3],"due":null}]})",
       "/items/0/assignee"},
      {R"({"items":[{"text":"a","said_by":3,"assignee":null,"evidence":[0],"due":null}]})", "/items/0/evidence/0"},
      {R"({"items":[)" +
           [] {
             // Six valid items are one list too long, so the fault lies with "/items" and not with
             // an entry. The comma goes before every item but the first.
             std::string six;
             for (int i = 0; i < 6; ++i)
               six +=
                   std::string(i ? "," : "") + R"({"text":"a","said_by":3,"assignee":null,"evidence":[3],"due":null})";
             return six;
           }() +
           "]}",
       "/items"},
  };
  for (const Case& c : broken) {
    fake_.set_reply(c.reply);
    auto refused = complete(gateway_, notes, a);
    ASSERT_FALSE(refused) << c.where;
    EXPECT_EQ(refused.error().kind(), GatewayError::Kind::Parse) << c.where;
    // The backticks make the match exact: without them "/items" would also be found in an error
    // about "/items/0/text".
    EXPECT_NE(refused.error().text().find("`" + c.where + "`"), std::string::npos) << refused.error().text();
  }

  // A text at its bound counted in characters, not bytes, is kept.
  const std::string accents = R"({"items":[{"text":")" + [] {
    std::string s;
    // The letter takes two bytes in UTF-8, so the text is 200 characters but 400 bytes and would
    // be refused by a byte count.
    for (int i = 0; i < 200; ++i) s += "\u00e9";
    return s;
  }() + R"(","said_by":99999,"assignee":null,"evidence":[1,2,3],"due":"Friday"}]})";
  fake_.set_reply(accents);
  EXPECT_TRUE(complete(gateway_, notes, a));

  // Every other provider gets the schema as it stands and the answer unchecked here.
  fake_.set_reply(broken[0].reply);
  // The overlong text that was refused for Anthropic comes back as a success here, and the schema
  // goes out with its bounds still in it.
  auto other = complete(gateway_, notes, openai());
  ASSERT_TRUE(other) << other.error().to_string();
  EXPECT_EQ(*last_body().find("response_format")->find("json_schema")->find("schema"), *notes.schema);
}

TEST_F(GatewayTest, ClientCacheHoldsEightAndSharesConnections) {
  for (uint64_t t = 1; t <= 9; ++t) {
    ProviderConfig p = openai();
    // Nine different timeouts, 5001 to 5009, need nine clients, so the timeout is part of what
    // tells cached clients apart.
    p.timeout_ms = 5000 + t;
    ASSERT_TRUE(complete(gateway_, prompt(), p));
  }
  EXPECT_EQ(gateway_.cache().builds(), 9u);
  EXPECT_EQ(gateway_.cache().size(), 8u);
  ProviderConfig first = openai();
  first.timeout_ms = 5001;
  // The cache kept eight of nine, and 5001, the oldest, was the one dropped: asking for it again
  // costs a tenth build.
  ASSERT_TRUE(complete(gateway_, prompt(), first));
  EXPECT_EQ(gateway_.cache().builds(), 10u);

  ProviderConfig last = openai();
  last.timeout_ms = 5009;
  // Starts the fake's records afresh, so the connection count below covers just the two calls that
  // follow.
  fake_.clear();
  ASSERT_TRUE(complete(gateway_, prompt(), last));
  ASSERT_TRUE(complete(gateway_, prompt(), last));
  EXPECT_EQ(gateway_.cache().builds(), 10u);
  // Reusing the cached client is what lets the second request travel over the first one's
  // connection.
  EXPECT_EQ(fake_.connections(), 1u);
}

TEST_F(GatewayTest, CleanupRendersThePromptVersion) {
  CleanupRequest req{openai(), {"Nginx"}, std::nullopt, 1, 6, PromptVersion::CleanupV4};
  auto got = run(gateway_.cleanup("um a<b", req));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->prompt_version, "cleanup/v4");
  const json::Value body = last_body();
  const json::Array& messages = *body.find("messages")->as_array();
  // The "<" of the dictated text is escaped, so speech that contains markup cannot close or
  // imitate the transcript wrapper.
  EXPECT_EQ(*messages[1].find("content")->as_string(), "<transcript> um a&lt;b </transcript>");
  EXPECT_TRUE(messages[0].find("content")->as_string()->ends_with("<vocabulary> Nginx </vocabulary>"));

  // A reply that echoes the request's wrapper comes back without it; a free completion
  // is left as the provider wrote it.
  fake_.set_reply("<transcript> um a&lt;b, cleaned </transcript>");
  auto wrapped = run(gateway_.cleanup("um a<b", req));
  ASSERT_TRUE(wrapped);
  // Only the wrapper and the spaces inside it are removed; the escaped "&lt;" is left as the
  // provider wrote it.
  EXPECT_EQ(wrapped->text, "um a&lt;b, cleaned");
  // The reply set above still applies, so the same text runs through both paths and only the
  // cleanup path unwraps it.
  auto free_text = complete(gateway_, prompt(), openai());
  ASSERT_TRUE(free_text);
  EXPECT_EQ(free_text->text, "<transcript> um a&lt;b, cleaned </transcript>");
}

TEST(Registry, TableAndPrices) {
  using config::CleanupProvider;
  ASSERT_EQ(cloud_providers().size(), 3u);
  for (const CloudProvider& row : cloud_providers()) {
    EXPECT_EQ(row.id, config::provider_word(row.key));  // the key store names the same providers
    // Looking a row up by its id must lead back to the same provider, which also rules out two
    // rows sharing an id.
    EXPECT_EQ(cloud_provider_by_id(row.id), row.provider);
  }
  EXPECT_EQ(cloud_provider(CleanupProvider::OpenRouter).default_base, "https://openrouter.ai/api/v1");
  EXPECT_EQ(cloud_provider(CleanupProvider::OpenAi).default_base, "https://api.openai.com/v1");
  EXPECT_EQ(cloud_provider(CleanupProvider::Anthropic).label, "Anthropic");
  // The price depends on the provider as well as the model: the same name costs 1 and 6 here but
  // 2.5 and 15 under OpenAI.
  EXPECT_EQ(pricing_for(CleanupProvider::OpenRouter, "gpt-5.6-terra"), Prices(1, 6));
  EXPECT_EQ(pricing_for(CleanupProvider::OpenAi, "gpt-5.6-terra"), Prices(2.5, 15));
  EXPECT_EQ(pricing_for(CleanupProvider::Anthropic, "Claude-Sonnet-5"), Prices(1, 6));
  EXPECT_EQ(pricing_for(CleanupProvider::OpenRouter, "anthropic/claude-sonnet-5"), Prices(3, 15));
  // The override must be in place before the configuration is made, and it is removed straight
  // after so that later tests in this process do not see it. The configuration keeps its own copy
  // of the address.
  setenv("DRAVO_ANTHROPIC_BASE_URL", "http://127.0.0.1:9/v1", 1);
  ProviderConfig p = cloud_provider_config(CleanupProvider::Anthropic, "claude-sonnet-5", 4000);
  unsetenv("DRAVO_ANTHROPIC_BASE_URL");
  EXPECT_EQ(p.base_url, "http://127.0.0.1:9/v1");
  // The configuration only says which stored key to use; it does not carry the key text.
  EXPECT_EQ(p.key_source, KeySource(KeyFromStore{config::KeyProvider::Anthropic}));
  EXPECT_FALSE(p.provider_reasoning || p.openai_compatible || p.max_tokens);
}

}  // namespace
}  // namespace dravo::llm
