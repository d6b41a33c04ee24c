// The gateway and the own-server check against the real llama-server serving the
// tiny model as "tiny" behind a key.
#include <gtest/gtest.h>

#include "core/llm/endpoint_probe.h"
#include "tools/llm_fakes/llm_test_support.h"
#include "core/llm/local_runtime/real_server_support.h"

namespace dravo::llm {
namespace {

// One server process serves the whole suite, since the static pointer outlives each fixture
// object; the tests therefore must not change the server's state.
class RealOwnServerTest : public GatewayTest {
 protected:
  // The key given here has to match the one the tests send as the right key.
  static void SetUpTestSuite() { server_ = new testing::RealServer("tiny", "sk-own-server"); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    GatewayTest::SetUp();
    // A failed start is reported here, once per test: a fatal failure in SetUp keeps the test body
    // from running against a server that is not there.
    ASSERT_TRUE(server_->failure.empty()) << server_->failure;
  }
  static OwnServerKey key(std::string text) {
    return OwnServerKeyText{std::make_shared<const std::string>(std::move(text))};
  }
  static testing::RealServer* server_;
};
testing::RealServer* RealOwnServerTest::server_ = nullptr;

TEST_F(RealOwnServerTest, ACleanupCallAnswersOkAndAWrongKeyIsRefused) {
  const ProviderConfig provider =
      provider_config(server_->base() + "/v1", "tiny", key("sk-own-server"), 60000, std::nullopt);
  const Completion ok = complete(gateway_, prompt(), provider);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->text, "ok");
  EXPECT_EQ(ok->provider, "own_server");
  EXPECT_GT(ok->tokens_in, 0u);

  // Same address and model as the call above with only the key changed, so the 401 can come only
  // from the key.
  const Completion refused = complete(
      gateway_, prompt(), provider_config(server_->base() + "/v1", "tiny", key("sk-wrong"), 60000, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GatewayError::Kind::ProviderHttp);
  EXPECT_EQ(refused.error().status(), 401);
}

TEST_F(RealOwnServerTest, TheCheckListsTheServedModelAndItsChat) {
  ProbeRequest r;
  r.credential = ProbeKey{std::make_shared<const std::string>("sk-own-server")};
  // The base goes in without "/v1", unlike in the completion test, and the report must hand it
  // back unchanged.
  r.base_url = server_->base();
  r.model = "tiny";
  r.gateway = std::make_shared<ChatGateway>();
  const ProbeReport report = run(probe_own_server(std::move(r)));
  // llama-server lists its models at "/models" too, so the base stays as given.
  EXPECT_EQ(report.base_url, server_->base());
  EXPECT_EQ(report.models, std::vector<std::string>{"tiny"});
  EXPECT_EQ(report.model, "tiny");
  EXPECT_TRUE(std::holds_alternative<CheckOk>(report.chat)) << probe_report_json(report);
  EXPECT_EQ(report.runtime_context_tokens, 4096u);
  EXPECT_FALSE(report.plain_http);
}

}  // namespace
}  // namespace dravo::llm
