/*
 * Fixes the rules that turn an entry, a record and a mark into a row of the page, and the exact
 * texts built from the program's path. The row tests feed tables of cases to actions_for() and
 * row(), using a fake connector so that no files or tools are needed. A further test checks what
 * is remembered after an action and which repairs are due. The last one sends an awkward path
 * through the JSON, shell and link forms, where a single wrong quote would change the command.
 */
#include "app/assistant/connect/connector.h"

#include <gtest/gtest.h>

#include "app/assistant/connect/cli.h"
#include "app/assistant/connect/deeplink.h"
#include "app/assistant/connect/safe_edit.h"
#include "app/assistant/setup.h"

namespace dravo::app::assistant::connect {
namespace {

using A = ConnectAction;
using S = ConnectState;

// Puts names, order and confirm flags into one string, so a single comparison checks all three. A
// missing entry gives "reconnect! forget", and an empty list gives an empty string.
std::string offered_text(const std::vector<OfferedAction>& actions) {
  std::string out;
  for (const auto& a : actions)
    out += std::string(out.empty() ? "" : " ") + std::string(action_name(a.action)) + (a.confirm ? "!" : "");
  return out;
}

// "!" marks an action the page confirms first.
TEST(ConnectRows, ActionsFollowTheStateAndTheChannel) {
  const struct {
    S state;
    // Config files and the command line share this column because both must offer the same actions
    // in every state.
    const char* file_or_command;
    const char* link;
  } cases[] = {
      {S::NotInstalled, "", ""},
      {S::NotConnected, "connect!", "connect"},
      {S::NeedsRestart, "remove!", ""},
      {S::Connected, "remove!", ""},
      {S::StalePath, "repair!", "repair"},
      {S::Missing, "reconnect! forget", ""},
      {S::Unreadable, "", ""},
      {S::Opened, "", "connect"},
      {S::Unchecked, "connect!", "connect"},
  };
  for (const auto& c : cases) {
    // Names the state in a failure message, which would otherwise not tell which case of the loop
    // failed.
    SCOPED_TRACE(std::string(state_name(c.state)));
    EXPECT_EQ(offered_text(actions_for(Channel::ConfigFile, c.state, true)), c.file_or_command);
    EXPECT_EQ(offered_text(actions_for(Channel::CommandLine, c.state, true)), c.file_or_command);
    EXPECT_EQ(offered_text(actions_for(Channel::InstallLink, c.state, true)), c.link);
  }
  // An assistant that cannot act keeps only forget.
  EXPECT_EQ(offered_text(actions_for(Channel::CommandLine, S::Missing, false)), "forget");
  // A stale path would offer repair, but that needs a client that can act, so nothing is left.
  EXPECT_EQ(offered_text(actions_for(Channel::ConfigFile, S::StalePath, false)), "");
}

// A connector whose read answers what the test says.
class Reading final : public ConnectClient {
 public:
  Reading(AssistantClientId id, Channel channel, EntryRead read) : id_(id), channel_(channel), read_(std::move(read)) {}
  AssistantClientId id() const override { return id_; }
  Channel channel() const override { return channel_; }
  // The roots are ignored, which is why the tests can pass empty ones.
  EntryRead read(const Roots&) const override { return read_; }
  // Constantly true, so that the actions of a row follow from its state and channel alone.
  bool can_act(const Roots&) const override { return true; }
  Result<ConnectPlan, std::string> plan(const ConnectContext&, ConnectAction) const override {
    // row() calls neither plan nor act. Both are here only because the interface demands them.
    return Err(std::string());
  }
  Status<std::string> act(const ConnectContext&, ConnectAction) const override { return {}; }

 private:
  AssistantClientId id_;
  Channel channel_;
  EntryRead read_;
};

TEST(ConnectRows, TheStateComesFromTheEntryTheRecordAndTheMark) {
  const std::string exe = "/opt/dravo/dravo-app";
  // The one form that counts as connected: exactly this path, with --mcp as the sole argument.
  const EntryRead ours = Found{{exe, {"--mcp"}}};
  // The stale cases each differ from that form in one point: no argument, other letter case in the
  // path, or one argument too many. The opened cases show that the link mark wins over the record
  // when no entry is found, and also when the entry could not be checked.
  const struct {
    EntryRead read;
    bool recorded;
    std::optional<Mark> mark;
    bool seen;
    S want;
  } cases[] = {
      {NotInstalled{}, true, std::nullopt, false, S::NotInstalled},
      {Unreadable{"bad", "/f"}, true, std::nullopt, false, S::Unreadable},
      {ours, true, Mark::RestartPending, false, S::NeedsRestart},
      {ours, true, Mark::RestartPending, true, S::Connected},  // the desktop client arrived
      {ours, false, std::nullopt, false, S::Connected},
      {Found{{exe, {}}}, true, std::nullopt, false, S::StalePath},
      {Found{{"/OPT/dravo/dravo-app", {"--mcp"}}}, true, std::nullopt, false, S::StalePath},
      {Found{{exe, {"--mcp", "-v"}}}, true, std::nullopt, false, S::StalePath},
      {NoEntry{}, true, std::nullopt, false, S::Missing},
      {NoEntry{}, false, std::nullopt, false, S::NotConnected},
      {NoEntry{}, true, Mark::LinkOpened, false, S::Opened},
      {Unchecked{}, false, Mark::LinkOpened, false, S::Opened},
      {Unchecked{}, false, std::nullopt, false, S::Unchecked},
  };
  for (const auto& c : cases) {
    // The same client and channel serve every case, because row() uses the channel for the actions
    // and not for the state.
    const Reading client(AssistantClientId::ClaudeDesktop, Channel::ConfigFile, c.read);
    const ClientRow r = row(client, Roots{}, exe, c.recorded, c.mark, c.seen);
    // Compared by name, so a failure prints readable words instead of enum values.
    EXPECT_EQ(state_name(r.state), state_name(c.want));
  }
  const Reading unreadable(AssistantClientId::Codex, Channel::CommandLine,
                           Unreadable{"config.toml has an error.", "/h/c"});
  // Compares the whole text once, which also fixes the order of the keys. The error and file sit
  // inside the state object, and an unreadable client offers no action but still gets its snippet.
  EXPECT_EQ(
      row(unreadable, Roots{}, exe, false, std::nullopt, false).to_json(),
      R"({"client":"codex","name":"Codex","state":{"state":"unreadable","error":"config.toml has an error.","file":"/h/c"},"actions":[],"snippet":{"client":"Codex","place":"a terminal","text":"codex mcp add dravo -- '/opt/dravo/dravo-app' --mcp"}})");
}

TEST(ConnectRows, RecordingAndRepairsKeepIdOrder) {
  using C = AssistantClientId;
  // Codex was recorded first, yet ClaudeDesktop leads the result: the order is that of the ids,
  // not of the connecting.
  EXPECT_EQ(recorded_after({C::Codex}, Channel::ConfigFile, C::ClaudeDesktop, A::Connect),
            (std::vector<C>{C::ClaudeDesktop, C::Codex}));
  // Forgetting removes both copies of Codex, and ClaudeCode stays.
  EXPECT_EQ(recorded_after({C::Codex, C::Codex, C::ClaudeCode}, Channel::CommandLine, C::Codex, A::Forget),
            (std::vector<C>{C::ClaudeCode}));
  // Connecting through an install link leaves the record as it was, here empty.
  EXPECT_EQ(recorded_after({}, Channel::InstallLink, C::Cursor, A::Connect), (std::vector<C>{}));

  // The rows get their actions by hand and keep the default state, because merged_repairs() looks
  // only at the client and the actions.
  ClientRow stale;
  stale.client = C::Codex;
  stale.actions = {{A::Repair, true}};
  ClientRow missing;
  missing.client = C::ClaudeDesktop;
  missing.actions = {{A::Reconnect, true}, {A::Forget, false}};
  // Offers the same repair as the stale row, but its client is not in the record passed below, so
  // it must add nothing.
  ClientRow unrecorded = stale;
  unrecorded.client = C::ClaudeCode;
  // Repairs of clients without a row stay; the rows' own are derived again.
  const auto merged = merged_repairs({{C::Cursor, A::Repair}, {C::Codex, A::Reconnect}}, {stale, missing, unrecorded},
                                     {C::ClaudeDesktop, C::Codex});
  // The stored reconnect of Codex gives way to the repair its row now offers. Cursor has no row
  // and keeps its repair although it is not recorded. Of the two actions offered for
  // ClaudeDesktop, only the reconnect is a repair. Sorting then puts ClaudeDesktop first.
  EXPECT_EQ(merged,
            (std::vector<RepairFact>{{C::ClaudeDesktop, A::Reconnect}, {C::Codex, A::Repair}, {C::Cursor, A::Repair}}));

  EXPECT_EQ(mark_after(std::nullopt, Channel::ConfigFile, A::Repair), Mark::RestartPending);
  EXPECT_EQ(mark_after(std::nullopt, Channel::InstallLink, A::Connect), Mark::LinkOpened);
  // The command line passes on whatever mark was there, even one it would not set itself.
  EXPECT_EQ(mark_after(Mark::LinkOpened, Channel::CommandLine, A::Connect), Mark::LinkOpened);
  EXPECT_EQ(mark_after(Mark::LinkOpened, Channel::InstallLink, A::Forget), std::nullopt);
}

TEST(ConnectTexts, APathWithAQuoteAndABlank) {
  // The quote and the blank are both special to a shell, while JSON needs no escape for either, so
  // each format has to treat this path in its own way.
  const std::string exe = "/opt/it's here/dravo-app";
  using C = AssistantClientId;
  EXPECT_EQ(setup::snippet_for(exe, C::ClaudeDesktop),
            (setup::SetupSnippet{
                "Claude Desktop", "claude_desktop_config.json (Settings \u203a Developer \u203a Edit Config)",
                "{\n  \"mcpServers\": {\n    \"dravo\": {\n      \"args\": [\n        \"--mcp\"\n      ],\n"
                "      \"command\": \"/opt/it's here/dravo-app\"\n    }\n  }\n}"}));
  EXPECT_EQ(setup::snippet_for(exe, C::Cursor).place, "~/.cursor/mcp.json");
  // A single-quoted shell string cannot contain a single quote. The text therefore closes the
  // string, adds an escaped quote and opens it again, which turns it's into it'\''s.
  EXPECT_EQ(setup::snippet_for(exe, C::ClaudeCode).text,
            "claude mcp add --scope user dravo -- '/opt/it'\\''s here/dravo-app' --mcp");
  EXPECT_EQ(setup::snippet_for(exe, C::Codex).text, "codex mcp add dravo -- '/opt/it'\\''s here/dravo-app' --mcp");
  // Two layers: the JSON is built first and then quoted for the shell as a whole, so the quote in
  // the path is escaped by the outer layer only.
  EXPECT_EQ(setup::snippet_for(exe, C::VsCode).text,
            "code --add-mcp '{\"args\":[\"--mcp\"],\"command\":\"/opt/it'\\''s here/dravo-app\",\"name\":\"dravo\"}'");
  // The opposite case: the double quote and the backslash are escaped by JSON, and the shell's
  // single quotes leave them as they are.
  EXPECT_EQ(setup::snippet_for("/a\"b\\c", C::VsCode).text,
            "code --add-mcp '{\"args\":[\"--mcp\"],\"command\":\"/a\\\"b\\\\c\",\"name\":\"dravo\"}'");
  // Repair is two commands in this order, so the old entry gives up the name before the new one
  // takes it.
  EXPECT_EQ(
      setup::command_text("claude", claude_commands(A::Repair, exe), exe),
      "claude mcp remove dravo --scope user\nclaude mcp add --scope user dravo -- '/opt/it'\\''s here/dravo-app' --mcp");
  // Commands hold plain arguments, so the path is not quoted here. Quoting belongs to the text
  // shown for copying. The "--" keeps --mcp from being read as an option of the tool itself.
  EXPECT_EQ(codex_commands(A::Connect, exe), (Commands{{"mcp", "add", "dravo", "--", exe, "--mcp"}}));
  EXPECT_EQ(codex_commands(A::Remove, exe), (Commands{{"mcp", "remove", "dravo"}}));
  // Forget changes only the record, so there is no command to run.
  EXPECT_TRUE(claude_commands(A::Forget, exe).empty());

  const std::string cursor = cursor_install_url(exe);
  // The two equals signs at the end must appear as %3D%3D, because a bare one separates names from
  // values in a query.
  EXPECT_EQ(cursor,
            "cursor://anysphere.cursor-deeplink/mcp/install?name=dravo&config="
            "eyJhcmdzIjpbIi0tbWNwIl0sImNvbW1hbmQiOiIvb3B0L2l0J3MgaGVyZS9kcmF2by1hcHAifQ%3D%3D");
  // This link carries the JSON itself, percent-encoded. The blank becomes %20 and the slash %2F,
  // while the single quote stays as it is.
  EXPECT_EQ(
      vscode_install_url(exe),
      "vscode:mcp/install?%7B%22args%22%3A%5B%22--mcp%22%5D%2C%22command%22%3A%22%2Fopt%2Fit's%20here%2Fdravo-app%22%2C"
      "%22name%22%3A%22dravo%22%7D");
  // Encoding works on UTF-8 bytes, so the one accented letter becomes the two groups %C3%A9. The
  // plus, slash, equals sign and colon are encoded too.
  EXPECT_EQ(percent_encode("\u00e9+/=:"), "%C3%A9%2B%2F%3D%3A");
}

}  // namespace
}  // namespace dravo::app::assistant::connect
