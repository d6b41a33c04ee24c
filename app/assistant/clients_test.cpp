/*
 * Checks the client registry mostly through the JSON its change callback receives, and also covers
 * name matching, the relay entry check and the lookup of the running program's file. The fixture
 * stores each payload as a string and gives the registry a clock set by hand, so a test can count
 * events as well as compare state. A registry test opens its connections first, because the
 * numbers connected() returns are what saw, read and gone take.
 */
#include "app/assistant/clients.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/assistant/connect.h"

namespace dravo::app::assistant {
namespace {

using C = AssistantClientId;

// Two names hold two known words and so pin the order of matching: "Claude Code with vscode" must
// give Claude Code and "cursor-vscode" must give Cursor. Testing for vscode first would break
// both.
TEST(Clients, NamesMapByTheFirstMatchingWord) {
  const struct {
    const char* name;
    std::optional<C> want;
  } cases[] = {
      {"claude-code", C::ClaudeCode},
      {"Claude Code with vscode", C::ClaudeCode},
      {"claude-ai", C::ClaudeDesktop},
      {"CODEX-mcp-client", C::Codex},
      {"cursor-vscode", C::Cursor},
      {"Visual Studio Code", C::VsCode},
      {"vscode", C::VsCode},
      {"mcp-inspector", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(label_for(c.name), c.want) << c.name;
}

class RegistryTest : public ::testing::Test {
 protected:
  std::vector<std::string> events;
  uint64_t now = 1000;
  // Declared after events and now, so both exist before the registry is built and outlive it; the
  // lambdas reach them through this.
  ClientRegistry registry{[this](const ConnectionFacts& f) { events.push_back(f.to_json()); }, [this] { return now; }};
};

TEST_F(RegistryTest, AFreshRegistryHasNoRowsAndAnOffListener) {
  EXPECT_EQ(registry.facts().to_json(), R"({"listener":{"state":"off"},"rows":[]})");
  EXPECT_TRUE(events.empty());
}

TEST_F(RegistryTest, AConnectionBecomesItsClientAndReadsMoveItsTime) {
  const uint64_t a = registry.connected();
  EXPECT_EQ(a, 0u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.back(),
            R"({"listener":{"state":"off"},"rows":[{"client":null,"name":"An assistant","lastReadUnixMs":null}]})");
  registry.saw(a, "claude-code");
  EXPECT_EQ(
      events.back(),
      R"({"listener":{"state":"off"},"rows":[{"client":"claude_code","name":"Claude Code","lastReadUnixMs":null}]})");
  const size_t sent = events.size();
  registry.saw(a, "Claude Code 2.1");  // the same client: no event
  // A missing name does not take back a client already recognised; that would change the row and
  // add an event.
  registry.saw(a, std::nullopt);
  EXPECT_EQ(events.size(), sent);
  registry.read(a);
  EXPECT_EQ(registry.facts().rows.at(0).last_read, 1000u);
  EXPECT_EQ(events.size(), sent + 1);
  registry.gone(a);
  registry.gone(a);  // already gone: no event
  // One event came from the read and one from the first gone.
  EXPECT_EQ(events.size(), sent + 2);
  EXPECT_TRUE(registry.facts().rows.empty());
  EXPECT_EQ(registry.connected(), 1u);  // numbers are never reused
}

TEST_F(RegistryTest, ConnectionsOfOneClientMakeOneRowWithTheLatestRead) {
  const uint64_t a = registry.connected(), b = registry.connected(), c = registry.connected();
  registry.saw(a, "Claude Desktop");
  registry.saw(b, "claude-ai");
  registry.saw(c, "cursor");
  registry.read(a);
  now = 5000;
  registry.read(b);
  // Connection a read at 1000 and b at 5000; both are Claude Desktop, so they share a row with the
  // later time.
  auto rows = registry.facts().rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (ClientRow{C::ClaudeDesktop, "Claude Desktop", 5000}));
  EXPECT_EQ(rows[1], (ClientRow{C::Cursor, "Cursor", std::nullopt}));
  EXPECT_TRUE(registry.sees(C::ClaudeDesktop));
  registry.gone(b);
  // With b gone the row falls back to a's read at 1000, so times must be kept per connection and
  // not per client.
  EXPECT_EQ(registry.facts().rows[0].last_read, 1000u);
  registry.gone(a);
  EXPECT_FALSE(registry.sees(C::ClaudeDesktop));
  EXPECT_EQ(registry.facts().rows.size(), 1u);
}

TEST_F(RegistryTest, TheListenerStateSendsAnEventOnlyWhenItChanges) {
  registry.set_listener(ListenerFailed{"one"});
  registry.set_listener(ListenerFailed{"one"});
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(events.back(), R"({"listener":{"state":"failed","error":"one"},"rows":[]})");
  registry.set_listener(ListenerFailed{"two"});
  registry.set_listener(ListenerListening{});
  registry.set_listener(ListenerOff{});
  registry.set_listener(ListenerOff{});
  // The four are failed "one", failed "two", listening and off. A new error text counts as a
  // change; the two repeats do not.
  EXPECT_EQ(events.size(), 4u);
}

TEST(ServerEntry, OnlyTheExactCommandWithTheRelaySwitchStartsUs) {
  const std::string exe = "/opt/Dravo/dravo-app";
  const struct {
    ServerEntry entry;
    std::string exe;
    bool starts;
  } cases[] = {
      {{exe, {"--mcp"}}, exe, true},
      {{exe, {"--mcp", "--verbose"}}, exe, false},
      {{exe, {}}, exe, false},
      {{"/opt/dravo/dravo-app", {"--mcp"}}, exe, false},
      {{"C:\\Dravo\\DRAVO-MCP.EXE", {}}, "C:\\Dravo\\DRAVO-MCP.EXE", true},
      {{"/x/dravo-mcp.exe", {"--mcp"}}, "/x/dravo-mcp.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.entry.starts(c.exe), c.starts) << c.entry.command;
}

TEST(ServerEntry, TheProgramFileIsTheCanonicalPathOfAFileStillThere) {
  auto self = executable();
  ASSERT_TRUE(self);
  EXPECT_TRUE(std::filesystem::path(*self).is_absolute());
  // Canonicalising again must change nothing, so no link or ".." is left in the path.
  EXPECT_EQ(std::filesystem::canonical(*self).native(), *self);
  EXPECT_EQ(executable_from(*self + " (deleted)").error(), kNoProgramFile);
  EXPECT_EQ(executable_from("/no/such/program").error(), kNoProgramFile);
}

}  // namespace
}  // namespace dravo::app::assistant
