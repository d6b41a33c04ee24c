/*
 * Checks the Exec= quoting as plain text, then drives the entry through real files below the
 * temporary folder. The file tests create a ConfigDir, point a LaunchAtLogin at its entry path and
 * inspect what reaches the disk. No test reads or changes the user's own autostart folder, because
 * the paths are passed to the constructor directly.
 */
#include "app/shell/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace dravo::shell {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AutostartExec, QuotesAndEscapesThePathByTheDesktopEntryRules) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/dravo/dravo-app", R"("/opt/dravo/dravo-app" --background)"},
      {"/home/a b/My Apps/dravo-app", R"("/home/a b/My Apps/dravo-app" --background)"},
      {"/home/x/100%/dravo-app", R"("/home/x/100%%/dravo-app" --background)"},
      {"/home/x/$HOME`id`/dravo-app", R"("/home/x/\\$HOME\\`id\\`/dravo-app" --background)"},
      {"/home/x/say \"hi\"/a\\b", R"("/home/x/say \\"hi\\"/a\\\\b" --background)"},
      {"/home/x/;rm -rf ~|&/dravo-app", R"("/home/x/;rm -rf ~|&/dravo-app" --background)"},
  };
  // The expected values are raw strings, showing the exact bytes of the file: the one backslash in
  // `a\b` becomes two by quoting and four by escaping.
  for (const Case& c : cases) EXPECT_EQ(autostart_exec_line(c.path), c.exec) << c.path;
}

// The process id keeps parallel test processes apart, but two instances in one process share a
// folder, so their lifetimes must not overlap. `root` is declared first because `entry` is built
// from it.
struct ConfigDir {
  fs::path root = fs::temp_directory_path() / ("dravo-autostart-" + std::to_string(::getpid()));
  fs::path entry = root / "config" / "autostart" / "dravo.desktop";
  ConfigDir() { fs::remove_all(root); }
  ~ConfigDir() { fs::remove_all(root); }
};

TEST(LaunchAtLogin, WritesTheEntryForTheRunningCopy) {
  ConfigDir dir;
  LaunchAtLogin helper(dir.entry, "/home/a b/Dravo Apps/dravo-app");
  EXPECT_EQ(helper.is_enabled(), false);
  ASSERT_TRUE(helper.enable());
  const std::string text = read(dir.entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  // The newlines on both sides pin the whole line, so nothing may precede or follow the command.
  EXPECT_NE(text.find("\nExec=\"/home/a b/Dravo Apps/dravo-app\" --background\n"), std::string::npos) << text;
  EXPECT_EQ(helper.is_enabled(), true);
  EXPECT_EQ(fs::status(dir.entry).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The file has a single group, so the appended line lands in [Desktop Entry] and counts.
  std::ofstream(dir.entry, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(helper.is_enabled(), false);
}

TEST(LaunchAtLogin, FollowsTheSettingAndLeavesARemovedEntryRemoved) {
  struct Case {
    const char* name;
    bool register_entry;
    bool already;
    bool written;
  } cases[] = {
      {"setup unfinished with the setting on", true, false, true},
      {"already registered: refreshed", false, true, true},
      {"removed by the user after setup", false, false, false},
  };
  for (const Case& c : cases) {
    ConfigDir dir;
    LaunchAtLogin helper(dir.entry, "/opt/dravo/dravo-app");
    ASSERT_TRUE(ensure_launch_at_login(c.register_entry, c.already, helper)) << c.name;
    EXPECT_EQ(fs::exists(dir.entry), c.written) << c.name;
  }
  ConfigDir dir;
  EXPECT_EQ(ensure_launch_at_login(true, false, LaunchAtLogin(dir.entry, "")).error(),
            "the running executable could not be found");
}

}  // namespace
}  // namespace dravo::shell
