/*
 * Runs the three assistant commands through the router against a fake that notes each client and
 * action it is asked for. The same rig is called first without connectors and then with them,
 * which shows that they are looked up on each call.
 */
#include <gtest/gtest.h>

#include "app/base/neighbours.h"
#include "app/commands/arg_records.h"
#include "app/commands/router_test_support.h"

namespace dravo::commands {
namespace {

using testing::err_text;
using testing::ok;
using testing::RouterRig;

class FakeConnectors final : public AssistantConnectors {
 public:
  Result<std::string, std::string> clients() override { return std::string("[]"); }
  // Always refuses, so the test sees a connector's sentence arrive as the command's error.
  Result<std::string, std::string> plan(config::AssistantClientId client, AssistantAction action) override {
    asked.emplace_back(client, action);
    return Err(std::string("Cursor changed since this page read it. Try again."));
  }
  Result<std::string, std::string> connect(config::AssistantClientId client, AssistantAction action) override {
    asked.emplace_back(client, action);
    return std::string(R"({"client":"codex"})");
  }
  std::vector<std::pair<config::AssistantClientId, AssistantAction>> asked;
};

TEST(AssistantConnectCommands, TheWordsReachTheConnectorsInTheirOrder) {
  RouterRig rig;
  EXPECT_EQ(rig.call("assistant_clients"), err_text("`assistant_clients` is not available in this build yet"));
  auto connectors = std::make_shared<FakeConnectors>();
  rig.states->manage<AssistantConnectors>(connectors);
  EXPECT_EQ(rig.call("assistant_clients"), ok("[]"));
  const char* words[] = {"connect", "remove", "repair", "reconnect", "forget"};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(rig.call("assistant_connect", std::string(R"({"client":"codex","action":")") + words[i] + "\"}"),
              ok(R"({"client":"codex"})"));
  EXPECT_EQ(rig.call("assistant_connect_plan", R"({"client":{"cursor":null},"action":"connect"})"),
            err_text("Cursor changed since this page read it. Try again."));
  // Five `connect` calls and one `plan`. `clients` notes nothing, so the list call does not count.
  ASSERT_EQ(connectors->asked.size(), 6u);
  // The word at place i must decode to the action numbered i, the order that the command's own
  // word table depends on.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(connectors->asked[i].second, static_cast<AssistantAction>(i));
  EXPECT_EQ(connectors->asked[5].first, config::AssistantClientId::Cursor);
  // "fix" is no action word, so the call is refused.
  EXPECT_FALSE(rig.call("assistant_connect", R"({"client":"codex","action":"fix"})").ok);
}

}  // namespace
}  // namespace dravo::commands
