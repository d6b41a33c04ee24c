/*
 * Runs the own-server check through a real ChatGateway, mostly against the fixture's fake HTTP
 * server, and compares the resulting report. A test first sets routes, pushed behaviours and saved
 * settings on the fixture, then calls `probe`, which copies that state into a request and runs it
 * to the end. The assertions read both the report and the requests the fake server recorded, so
 * the order of calls, the key header and the request limits are tested along with the outcome.
 */
#include "core/llm/endpoint_probe.h"

#include <gtest/gtest.h>

#include "tools/llm_fakes/llm_test_support.h"

namespace dravo::llm {
namespace {

using fakes::Behaviour;

class ProbeTest : public GatewayTest {
 protected:
  // Reads `saved_` and `saved_key_` at the moment of the call, so a test must set them first; a
  // later change affects only the next probe.
  ProbeReport probe(std::string base, std::optional<std::string> model = std::nullopt,
                    ProbeCredential cred = ProbeNoKey{}, bool structured = false) {
    ProbeRequest r;
    r.credential = std::move(cred);
    r.base_url = std::move(base);
    r.model = std::move(model);
    r.check_structured = structured;
    r.gateway = gw_;
    r.saved_base_url = saved_;
    r.saved_key = saved_key_;
    return run(probe_own_server(std::move(r)));
  }
  // Gives nothing both for a passed check and for a skipped one, so tests that expect success look
  // for CheckOk themselves.
  static std::optional<ProbeFailure> failed(const CheckOutcome& o) {
    if (auto* f = std::get_if<CheckFailed>(&o)) return f->kind;
    return std::nullopt;
  }
  std::shared_ptr<const LlmGateway> gw_ = std::make_shared<ChatGateway>();
  std::optional<std::string> saved_;
  OwnServerKey saved_key_ = OwnServerNoKey{};
};

TEST_F(ProbeTest, AddressAndKeyStops) {
  // Without an http or https scheme the address is refused: the report carries no base address and
  // the structured check is skipped.
  ProbeReport bad = probe("localhost:1234");
  EXPECT_EQ(failed(bad.chat), ProbeFailure::InvalidUrl);
  EXPECT_TRUE(bad.base_url.empty());
  EXPECT_TRUE(std::holds_alternative<CheckSkipped>(bad.structured_output));

  // A blank typed key stops before any request, with plain http judged already.
  auto blank = ProbeKey{std::make_shared<const std::string>("  ")};
  EXPECT_TRUE(probe("http://10.1.2.3:8080", "m", blank).plain_http);
  EXPECT_FALSE(probe("http://127.0.0.1:8080", "m", blank).plain_http);
  EXPECT_FALSE(probe("http://localhost:8080", "m", blank).plain_http);
  EXPECT_FALSE(probe("https://10.1.2.3", "m", blank).plain_http);
  EXPECT_EQ(failed(probe("http://10.1.2.3:8080", "m", blank).chat), ProbeFailure::Unauthorized);

  // The saved key only for the saved address (both normalised).
  saved_ = fake_.base() + "/v1/";
  saved_key_ = OwnServerKeyText{std::make_shared<const std::string>("sk-saved")};
  // Another host does not get the saved key, and asking for it there ends as Unauthorized.
  EXPECT_EQ(failed(probe("http://10.9.9.9", "m", ProbeUseSaved{}).chat), ProbeFailure::Unauthorized);
  fake_.route_get("/v1/models", 200, R"({"data":[{"id":"m"}]})");
  // The typed address is the full chat URL and the saved one ends in "/v1/"; both come down to
  // base + "/v1", so they match and the saved key is sent.
  ProbeReport ok = probe(fake_.base() + "/v1/chat/completions", "m", ProbeUseSaved{});
  EXPECT_TRUE(std::holds_alternative<CheckOk>(ok.chat));
  EXPECT_EQ(fake_.requests().back().headers["authorization"], "Bearer sk-saved");
  // The address still matches here, so it is the unreadable key alone that ends the check.
  saved_key_ = OwnServerUnreadable{};
  EXPECT_EQ(failed(probe(fake_.base() + "/v1", "m", ProbeUseSaved{}).chat), ProbeFailure::Unauthorized);
  for (const auto& r : fake_.requests()) EXPECT_NE(r.path, "/props-unexpected");
}

TEST_F(ProbeTest, ListingFallbackContextsAndChat) {
  fake_.route_get("/v1/models", 200,
                  R"({"data":[{"id":"tiny","meta":{"n_ctx":4096,"n_ctx_train":32768}},{"id":"other"}]})");
  // The listing says 4096 for the running context and /props says 2048, so the test can tell which
  // source won.
  fake_.route_get("/props", 200, R"({"model_alias":"tiny","default_generation_settings":{"n_ctx":2048}})");
  ProbeReport r = probe(fake_.base(), "tiny");
  EXPECT_EQ(r.base_url, fake_.base() + "/v1");
  EXPECT_EQ(r.models, (std::vector<std::string>{"tiny", "other"}));
  // /props wins while its alias is the probed model; the trained size 32768 from the listing is
  // reported apart, as the advertised maximum.
  EXPECT_EQ(r.runtime_context_tokens, 2048u);
  EXPECT_EQ(r.advertised_max_context_tokens, 32768u);
  EXPECT_TRUE(std::holds_alternative<CheckOk>(r.chat));
  std::vector<std::string> paths;
  for (const auto& q : fake_.requests()) paths.push_back(q.path);
  // The typed address has no "/v1": "/models" is tried first and has no route, "/v1/models"
  // answers, and its prefix becomes the base address. "/props" is asked at the root, not below
  // "/v1".
  EXPECT_EQ(paths, (std::vector<std::string>{"/models", "/v1/models", "/props", "/v1/chat/completions"}));
  const json::Value chat = last_body();
  EXPECT_EQ(chat.find("max_tokens")->as_u64(), 8u);

  // With the alias of another model the 2048 says nothing about "tiny", so the listing's 4096 is
  // used.
  fake_.route_get("/props", 200, R"({"model_alias":"elsewhere","default_generation_settings":{"n_ctx":2048}})");
  EXPECT_EQ(probe(fake_.base(), "tiny").runtime_context_tokens, 4096u);
  // Two models are listed and none was named, so there is nothing to pick; a listing of one model
  // is picked from, as a later test shows.
  EXPECT_EQ(failed(probe(fake_.base()).chat), ProbeFailure::NoModel);
}

TEST_F(ProbeTest, LongListingsAndAdvertisedSizes) {
  std::string data = R"({"data":[)";
  for (int i = 1; i <= 250; ++i) {
    if (i > 1) data += ",";
    data += R"({"id":"m)" + std::to_string(i) + "\"";
    // Entry 230 lies beyond the 200 names the report keeps, yet its sizes must still be found. Its
    // zero `context_length` counts as unknown, so 8192 is taken from `max_context_length`.
    if (i == 230) data += R"(,"context_length":0,"max_context_length":8192,"meta":{"n_ctx":1024})";
    data += "}";
  }
  data += "]}";
  fake_.route_get("/v1/models", 200, data);
  ProbeReport r = probe(fake_.base() + "/v1", "m230");
  EXPECT_EQ(r.models.size(), 200u);
  EXPECT_EQ(r.advertised_max_context_tokens, 8192u);
  EXPECT_EQ(r.runtime_context_tokens, 1024u);
}

TEST_F(ProbeTest, ChatFailuresAndTheStructuredCheck) {
  fake_.route_get("/v1/models", 200, R"({"data":[{"id":"only"}]})");
  // A pushed behaviour is used up by the chat call of the next probe, while the listing route goes
  // on answering.
  fake_.push(Behaviour::ModelMissing);
  ProbeReport missing = probe(fake_.base() + "/v1");
  EXPECT_EQ(missing.model, "only");
  EXPECT_EQ(failed(missing.chat), ProbeFailure::ModelNotFound);
  // A NotFound reply is told apart from ModelMissing: it means the server does not speak the
  // protocol, not that the model is absent.
  fake_.push(Behaviour::NotFound);
  EXPECT_EQ(failed(probe(fake_.base() + "/v1").chat), ProbeFailure::NotOpenAiCompatible);
  fake_.push(Behaviour::Blank);
  EXPECT_EQ(failed(probe(fake_.base() + "/v1").chat), ProbeFailure::NotOpenAiCompatible);
  fake_.push(Behaviour::Length);
  EXPECT_TRUE(std::holds_alternative<CheckOk>(probe(fake_.base() + "/v1").chat));
  fake_.push(Behaviour::Unauthorized);
  // The structured check was asked for, but a failed chat check leaves it skipped rather than
  // failed.
  ProbeReport refused = probe(fake_.base() + "/v1", std::nullopt, ProbeNoKey{}, true);
  EXPECT_EQ(failed(refused.chat), ProbeFailure::Unauthorized);
  EXPECT_TRUE(std::holds_alternative<CheckSkipped>(refused.structured_output));

  struct Case {
    std::string reply;
    bool ok;
  };
  // White space around and inside the object is accepted. An extra member, the string "true" in
  // place of the boolean, and a fenced block are refused.
  for (const Case& c : {Case{" { \"ok\" : true } ", true}, Case{R"({"ok":true,"x":1})", false},
                        Case{R"({"ok":"true"})", false}, Case{"```json\n{\"ok\":true}\n```", false}}) {
    // The same reply answers both calls, so a text that fails the structured check still passes
    // the chat check.
    fake_.set_reply(c.reply);
    ProbeReport r = probe(fake_.base() + "/v1", std::nullopt, ProbeNoKey{}, true);
    EXPECT_TRUE(std::holds_alternative<CheckOk>(r.chat)) << c.reply;
    EXPECT_EQ(std::holds_alternative<CheckOk>(r.structured_output), c.ok) << c.reply;
    if (!c.ok) {
      EXPECT_EQ(failed(r.structured_output), ProbeFailure::StructuredOutputUnsupported);
    }
  }
  // The last recorded request is the structured one: it allows 64 tokens where the plain chat
  // check allows 8, and it carries a response format.
  const json::Value body = last_body();
  EXPECT_EQ(body.find("max_tokens")->as_u64(), 64u);
  EXPECT_TRUE(body.find("response_format"));
}

TEST_F(ProbeTest, UnreachableAndReportJson) {
  ProbeReport gone = probe("http://127.0.0.1:1/v1", "m");
  EXPECT_EQ(failed(gone.chat), ProbeFailure::Unreachable);
  // The whole text is compared, so member names and order are fixed. Unset values are written as
  // null, and the model is null although "m" was asked for.
  EXPECT_EQ(probe_report_json(gone),
            R"({"baseUrl":"http://127.0.0.1:1/v1","models":[],"model":null,"runtimeContextTokens":null,)"
            R"("advertisedMaxContextTokens":null,"chat":{"state":"failed","kind":"unreachable"},)"
            R"("structuredOutput":{"state":"skipped"},"plainHttp":false})");
  // These mappings need no server. A 400 becomes ModelNotFound because of its body text, and a 503
  // with an empty body counts as unreachable.
  EXPECT_EQ(chat_failure(GatewayError::provider_http(503, "")), ProbeFailure::Unreachable);
  EXPECT_EQ(chat_failure(GatewayError::provider_http(400, "model_not_found")), ProbeFailure::ModelNotFound);
  EXPECT_EQ(chat_failure(GatewayError::missing_api_key("x")), ProbeFailure::Unauthorized);
}

}  // namespace
}  // namespace dravo::llm
