// The assistants page through the command driver, over what a person's desktop holds:
// Claude Desktop's settings file gains Dravo's entry (comments kept, one backup) and the
// Model Context Protocol SDK's client, started from that entry as Claude Desktop starts
// it, reads meetings through `dravo-app --mcp` and turns the row connected; the install
// links reach their handler through the real xdg-open and a private mimeapps.list; Claude
// Code and Codex connect through their real tools, whose own listings then start Dravo's
// entry; an entry gone by hand shows as the attention item; the data wipe closes the
// assistants' gate. Runs under scripts/with-services (a display for xdg-open).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/assistant/assistant_test_support.h"
#include "app/assistant/connect/deeplink.h"
#include "app/assistant/connect/real_tools_test_support.h"
#include "app/assistant/connect/safe_edit.h"
#include "app/assistant/state.h"
#include "core/base/json.h"
#include "tools/command_driver/command_driver.h"

namespace dravo::tools {
namespace {

namespace fs = std::filesystem;
namespace at = app::assistant::testing;
namespace ac = app::assistant::connect;
using namespace std::chrono_literals;

const std::string kClient = DRAVO_SOURCE_DIR "/tools/mcp_client/client.mjs";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename F>
bool wait_until(std::chrono::milliseconds limit, F done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void write(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, perms);
}

// The Model Context Protocol SDK's client in its "session" scenario: started with an
// assistant's entry, it answers one line per request written to it.
class SdkSession {
 public:
  SdkSession(const fs::path& dir, const fs::path& home, const app::assistant::ServerEntry& entry, std::string_view name)
      : out_(dir / "sdk.jsonl") {
    std::string line = "node " + at::sh_quoted(kClient) + " " + at::sh_quoted(entry.command) + " " +
                       at::sh_quoted(home.string()) + " session " + at::sh_quoted(name);
    for (const std::string& a : entry.args) line += " " + at::sh_quoted(a);
    line += " > " + at::sh_quoted(out_.string()) + " 2> " + at::sh_quoted((dir / "sdk.err").string());
    in_ = ::popen(line.c_str(), "w");
  }
  ~SdkSession() { (void)close(); }
  // The value of the `n`-th line named `name` (from 1), once written.
  std::optional<json::Value> step(std::string_view name, size_t n = 1) {
    std::optional<json::Value> found;
    (void)wait_until(30s, [&] {
      size_t seen = 0;
      std::istringstream lines(read_file(out_));
      for (std::string l; std::getline(lines, l);) {
        auto v = json::parse(l);
        if (v && v->find(name) && ++seen == n) {
          found = *v->find(name);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  void ask(std::string_view what) {
    std::fputs((std::string(what) + "\n").c_str(), in_);
    std::fflush(in_);
  }
  int close() {
    if (!in_) return -1;
    const int st = ::pclose(std::exchange(in_, nullptr));
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string output() const { return read_file(out_); }

 private:
  fs::path out_;
  FILE* in_ = nullptr;
};

class AssistantsThroughTheDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    program_ = fs::canonical(DRAVO_BINARY_DIR "/app/dravo-app").string();
    // The process is the desktop user: its HOME, its folders, its PATH.
    set("HOME", home().string());
    set("XDG_CONFIG_HOME", (home() / ".config").string());
    set("XDG_DATA_HOME", (home() / ".local/share").string());
    set("XDG_STATE_HOME", (home() / ".local/state").string());
    set("XDG_CACHE_HOME", (home() / ".cache").string());
    set("HF_HOME", (home() / ".cache/hf").string());
    set("HF_ENDPOINT", "http://127.0.0.1:9");
    set("PATH", (home() / "bin").string() + ":/usr/bin:/bin");
    for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "XDG_DATA_DIRS", "BROWSER"})
      set(name, std::nullopt);
    const fs::path data = home() / ".local/share/dravo";
    fs::create_directories(data);
    write(
        data / "config.json",
        R"({"version": 28, "cleanup_mode": "off", "meeting_assistant_access": "read_only", "meeting_assistant_transcripts": true})");
    at::FakeHost(data / "meetings").add_meetings(2);
    fs::create_directories(home() / "bin");
  }
  void TearDown() override {
    driver_.reset();
    // The closed listener's task removes the socket's file after the driver has gone; the
    // folder goes once it has (a removal walking it meanwhile fails on the vanished file).
    (void)wait_until(10s, [&] { return !fs::exists(fs::symlink_status(socket())); });
    for (auto& [name, v] : saved_) {
      if (v) ::setenv(name.c_str(), v->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path socket() const { return home() / ".local/share/dravo/assistant.sock"; }

  void start() {
    DriverOptions options;
    options.program = program_;
    auto d = CommandDriver::start(std::move(options), [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    });
    ASSERT_TRUE(d) << d.error();
    driver_ = std::move(*d);
    ASSERT_TRUE(wait_until(30s, [&] { return fs::is_socket(fs::symlink_status(socket())); })) << "no assistant socket";
  }
  // One call's answer: {"ok": …} or {"err": …}.
  json::Value call(std::string_view cmd, std::string_view args = "{}") {
    const uint64_t id = ++next_id_;
    driver_->call_line(R"({"id": )" + std::to_string(id) + R"(, "cmd": ")" + std::string(cmd) + R"(", "args": )" +
                       std::string(args) + "}");
    driver_->wait_idle();
    std::lock_guard lock(mu_);
    for (const std::string& line : lines_) {
      auto v = json::parse(line);
      if (v && v->find("id") && v->find("id")->as_u64() == id) return *v;
    }
    ADD_FAILURE() << cmd << " was not answered";
    return json::Value();
  }
  json::Value ok(std::string_view cmd, std::string_view args = "{}") {
    json::Value v = call(cmd, args);
    EXPECT_NE(v.find("ok"), nullptr) << cmd << " " << args << ": " << json::to_string(v);
    return v.find("ok") ? *v.find("ok") : json::Value();
  }
  // The row of `client` in an `assistant_clients` answer.
  json::Value row(std::string_view client) {
    const json::Value rows = ok("assistant_clients");
    for (const json::Value& r : *rows.as_array())
      if (*r.find("client")->as_string() == client) return r;
    ADD_FAILURE() << "no row " << client;
    return json::Value();
  }
  static std::string state(const json::Value& row) { return *row.find("state")->find("state")->as_string(); }
  static std::string actions(const json::Value& row) { return json::to_string(*row.find("actions")); }
  // The assistants' attention items: sentence, action and target each.
  std::vector<std::string> assistant_items() {
    std::vector<std::string> out;
    const json::Value items = ok("get_attention_items");
    for (const json::Value& item : *items.as_array())
      if (*item.find("kind")->as_string() == "assistant_needs_repair")
        out.push_back(*item.find("sentence")->as_string() + " / " + *item.find("action")->as_string() + " / " +
                      (item.find("target")->is_null() ? "null" : *item.find("target")->as_string()));
    return out;
  }
  std::string connect_args(std::string_view client, std::string_view action) {
    return R"({"client": ")" + std::string(client) + R"(", "action": ")" + std::string(action) + R"("})";
  }

  at::TempDir dir_;
  std::string program_;
  std::map<std::string, std::optional<std::string>> saved_;
  std::unique_ptr<CommandDriver> driver_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  uint64_t next_id_ = 0;
};

TEST_F(AssistantsThroughTheDriver, ClaudeDesktopsFileTheSdkClientTheLinksTheRepairAndTheWipe) {
  const fs::path desktop = home() / ".config/Claude/claude_desktop_config.json";
  const std::string before =
      "// Claude Desktop's settings, edited by hand\n{\n  \"globalShortcut\": \"Ctrl+Space\", // kept as written\n"
      "  \"mcpServers\": {\n    \"notes\": {\"command\": \"/usr/bin/notes-server\", \"args\": []},\n  },\n}\n";
  write(desktop, before, fs::perms(0600));
  fs::create_directories(home() / ".cursor");
  fs::create_directories(home() / ".config/Code");
  // The desktop's handler of the editors' links: a recorder of what it was given.
  const fs::path opened = home() / "opened-links";
  write(home() / "bin/link-recorder", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n",
        fs::perms(0755));
  auto handle = [&](const std::vector<std::string>& schemes) {
    std::string types, defaults = "[Default Applications]\n";
    for (const std::string& s : schemes) {
      types += "x-scheme-handler/" + s + ";";
      defaults += "x-scheme-handler/" + s + "=dravo-link-recorder.desktop\n";
    }
    write(home() / ".local/share/applications/dravo-link-recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Link recorder\nNoDisplay=true\nExec=" +
              (home() / "bin/link-recorder").string() + " %u\nMimeType=" + types + "\n");
    write(home() / ".config/mimeapps.list", defaults);
  };
  handle({"cursor"});
  ASSERT_NO_FATAL_FAILURE(start());

  const json::Value rows = ok("assistant_clients");
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> seen;
  for (const json::Value& r : *rows.as_array()) seen.push_back(*r.find("name")->as_string() + ": " + state(r));
  EXPECT_EQ(seen, (std::vector<std::string>{"Claude Desktop: notConnected", "Claude Code: notInstalled",
                                            "Codex: notInstalled", "Cursor: notConnected", "VS Code: unchecked"}));

  // Claude Desktop: the plan, then the file edited in place with one backup.
  const app::assistant::ServerEntry entry{program_, {"--mcp"}};
  const json::Value plan = ok("assistant_connect_plan", connect_args("claude_desktop", "connect"));
  EXPECT_EQ(*plan.find("way")->as_string(), "file");
  EXPECT_EQ(*plan.find("target")->as_string(), desktop.string());
  EXPECT_EQ(*plan.find("text")->as_string(), ac::entry_text(entry));
  const json::Value written = ok("assistant_connect", connect_args("claude_desktop", "connect"));
  EXPECT_EQ(state(written), "needsRestart");
  EXPECT_EQ(actions(written), R"([{"action":"remove","confirm":true}])");
  const std::string after = read_file(desktop);
  EXPECT_TRUE(
      after.starts_with("// Claude Desktop's settings, edited by hand\n{\n  \"globalShortcut\": \"Ctrl+Space\", "
                        "// kept as written\n  \"mcpServers\": {\n"))
      << after;
  EXPECT_NE(after.find("    \"notes\": {\"command\": \"/usr/bin/notes-server\", \"args\": []},\n  },\n}\n"),
            std::string::npos)
      << after;
  EXPECT_EQ(read_file(desktop.string() + ".dravo.bak"), before);
  const auto found = ac::read_entry(desktop);
  ASSERT_TRUE(std::holds_alternative<app::assistant::Found>(found));
  EXPECT_EQ(std::get<app::assistant::Found>(found).entry, entry);

  // Claude Desktop starts its entry: the SDK client reads meetings through the relay and
  // the row turns connected while it is there.
  SdkSession claude(dir_.path(), home(), std::get<app::assistant::Found>(found).entry, "claude-ai");
  ASSERT_TRUE(claude.step("ready")) << claude.output();
  claude.ask("list");
  const auto listed = claude.step("list");
  ASSERT_TRUE(listed) << claude.output();
  EXPECT_EQ(listed->find("isError")->as_bool(), false);
  EXPECT_NE(json::to_string(*listed).find(at::meeting_id(1)), std::string::npos) << json::to_string(*listed);
  EXPECT_EQ(state(row("claude_desktop")), "connected");
  EXPECT_NE(json::to_string(ok("assistant_connections")).find(R"("client":"claude_desktop")"), std::string::npos);

  // The links: no handler for VS Code's scheme yet, then the recorder for both.
  const json::Value refused = call("assistant_connect", connect_args("vs_code", "connect"));
  EXPECT_EQ(json::to_string(refused.find("err") ? *refused.find("err") : refused),
            R"("Dravo could not open VS Code.")");
  EXPECT_EQ(state(row("vs_code")), "unchecked");
  const json::Value cursor = ok("assistant_connect", connect_args("cursor", "connect"));
  EXPECT_EQ(state(cursor), "opened");
  EXPECT_EQ(actions(cursor), R"([{"action":"connect","confirm":false}])");
  // Each link is handed to its own launch of the handler: the next waits for the first.
  const std::string cursor_link = ac::cursor_install_url(program_) + "\n";
  EXPECT_TRUE(wait_until(10s, [&] { return read_file(opened) == cursor_link; })) << read_file(opened);
  handle({"cursor", "vscode"});
  EXPECT_EQ(state(ok("assistant_connect", connect_args("vs_code", "connect"))), "opened");
  const std::string links = cursor_link + ac::vscode_install_url(program_) + "\n";
  EXPECT_TRUE(wait_until(10s, [&] { return read_file(opened) == links; })) << read_file(opened);
  // Cursor keeps the entry once the person confirms it there.
  write(home() / ".cursor/mcp.json",
        R"({"mcpServers": {"dravo": {"command": ")" + program_ + R"(", "args": ["--mcp"]}}})");
  EXPECT_EQ(state(row("cursor")), "connected");
  EXPECT_EQ(state(row("vs_code")), "opened");

  // The entry removed by hand: a repair, shown as the attention item, until reconnected.
  EXPECT_TRUE(assistant_items().empty());
  ASSERT_TRUE(ac::edit_entry(desktop, std::nullopt));
  const json::Value gone = row("claude_desktop");
  EXPECT_EQ(state(gone), "missing");
  EXPECT_EQ(actions(gone), R"([{"action":"reconnect","confirm":true},{"action":"forget","confirm":false}])");
  EXPECT_EQ(assistant_items(),
            (std::vector<std::string>{
                "Claude Desktop no longer lists Dravo. / Reconnect / connect-claude_desktop:reconnect"}));
  EXPECT_EQ(state(ok("assistant_connect", connect_args("claude_desktop", "reconnect"))), "connected");
  EXPECT_TRUE(assistant_items().empty());
  EXPECT_EQ(read_file(desktop.string() + ".dravo.bak"), before) << "the first backup stays";

  // The wipe: the service stops for good and its gate stays closed; the relay goes on
  // answering the listing from its own copy.
  const json::Value wiped = call("remove_all_data");
  EXPECT_NE(wiped.find("ok"), nullptr) << json::to_string(wiped);
  auto assistants = driver_->states().get<app::assistant::AssistantState>();
  ASSERT_NE(assistants, nullptr);
  EXPECT_TRUE(assistants->gate()->closed.load());
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));
  EXPECT_TRUE(wait_until(10s, [&] { return driver_->host().requests().exits == std::vector<int>{0}; }));
  claude.ask("tools");
  const auto tools = claude.step("tools");
  ASSERT_TRUE(tools) << claude.output();
  EXPECT_EQ(tools->find("tools")->size(), 3u);
  EXPECT_EQ(claude.close(), 0) << read_file(dir_.path() / "sdk.err");
}

TEST_F(AssistantsThroughTheDriver, ClaudeCodeAndCodexConnectThroughTheirRealToolsWhichThenStartDravo) {
  for (const at::RealTool& tool : {at::kRealClaude, at::kRealCodex}) {
    const auto real = at::real_tool(tool);
    if (!real) GTEST_SKIP() << at::missing(tool);
    at::install_offline(*real, tool.name, home() / "bin");
  }
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(state(row("claude_code")), "notConnected");
  EXPECT_EQ(state(row("codex")), "notConnected");
  for (std::string_view client : {"claude_code", "codex"}) {
    const json::Value plan = ok("assistant_connect_plan", connect_args(client, "connect"));
    EXPECT_EQ(*plan.find("way")->as_string(), "command");
    const json::Value done = ok("assistant_connect", connect_args(client, "connect"));
    EXPECT_EQ(state(done), "connected") << client;
    EXPECT_EQ(actions(done), R"([{"action":"remove","confirm":true}])");
  }

  // Claude Code's own listing starts the entry and checks it answers: the relay reaches
  // the driver's socket.
  const std::string claude = at::sh_quoted((home() / "bin/claude").string());
  const std::string codex = at::sh_quoted((home() / "bin/codex").string());
  const auto health = at::run_shell("cd " + at::sh_quoted(home().string()) + " && " + claude + " mcp list");
  EXPECT_EQ(health.status, 0) << health.out;
  const size_t line = health.out.find("dravo: " + program_ + " --mcp - ");
  ASSERT_NE(line, std::string::npos) << health.out;
  EXPECT_TRUE(health.out.substr(line, health.out.find('\n', line) - line).ends_with(" Connected")) << health.out;
  const auto codex_list = at::run_shell(codex + " mcp list --json", false);
  auto listed = json::parse(codex_list.out);
  ASSERT_TRUE(listed) << codex_list.out;
  ASSERT_EQ(listed->size(), 1u);
  const json::Value& transport = *listed->as_array()->at(0).find("transport");
  EXPECT_EQ(*transport.find("command")->as_string(), program_);
  EXPECT_EQ(json::to_string(*transport.find("args")), R"(["--mcp"])");

  // Both entries removed with the tools themselves: two repairs, one attention item.
  ASSERT_EQ(at::run_shell(claude + " mcp remove dravo --scope user").status, 0);
  ASSERT_EQ(at::run_shell(codex + " mcp remove dravo").status, 0);
  EXPECT_EQ(state(row("codex")), "missing");
  EXPECT_EQ(assistant_items(),
            (std::vector<std::string>{"2 assistants can't reach Dravo. / Fix / connect-claude_code"}));
  EXPECT_EQ(state(ok("assistant_connect", connect_args("claude_code", "reconnect"))), "connected");
  EXPECT_EQ(assistant_items(),
            (std::vector<std::string>{"Codex no longer lists Dravo. / Reconnect / connect-codex:reconnect"}));
  EXPECT_EQ(state(ok("assistant_connect", connect_args("codex", "forget"))), "notConnected");
  EXPECT_TRUE(assistant_items().empty());
  EXPECT_EQ(state(ok("assistant_connect", connect_args("claude_code", "remove"))), "notConnected");
  EXPECT_EQ(at::run_shell(claude + " mcp get dravo").status, 1);
}

}  // namespace
}  // namespace dravo::tools
