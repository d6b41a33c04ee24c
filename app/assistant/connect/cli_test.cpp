#include "app/assistant/connect/cli.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/assistant/assistant_test_support.h"
#include "app/assistant/connect/real_tools_test_support.h"

namespace dravo::app::assistant::connect {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The temporary stream is flushed and closed at the end of its statement, before the mode is set.
// The mode is set explicitly because the one a new file gets depends on the umask. Writing to an
// existing path replaces its text.
void write(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, perms);
}

TEST(CliTools, OnlyTheNewestNodeFolderIsACandidateAndOnlyAbsolutePathEntries) {
  TempDir dir;
  const fs::path home = dir.path();
  // Compared as text, v9.0.0 would beat v20.11.1, so versions have to be compared number by
  // number. The longer v20.11.1 must also beat v20.11, while "system" and "v20.x" are not versions
  // at all.
  for (const char* v : {"v9.0.0", "v20.11", "v20.11.1", "system", "v20.x"})
    fs::create_directories(home / ".nvm" / "versions" / "node" / v / "bin");
  Roots r;
  r.home = home;
  // Splits into "bin", an empty entry, "/usr/bin", "./x" and "/opt/b". Only the two absolute ones
  // may stay, because the others would depend on the current folder.
  r.path = "bin::/usr/bin:./x:/opt/b";
  const std::vector<fs::path> want = {"/usr/bin",
                                      "/opt/b",
                                      home / ".local/bin",
                                      home / ".claude/local",
                                      "/home/linuxbrew/.linuxbrew/bin",
                                      "/usr/local/bin",
                                      home / ".npm-global/bin",
                                      home / ".volta/bin",
                                      home / ".nvm/versions/node/v20.11.1/bin"};
  EXPECT_EQ(candidate_dirs(r), want);
  // Without a home and a PATH, only the two fixed folders are left.
  EXPECT_EQ(candidate_dirs(Roots{}), (std::vector<fs::path>{"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin"}));
}

TEST(CliTools, AToolIsFoundOnlyExecutableAndInAFolderNoOtherUserCanWrite) {
  TempDir dir;
  const fs::path open_dir = dir.path() / "open";
  const fs::path plain = dir.path() / "plain";
  const fs::path mine = dir.path() / "mine";
  // The file goes in first because that also creates the folder whose mode the next step opens up.
  write(open_dir / "claude", "#!/bin/sh\n", fs::perms(0755));
  fs::permissions(open_dir, fs::perms(0777));               // anyone could have put it there
  write(plain / "claude", "#!/bin/sh\n", fs::perms(0644));  // no execute bit
  // The execute bits are set here, so it is the write bit for others that rules this file out.
  write(plain / "codex", "#!/bin/sh\n", fs::perms(0757));   // anyone may rewrite it
  write(mine / "real-claude", "#!/bin/sh\n", fs::perms(0755));
  fs::create_symlink(mine / "real-claude", mine / "claude");
  Roots r;
  r.path = open_dir.string() + ":" + plain.string() + ":" + mine.string();
  // Both earlier folders hold a claude that is refused, so the search has to go on past them. The
  // answer is the link itself, not the file it points to.
  EXPECT_EQ(find_cli("claude", r), mine / "claude");
  EXPECT_EQ(find_cli("codex", r), std::nullopt);
}

TEST(CliTools, TheChildsPathHasTheToolsFoldersFirstEachOnce) {
  TempDir dir;
  write(dir.path() / "real" / "node-tool", "", fs::perms(0755));
  fs::create_directories(dir.path() / "bin");
  fs::create_symlink(dir.path() / "real" / "node-tool", dir.path() / "bin" / "claude");
  const std::string bin = (dir.path() / "bin").string();
  const std::string real = (dir.path() / "real").string();
  // The tool's own folder comes first, then the folder its link leads to, then the extra folders,
  // then the old PATH. "rel" is dropped as relative, and the entries ending in a slash count as
  // repeats of bin and /usr/local/bin.
  EXPECT_EQ(
      child_path(dir.path() / "bin" / "claude", {"/usr/local/bin", "rel"}, "/usr/bin:" + bin + "/:/usr/local/bin/"),
      bin + ":" + real + ":/usr/local/bin:/usr/bin");
  // A colon separates PATH entries, so a folder with one in its name cannot be listed. The whole
  // result is then empty instead of a PATH that lacks the folder.
  EXPECT_EQ(child_path(dir.path() / "bin" / "claude", {"/odd:dir"}, "/usr/bin"), std::nullopt);
}

TEST(CliTools, CodexEntriesAreReadFromItsTomlFile) {
  TempDir dir;
  const fs::path f = dir.path() / "config.toml";
  const std::string shown = f.string();
  // A missing file and a file without the dravo table both mean no entry. A table with values of
  // the wrong type is still found, but the bad parts come back empty: one number among the args
  // empties the whole list. Broken TOML, or a mcp_servers that is no table, is unreadable.
  const struct {
    std::optional<std::string> text;
    EntryRead want;
  } cases[] = {
      {std::nullopt, NoEntry{}},
      {"model = \"x\"\n", NoEntry{}},
      {"[mcp_servers.other]\ncommand = \"x\"\n", NoEntry{}},
      {"[mcp_servers.dravo]\ncommand = \"/a\"\nargs = [\"--mcp\"]\n", Found{{"/a", {"--mcp"}}}},
      {"[mcp_servers.dravo]\ncommand = 1\nargs = [\"--mcp\", 2]\n", Found{{"", {}}}},
      {"mcp_servers = 3\n", Unreadable{shown + " has an error.", shown}},
      {"[mcp_servers\n", Unreadable{shown + " has an error.", shown}},
  };
  for (const auto& c : cases) {
    // Clears the file of the previous case, so that a case without text really runs without a
    // file.
    fs::remove(f);
    if (c.text) write(f, *c.text);
    EXPECT_EQ(read_codex_entry(f), c.want) << c.text.value_or("<none>");
  }
  Roots r;
  r.home = "/h";
  EXPECT_EQ(codex_state_file(r), fs::path("/h/.codex/config.toml"));
  EXPECT_EQ(claude_state_file(r), fs::path("/h/.claude.json"));
  // Each override replaces the folder under home, although home is still set.
  r.codex_home = "/c";
  r.claude_config_dir = "/d";
  EXPECT_EQ(codex_state_file(r), fs::path("/c/config.toml"));
  EXPECT_EQ(claude_state_file(r), fs::path("/d/.claude.json"));
  EXPECT_EQ(codex_state_file(Roots{}), std::nullopt);
}

// The stand-in tool under the system runner: the real child process, its PATH, its
// time limit and the kill of its whole group.
class StandInTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before setenv, which may invalidate the pointer getenv returned.
    const char* old = std::getenv("HOME");
    old_home_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("HOME", home().c_str(), 1);
    fs::create_directories(home() / "bin");
    fs::copy_file(DRAVO_ASSISTANT_CLI_STANDIN, home() / "bin" / "codex");
    fs::permissions(home() / "bin" / "codex", fs::perms(0755));
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  fs::path home() const { return dir_.path(); }
  Roots roots() const { return testing::home_with_tools(home()); }

  TempDir dir_;
  // Empty when HOME was unset before the test, which is restored as unset and not as an empty
  // string.
  std::optional<std::string> old_home_;
};

TEST_F(StandInTool, ConnectsRemovesAndIsKilledWholeWhenItHangs) {
  const std::string exe = "/opt/dravo/dravo-app";
  SystemRunner runner(std::chrono::milliseconds(500));
  // An empty function throws when called, so this test also shows that the command-line way opens
  // nothing.
  const OpenInSystem open;
  const Roots r = roots();
  // The context holds references, so the roots, path, runner and opener are named locals that
  // outlive it.
  const ConnectContext ctx{r, exe, runner, open};
  const CliClient codex(kCodex);
  EXPECT_EQ(codex.read(r), EntryRead(NoEntry{}));
  ASSERT_TRUE(codex.act(ctx, ConnectAction::Connect));
  EXPECT_EQ(codex.read(r), EntryRead(Found{{exe, {"--mcp"}}}));
  ASSERT_TRUE(codex.act(ctx, ConnectAction::Remove));
  EXPECT_EQ(codex.read(r), EntryRead(NoEntry{}));

  // The three modes must give three different error texts: a change that was not kept, a tool that
  // failed, and a tool that did not answer within the 500 ms limit.
  write(home() / "bin" / "codex.mode", "ignore");
  auto ignored = codex.act(ctx, ConnectAction::Connect);
  ASSERT_FALSE(ignored);
  EXPECT_EQ(ignored.error(), "Codex did not keep the change. Use Copy instead.");
  write(home() / "bin" / "codex.mode", "fail");
  auto failed = codex.act(ctx, ConnectAction::Connect);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Codex could not change its settings. Use Copy instead.");

  write(home() / "bin" / "codex.mode", "hang");
  auto hung = codex.act(ctx, ConnectAction::Connect);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "Codex did not answer. Try again.");
  std::ifstream pids(home() / "bin" / "codex.pids");
  pid_t shell = 0, child = 0;
  ASSERT_TRUE(pids >> shell >> child);
  // Signal 0 only asks whether the process exists. A zombie would still count as existing, so the
  // shell must have been reaped as well as killed.
  EXPECT_NE(::kill(shell, 0), 0);
  // The sleeping child was sent the kill with its group: it ends (the signal lands a
  // moment later) and may linger only as a zombie until init reaps it.
  auto state_of = [&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid_field, comm, state;
    // The state letter is the third field. Once the process is gone the file cannot be opened, the
    // reads fail and the answer is "gone".
    return stat >> pid_field >> comm >> state ? state : std::string("gone");
  };
  std::string state = state_of();
  // Waits at most about five seconds, 500 rounds of 10 ms, and stops as soon as the child has
  // ended.
  for (int i = 0; i < 500 && state != "Z" && state != "gone"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = state_of();
  }
  EXPECT_TRUE(state == "Z" || state == "gone") << state;
}

}  // namespace
}  // namespace dravo::app::assistant::connect
