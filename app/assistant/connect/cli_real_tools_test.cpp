// The command-line connectors over the assistants' real tools (from npm, run without
// network in a private HOME): the tools' own "mcp add" and "mcp remove" change their
// files, the connector reads the change back, and the tools' own "mcp get" shows the
// entry exactly as Dravo asked for it, a path with a blank and a single quote included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/assistant/assistant_test_support.h"
#include "app/assistant/connect/cli.h"
#include "app/assistant/connect/real_tools_test_support.h"
#include "app/assistant/connect/safe_edit.h"
#include "core/base/json.h"

namespace dravo::app::assistant::connect {
namespace {

namespace fs = std::filesystem;
using testing::RealTool;
using testing::run_shell;
using testing::sh_quoted;

const std::string kExe = "/opt/it's here/dravo-app";
const std::string kOld = "/opt/old/dravo-app";

class RealToolTest : public ::testing::TestWithParam<RealTool> {
 protected:
  void SetUp() override {
    real_ = testing::real_tool(GetParam());
    if (!real_) GTEST_SKIP() << testing::missing(GetParam());
    for (const char* name : {"HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("HOME", home().c_str(), 1);
    testing::install_offline(*real_, GetParam().name, home() / "bin");
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_) {
      if (v) ::setenv(name.c_str(), v->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  fs::path home() const { return dir_.path(); }
  Roots roots() const { return testing::home_with_tools(home()); }
  bool is_claude() const { return GetParam().name == "claude"; }
  const CliSpec& spec() const { return is_claude() ? kClaudeCode : kCodex; }
  // The tool itself, as a person would run it.
  testing::Ran tool(const std::string& args, bool with_errors = true) const {
    return run_shell("cd " + sh_quoted(home().string()) + " && " +
                         sh_quoted((home() / "bin" / GetParam().name).string()) + " " + args,
                     with_errors);
  }
  // What the tool's own "mcp get" says the entry starts, or none.
  std::optional<ServerEntry> tool_sees() const {
    if (is_claude()) {
      const auto got = tool("mcp get dravo");
      if (got.status != 0) return std::nullopt;
      EXPECT_NE(got.out.find("Scope: User config"), std::string::npos) << got.out;
      auto line = [&](std::string_view key) {
        const size_t at = got.out.find(key);
        if (at == std::string::npos) return std::string();
        const size_t start = at + key.size();
        return got.out.substr(start, got.out.find('\n', start) - start);
      };
      return ServerEntry{line("Command: "), {line("Args: ")}};
    }
    const auto got = tool("mcp get dravo --json", false);
    if (got.status != 0) return std::nullopt;
    auto v = json::parse(got.out);
    EXPECT_TRUE(v) << got.out;
    if (!v) return std::nullopt;
    const json::Value* t = v->find("transport");
    ServerEntry e{*t->find("command")->as_string(), {}};
    for (const json::Value& a : *t->find("args")->as_array()) e.args.push_back(*a.as_string());
    return e;
  }

  testing::TempDir dir_;
  std::optional<fs::path> real_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_P(RealToolTest, ConnectsRepairsAndRemovesThroughTheToolItself) {
  const CliClient client(spec());
  const std::string label = is_claude() ? "Claude Code" : "Codex";
  SystemRunner runner;
  const OpenInSystem open;
  const Roots r = roots();
  const ConnectContext ctx{r, kExe, runner, open};
  ASSERT_EQ(find_cli(GetParam().name, r), home() / "bin" / GetParam().name);
  EXPECT_EQ(row(client, r, kExe, false, std::nullopt, false).state, ConnectState::NotConnected);

  // The plan shows the command a person could type; the tool gets the path as one word.
  auto plan = client.plan(ctx, ConnectAction::Connect);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->text, std::string(GetParam().name) + " mcp add " + (is_claude() ? "--scope user " : "") +
                            "dravo -- '/opt/it'\\''s here/dravo-app' --mcp");
  auto connected = client.act(ctx, ConnectAction::Connect);
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ(client.read(r), EntryRead(Found{{kExe, {"--mcp"}}}));
  EXPECT_EQ(tool_sees(), (ServerEntry{kExe, {"--mcp"}}));
  EXPECT_EQ(row(client, r, kExe, true, std::nullopt, false).state, ConnectState::Connected);

  // An entry of an older install, written by the tool: repaired in place.
  ASSERT_EQ(tool("mcp remove dravo" + std::string(is_claude() ? " --scope user" : "")).status, 0);
  const auto old_added =
      tool("mcp add " + std::string(is_claude() ? "--scope user " : "") + "dravo -- " + kOld + " --mcp");
  ASSERT_EQ(old_added.status, 0) << old_added.out;
  const ClientRow stale = row(client, r, kExe, true, std::nullopt, false);
  EXPECT_EQ(stale.state, ConnectState::StalePath);
  ASSERT_EQ(stale.actions, (std::vector<OfferedAction>{{ConnectAction::Repair, true}}));
  auto repair_plan = client.plan(ctx, ConnectAction::Repair);
  ASSERT_TRUE(repair_plan) << repair_plan.error();
  EXPECT_EQ(repair_plan->replaces, entry_text(ServerEntry{kOld, {"--mcp"}}));
  auto repaired = client.act(ctx, ConnectAction::Repair);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(tool_sees(), (ServerEntry{kExe, {"--mcp"}}));

  auto removed = client.act(ctx, ConnectAction::Remove);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(client.read(r), EntryRead(NoEntry{}));
  EXPECT_FALSE(tool_sees().has_value());
  const ClientRow missing = row(client, r, kExe, true, std::nullopt, false);
  EXPECT_EQ(missing.state, ConnectState::Missing);

  // Removing again: Claude Code refuses (no such server), Codex says so and succeeds.
  auto again = client.act(ctx, ConnectAction::Remove);
  if (is_claude()) {
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), label + " could not change its settings. Use Copy instead.");
    // A repair whose remove fails never runs the add.
    auto failed_repair = client.act(ctx, ConnectAction::Repair);
    ASSERT_FALSE(failed_repair);
    EXPECT_EQ(failed_repair.error(), label + " could not change its settings. Use Copy instead.");
    EXPECT_FALSE(tool_sees().has_value());
  } else {
    EXPECT_TRUE(again) << again.error();
  }
}

// The tool keeps its own settings around Dravo's entry.
TEST_P(RealToolTest, TheToolsOtherServersStayAsTheyWere) {
  const CliClient client(spec());
  SystemRunner runner;
  const OpenInSystem open;
  const Roots r = roots();
  const ConnectContext ctx{r, kExe, runner, open};
  const auto other =
      tool("mcp add " + std::string(is_claude() ? "--scope user " : "") + "notes -- /usr/bin/notes-server");
  ASSERT_EQ(other.status, 0) << other.out;
  ASSERT_TRUE(client.act(ctx, ConnectAction::Connect));
  ASSERT_TRUE(client.act(ctx, ConnectAction::Remove));
  const auto listed = tool(is_claude() ? "mcp get notes" : "mcp get notes --json");
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_NE(listed.out.find("/usr/bin/notes-server"), std::string::npos) << listed.out;
}

INSTANTIATE_TEST_SUITE_P(Tools, RealToolTest, ::testing::Values(testing::kRealClaude, testing::kRealCodex),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravo::app::assistant::connect
