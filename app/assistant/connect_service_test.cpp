/*
 * Runs Connectors against a temporary home folder with test settings, a fake command runner and an
 * opener that only collects links. Each test lays out the files and tools by which a client is
 * found, calls the commands, and checks the returned JSON together with the files, the recorded
 * list and the stored repairs. State carries over between calls within a test, so the order of the
 * steps matters.
 */
#include "app/assistant/connect_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <fstream>

#include "app/assistant/assistant_test_support.h"
#include "app/assistant/connect/cli.h"
#include "app/assistant/connect/safe_edit.h"
#include "app/assistant/state.h"
#include "app/base/golden_test_support.h"
#include "app/state/test_app_state.h"

namespace dravo::app::assistant::connect {
namespace {

namespace fs = std::filesystem;
using C = AssistantClientId;
using Act = commands::AssistantAction;

// The path the fixture gives out as this program's own. An entry with this command reads as
// connected, one with another command as stale.
constexpr std::string_view kServiceExe = "/opt/dravo/dravo-app";

// Plays an assistant's tool: "mcp add" and "mcp remove" change its state file, unless
// the next scripted outcome says otherwise.
class FakeRunner final : public Runner {
 public:
  // Fail and Hang report a bad outcome and Ignore reports success, yet all three leave the state
  // file untouched. Ignore therefore shows whether the caller checks the file after the tool has
  // run.
  enum class Then { Work, Fail, Hang, Ignore };
  explicit FakeRunner(std::function<std::optional<fs::path>(std::string_view tool)> state) : state_(std::move(state)) {}

  Result<RunOutcome, std::string> run(const fs::path& tool, const std::vector<std::string>& args,
                                      const std::vector<fs::path>&) override {
    // Logged before the script is looked at, so failed and hung calls count too. The verb is the
    // second argument, as in "mcp add".
    calls.push_back(tool.filename().string() + " " + args.at(1));
    // One scripted outcome is used up per call, and an empty script means Work. With {Fail}, the
    // first call fails and the next one works.
    const Then then = script.empty() ? Then::Work : script.front();
    if (!script.empty()) script.pop_front();
    if (then == Then::Fail) return RunOutcome{RunOutcome::Kind::Failed};
    if (then == Then::Hang) return RunOutcome{RunOutcome::Kind::TimedOut};
    if (then == Then::Ignore) return RunOutcome{};
    const auto file = state_(tool.filename().native());
    // Stays empty for "remove", which makes edit_entry take the entry out.
    std::optional<ServerEntry> wanted;
    if (args.at(1) == "add") wanted = ServerEntry{std::string(kServiceExe), {"--mcp"}};
    fs::create_directories(file->parent_path());
    if (tool.filename() == "codex") {
      // The Codex file is rewritten whole, so a remove leaves it empty and other content would be
      // lost.
      std::ofstream out(*file, std::ios::trunc);
      if (wanted) out << "[mcp_servers.dravo]\ncommand = \"" << kServiceExe << "\"\nargs = [\"--mcp\"]\n";
    } else {
      EXPECT_TRUE(edit_entry(*file, wanted));
    }
    return RunOutcome{};
  }

  std::deque<Then> script;
  std::vector<std::string> calls;

 private:
  std::function<std::optional<fs::path>(std::string_view)> state_;
};

class ConnectorsTest : public ::testing::Test {
 protected:
  ConnectorsTest() { fs::create_directories(home / "bin"); }

  // Static because it runs in a member's initializer, before the fixture is fully built.
  static std::shared_ptr<AppState> make_settings(const fs::path& root) {
    auto made = init_test_app_state(root);
    EXPECT_TRUE(made) << made.error();
    return std::shared_ptr<AppState>(std::move(*made));
  }

  Roots roots() const {
    Roots r;
    r.home = home;
    r.app_support = home / ".config";
    // The search path holds only the test's own folder, so tools installed on the machine cannot
    // change a result.
    r.path = (home / "bin").string();
    return r;
  }
  // Puts an executable stub on the search path so the tool is found; FakeRunner answers in its
  // place, so the script itself does not run.
  void tool(const char* name) const {
    const fs::path p = home / "bin" / name;
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, static_cast<fs::perms>(0755));
  }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string row_state(const std::string& row_json) {
    auto v = json::parse(row_json);
    // The row's "state" is an object that holds the state's name under a second "state" key, hence
    // the two lookups.
    return *v->find("state")->find("state")->as_string();
  }
  // Indexes the list by the enum's value, which relies on clients() answering in id order. It is a
  // full clients() call, so it also refreshes the stored repairs and may drop a mark.
  json::Value row_of(C client) {
    auto rows = connectors.clients();
    EXPECT_TRUE(rows) << rows.error();
    return json::parse(*rows)->as_array()->at(static_cast<size_t>(client));
  }

  // Members are built in this order: home and settings need dir, and connectors comes last because
  // it takes the ones above it.
  testing::TempDir dir;
  fs::path home = dir.path() / "home";
  std::shared_ptr<AppState> settings = make_settings(dir.path() / "app");
  std::shared_ptr<AssistantState> assistant = std::make_shared<AssistantState>(AssistantState::Parts{});
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>(
      [this](std::string_view t) { return t == "codex" ? codex_state_file(roots()) : claude_state_file(roots()); });
  std::vector<std::string> opened;
  bool open_fails = false;
  int repairs_changed = 0;
  Connectors connectors{Connectors::Parts{
      .assistant = assistant,
      .settings = settings,
      .executable = [] { return Result<std::string, std::string>(std::string(kServiceExe)); },
      .roots = [this] { return roots(); },
      .runner = runner,
      .open = [this](const std::string& link) -> Status<std::string> {
        if (open_fails) return Err(std::string("no handler"));
        opened.push_back(link);
        return {};
      },
      .repairs_changed = [this] { ++repairs_changed; },
  }};
};

TEST_F(ConnectorsTest, FiveRowsInIdOrderAndTheRecordedStaleOneNeedsRepair) {
  // The empty Claude folder is enough for Claude Desktop to count as installed, and .cursor below
  // does the same for Cursor. VS Code gets nothing and ends as notInstalled.
  fs::create_directories(home / ".config" / "Claude");
  tool("claude");
  write(home / ".claude.json", R"({"mcpServers": {"dravo": {"command": "/opt/dravo/dravo-app", "args": ["--mcp"]}}})");
  tool("codex");
  write(home / ".codex" / "config.toml", "[mcp_servers.dravo]\ncommand = \"/old/dravo-app\"\nargs = [\"--mcp\"]\n");
  fs::create_directories(home / ".cursor");
  // Only Codex is recorded, so its old path gives a repair. Claude Code shows as connected from
  // its file alone, without a record.
  ASSERT_TRUE(settings->update_config([](config::AppConfig& c) { c.meeting_assistant_connected = {C::Codex}; }));

  auto rows = connectors.clients();
  ASSERT_TRUE(rows) << rows.error();
  commands::testing::write_golden("assistant-clients.json", *rows);
  const json::Value list = json::parse(*rows).value();
  std::vector<std::string> states;
  for (const auto& r : *list.as_array()) states.push_back(*r.find("state")->find("state")->as_string());
  EXPECT_EQ(states,
            (std::vector<std::string>{"notConnected", "connected", "stalePath", "notConnected", "notInstalled"}));
  EXPECT_EQ(assistant->repairs(), (std::vector<RepairFact>{{C::Codex, ConnectAction::Repair}}));
  EXPECT_EQ(repairs_changed, 1);
  ASSERT_TRUE(connectors.clients());
  EXPECT_EQ(repairs_changed, 1);  // nothing changed: nothing republished
}

TEST_F(ConnectorsTest, ClaudeDesktopIsWrittenWaitsForARestartAndIsForgottenWhenItsEntryGoes) {
  const fs::path file = home / ".config" / "Claude" / "claude_desktop_config.json";
  // The leading comment and the extra key make this a file that strict JSON parsing would refuse,
  // and the connect below still has to edit it.
  write(file, "// my settings\n{\n  \"theme\": \"dark\"\n}\n");
  // Nothing is recorded yet, so there is nothing to forget and the action is not on offer.
  auto forget_plan = connectors.plan(C::ClaudeDesktop, Act::Forget);
  ASSERT_FALSE(forget_plan);
  EXPECT_EQ(forget_plan.error(), "Claude Desktop changed since this page read it. Try again.");
  auto plan = connectors.plan(C::ClaudeDesktop, Act::Connect);
  ASSERT_TRUE(plan) << plan.error();
  std::string golden = *plan;  // the test's home shown as a person's
  // Replaces each occurrence of the temporary home, whose path differs between runs. The loop ends
  // because the replacement does not contain the text searched for.
  for (size_t at; (at = golden.find(home.string())) != std::string::npos;)
    golden.replace(at, home.string().size(), "/home/me");
  commands::testing::write_golden("assistant-connect-plan.json", golden);
  EXPECT_EQ(json::parse(*plan)->find("way")->as_string()->c_str(), std::string("file"));

  auto row = connectors.connect(C::ClaudeDesktop, Act::Connect);
  ASSERT_TRUE(row) << row.error();
  commands::testing::write_golden("assistant-connect-row.json", *row);
  // The entry is written, but the registry has not seen Claude Desktop since, so the restart mark
  // decides the state.
  EXPECT_EQ(row_state(*row), "needsRestart");
  EXPECT_EQ(read_entry(file), EntryRead(Found{{std::string(kServiceExe), {"--mcp"}}}));
  EXPECT_TRUE(fs::exists(backup_path(file)));
  EXPECT_EQ(settings->config().meeting_assistant_connected, (std::vector<C>{C::ClaudeDesktop}));

  // The entry removed by hand: missing, offered back, and a repair for the attention items.
  ASSERT_TRUE(edit_entry(file, std::nullopt));
  // This call also stores the Reconnect repair that is checked below.
  const json::Value missing = row_of(C::ClaudeDesktop);
  EXPECT_EQ(*missing.find("state")->find("state")->as_string(), "missing");
  EXPECT_EQ(json::to_string(*missing.find("actions")),
            R"([{"action":"reconnect","confirm":true},{"action":"forget","confirm":false}])");
  EXPECT_EQ(assistant->repairs(), (std::vector<RepairFact>{{C::ClaudeDesktop, ConnectAction::Reconnect}}));

  // Forget clears the record and the repair. With neither entry nor record left, Remove is then
  // refused.
  auto forgot = connectors.connect(C::ClaudeDesktop, Act::Forget);
  ASSERT_TRUE(forgot) << forgot.error();
  EXPECT_EQ(row_state(*forgot), "notConnected");
  EXPECT_TRUE(settings->config().meeting_assistant_connected.empty());
  EXPECT_TRUE(assistant->repairs().empty());
  auto gone = connectors.connect(C::ClaudeDesktop, Act::Remove);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Claude Desktop changed since this page read it. Try again.");
}

TEST_F(ConnectorsTest, CommandLineAssistantsChangeThroughTheirToolsAndAreCheckedAfter) {
  tool("claude");
  tool("codex");
  auto plan = connectors.plan(C::Codex, Act::Connect);
  ASSERT_TRUE(plan) << plan.error();
  // The copied text is a shell command, with the program's path in quotes.
  EXPECT_EQ(*json::parse(*plan)->find("text")->as_string(), "codex mcp add dravo -- '/opt/dravo/dravo-app' --mcp");
  auto row = connectors.connect(C::ClaudeCode, Act::Connect);
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row_state(*row), "connected");  // no restart to wait for

  // A stale entry: repair removes, then adds; a refused remove stops there.
  write(home / ".claude.json", R"({"mcpServers": {"dravo": {"command": "/old", "args": ["--mcp"]}}})");
  runner->calls.clear();
  // The one scripted failure hits the remove, so the add is never tried and the log holds a single
  // call.
  runner->script = {FakeRunner::Then::Fail};
  auto refused = connectors.connect(C::ClaudeCode, Act::Repair);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Claude Code could not change its settings. Use Copy instead.");
  EXPECT_EQ(runner->calls, (std::vector<std::string>{"claude remove"}));
  auto repaired = connectors.connect(C::ClaudeCode, Act::Repair);
  ASSERT_TRUE(repaired) << repaired.error();
  // The log still has the refused remove in front, followed by the remove and add of the second
  // attempt.
  EXPECT_EQ(runner->calls, (std::vector<std::string>{"claude remove", "claude remove", "claude add"}));
  EXPECT_EQ(row_state(*repaired), "connected");

  runner->script = {FakeRunner::Then::Hang};
  auto hung = connectors.connect(C::Codex, Act::Connect);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "Codex did not answer. Try again.");
  // The tool reports success without changing its file, and only the check afterwards turns that
  // into an error.
  runner->script = {FakeRunner::Then::Ignore};
  auto ignored = connectors.connect(C::Codex, Act::Connect);
  ASSERT_FALSE(ignored);
  EXPECT_EQ(ignored.error(), "Codex did not keep the change. Use Copy instead.");
  // Neither the hung nor the ignored attempt left a record. The script is used up now, so the next
  // Connect works and Codex is added after Claude Code.
  EXPECT_EQ(settings->config().meeting_assistant_connected, (std::vector<C>{C::ClaudeCode}));
  ASSERT_TRUE(connectors.connect(C::Codex, Act::Connect));
  EXPECT_EQ(settings->config().meeting_assistant_connected, (std::vector<C>{C::ClaudeCode, C::Codex}));
}

TEST_F(ConnectorsTest, InstallLinksAreOpenedAndTheRowWaitsForTheEditor) {
  fs::create_directories(home / ".cursor");
  fs::create_directories(home / ".config" / "Code");
  // Cursor is connected through an install link, and plan refuses that action although connect
  // accepts it.
  auto plan = connectors.plan(C::Cursor, Act::Connect);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "Cursor changed since this page read it. Try again.");

  open_fails = true;
  auto failed = connectors.connect(C::Cursor, Act::Connect);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Dravo could not open Cursor.");
  // A link that could not be opened leaves no mark, so the row does not claim to wait for the
  // editor.
  EXPECT_EQ(*row_of(C::Cursor).find("state")->find("state")->as_string(), "notConnected");

  open_fails = false;
  auto cursor = connectors.connect(C::Cursor, Act::Connect);
  ASSERT_TRUE(cursor) << cursor.error();
  EXPECT_EQ(row_state(*cursor), "opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("cursor://anysphere.cursor-deeplink/mcp/install?name=dravo&config="));
  write(home / ".cursor" / "mcp.json",
        R"({"mcpServers": {"dravo": {"command": "/opt/dravo/dravo-app", "args": ["--mcp"]}}})");
  // Once the entry is in Cursor's file, it outweighs the opened mark.
  EXPECT_EQ(*row_of(C::Cursor).find("state")->find("state")->as_string(), "connected");

  // VS Code reads as unchecked even before a link is opened, and as opened afterwards.
  EXPECT_EQ(*row_of(C::VsCode).find("state")->find("state")->as_string(), "unchecked");
  ASSERT_TRUE(connectors.connect(C::VsCode, Act::Connect));
  EXPECT_EQ(*row_of(C::VsCode).find("state")->find("state")->as_string(), "opened");
  EXPECT_TRUE(settings->config().meeting_assistant_connected.empty());  // links are never recorded
}

TEST_F(ConnectorsTest, TheStartUpTaskStoresRecordedRepairsOnlyWithAccessOn) {
  tool("codex");
  // The file lists another server but not this one, so the recorded connection is missing and asks
  // for Reconnect, where a wrong path would ask for Repair.
  write(home / ".codex" / "config.toml", "[mcp_servers.other]\ncommand = \"x\"\n");
  ASSERT_TRUE(settings->update_config([](config::AppConfig& c) { c.meeting_assistant_connected = {C::Codex}; }));
  connectors.store_recorded_repairs();
  // Access has not been switched on yet, so the list comes out empty. It equals the stored one,
  // and the hook stays silent.
  EXPECT_TRUE(assistant->repairs().empty());
  EXPECT_EQ(repairs_changed, 0);
  ASSERT_TRUE(settings->update_config(
      [](config::AppConfig& c) { c.meeting_assistant_access = config::MeetingAssistantAccess::ReadOnly; }));
  connectors.store_recorded_repairs();
  EXPECT_EQ(assistant->repairs(), (std::vector<RepairFact>{{C::Codex, ConnectAction::Reconnect}}));
  EXPECT_EQ(repairs_changed, 1);
}

}  // namespace
}  // namespace dravo::app::assistant::connect
