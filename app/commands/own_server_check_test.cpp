// `verify_own_server` against a loopback OpenAI-compatible fake: which key the check
// uses, what it refuses before any request, and that a typed key is used only there.
#include <gtest/gtest.h>

#include "app/base/golden_test_support.h"
#include "app/commands/router_test_support.h"
#include "core/base/log_capture.h"
#include "core/config/memory_key_store.h"
#include "tools/llm_fakes/llm_fake.h"

namespace dravo::commands {
namespace {

using config::KeyProvider;
using testing::err_text;
using testing::RouterRig;

// A phrase distinctive enough that finding it in a log line can only mean that the key was logged.
constexpr std::string_view kTyped = "sk-typed-only-for-this-check";

// Joins the router to a key store in memory and a fake server with one model, "tiny". The listing
// gives a context of 8192 tokens and the properties give 4096, so a reply shows which number was
// used.
class OwnServerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered under the base type, which is the type the command works with. The test keeps the
    // same store to inspect it or make it fail.
    rig_.states->manage<config::KeyStore>(keys_);
    fake_.route_get("/v1/models", 200, R"({"data":[{"id":"tiny","meta":{"n_ctx":8192}}]})");
    fake_.route_get("/props", 200, R"({"model_alias":"tiny","default_generation_settings":{"n_ctx":4096}})");
  }
  // The credential and the model are inserted as raw JSON, so a model name must bring its own
  // quotes, while the default is a bare null. The structured check is off, so replies report
  // structuredOutput as skipped.
  std::string draft(const std::string& base, const std::string& credential, const std::string& model = "null") {
    return R"({"draft":{"baseUrl":")" + base + R"(","model":)" + model + R"(,"credential":)" + credential +
           R"(,"checkStructured":false}})";
  }
  // Saves the address and model but no key. Tests that need a saved key put it in keys_
  // themselves.
  void save_server(const std::string& base) {
    ASSERT_TRUE(rig_.app_state->update_config(
        [&](config::AppConfig& c) { c.own_server = *config::OwnServerConfig::create(base, "tiny", std::nullopt); }));
  }

  RouterRig rig_;
  std::shared_ptr<config::MemoryKeyStore> keys_ = std::make_shared<config::MemoryKeyStore>();
  fakes::LlmFake fake_;
};

TEST_F(OwnServerCheck, TheTypedKeyGoesToTheServerOnlyAndIsKeptNowhere) {
  log::ScopedCapture logs;
  auto a = rig_.call("verify_own_server",
                     draft(fake_.base(), R"({"kind":"replace","secret":")" + std::string(kTyped) + "\"}"));
  // The comparison below takes latencyMs out of the answer itself, because it differs between
  // runs. All the rest of the reply is fixed, and a failed answer must stop the test before that
  // value is dereferenced.
  ASSERT_TRUE(a.ok) << a.json;
  // The listing at "/v1" becomes the address; the smaller runtime context wins.
  EXPECT_EQ(a.json, R"({"baseUrl":")" + fake_.base() +
                        R"(/v1","models":["tiny"],"model":"tiny","runtimeContextTokens":4096,)"
                        R"("advertisedMaxContextTokens":null,"chat":{"state":"ok","latencyMs":)" +
                        std::to_string(*json::parse(a.json)->find("chat")->find("latencyMs")->as_u64()) +
                        R"(},"structuredOutput":{"state":"skipped"},"plainHttp":false})");
  // The key must be on each request the check made, not just on the chat request.
  for (const auto& r : fake_.requests())
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + std::string(kTyped)) << r.path;
  // Neither the key store nor the log nor the settings may hold a trace of the check.
  EXPECT_EQ(keys_->item_count(), 0u);
  EXPECT_FALSE(logs->any_line_contains(kTyped));
  EXPECT_EQ(rig_.app_state->config().own_server, std::nullopt);
}

TEST_F(OwnServerCheck, TheSavedKeyServesOnlyTheSavedAddress) {
  save_server(fake_.base() + "/v1");
  ASSERT_TRUE(keys_->set(KeyProvider::OwnServer, "sk-saved"));
  // The draft has a trailing slash that the saved address lacks. The two still count as the same
  // server, so the saved key is used.
  auto same = rig_.call("verify_own_server", draft(fake_.base() + "/v1/", R"({"kind":"useSaved"})"));
  ASSERT_TRUE(same.ok) << same.json;
  EXPECT_EQ(*testing::view_key(same, "chat").find("state"), json::Value("ok"));
  EXPECT_EQ(fake_.requests().back().headers.at("authorization"), "Bearer sk-saved");

  // Another address: refused without a request, so the saved key reaches no other host.
  fake_.clear();
  fakes::LlmFake other;
  auto elsewhere = rig_.call("verify_own_server", draft(other.base(), R"({"kind":"useSaved"})"));
  ASSERT_TRUE(elsewhere.ok) << elsewhere.json;
  // The refusal is a normal reply whose chat part has failed, not a command error, so a page can
  // show it beside the other results.
  EXPECT_EQ(testing::view_key(elsewhere, "chat"), *json::parse(R"({"state":"failed","kind":"unauthorized"})"));
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(OwnServerCheck, ASavedKeyTheKeyRingCannotGiveAsksForTheKeyAgain) {
  save_server(fake_.base() + "/v1");
  ASSERT_TRUE(keys_->set(KeyProvider::OwnServer, "sk-saved"));
  // The store is made to fail after the key was saved, so the key exists but cannot be read. The
  // command then rejects before it builds the probe, which is why no request arrives.
  keys_->fail_with("the key ring is locked");
  EXPECT_EQ(rig_.call("verify_own_server", draft(fake_.base() + "/v1", R"({"kind":"useSaved"})")),
            err_text("Enter the API key again: the saved one couldn’t be read."));
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(OwnServerCheck, NoSavedServerAndNoModelAreOutcomesNotErrors) {
  // In the first case there is no saved server, so the saved read gives no address and no key. In
  // the second the draft names no model and the server lists two, "a" and "b", so there is no
  // single one to take, unlike the lone "tiny" in the first test.
  const struct {
    std::string credential;
    std::string listing;
    std::string chat;
  } cases[] = {
      {R"({"kind":"useSaved"})", R"({"data":[{"id":"a"}]})", R"({"state":"failed","kind":"unauthorized"})"},
      {R"({"kind":"none"})", R"({"data":[{"id":"a"},{"id":"b"}]})", R"({"state":"failed","kind":"noModel"})"},
  };
  for (const auto& c : cases) {
    // Replaces the listing from SetUp for this path.
    fake_.route_get("/v1/models", 200, c.listing);
    auto a = rig_.call("verify_own_server", draft(fake_.base() + "/v1", c.credential));
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(testing::view_key(a, "chat"), *json::parse(c.chat)) << c.credential;
    EXPECT_EQ(testing::view_key(a, "structuredOutput"), *json::parse(R"({"state":"skipped"})"));
  }
}

TEST_F(OwnServerCheck, GoldenReply) {
  // Uses a literal address instead of the fake's, so the golden text does not depend on where the
  // fake listens.
  auto a = rig_.call("verify_own_server", draft("http://192.168.1.20:8080", R"({"kind":"replace","secret":" "})"));
  ASSERT_TRUE(a.ok) << a.json;
  testing::write_golden("own-server-probe.json", a.json);
}

}  // namespace
}  // namespace dravo::commands
