/*
 * Checks the settings editor first as text in and text out, then on real files. The text tests
 * compare whole results and whole messages, so a moved blank or comma shows up as a failure. The
 * file tests each work in a folder of their own and look at what an edit leaves behind: content,
 * mode bits, backup, links and the number of files. Races are staged through the hook that runs
 * between writing the temporary file and the second look at the target.
 */
#include "app/assistant/connect/safe_edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace dravo::app::assistant::connect {
namespace {

namespace fs = std::filesystem;

const ServerEntry kEditEntry{"/opt/dravo-app", {"--mcp"}};

// Folds the three outcomes of `apply` into one string that a table can compare. Neither marker can
// be mistaken for an edited file, as no JSON text starts with "<".
std::string applied(std::string_view text, const std::optional<ServerEntry>& wanted) {
  auto out = apply(text, "x.json", wanted);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  if (!out) return "<error>";
  return *out ? **out : std::string("<no change>");
}

// Each file is edited three ways; everything outside Dravo's member stays as it was.
TEST(SafeEditText, AddsReplacesAndRemovesKeepingTheRestOfTheFile) {
  // The expected texts show how layout is derived. With members indented by four spaces, "command"
  // gets six and the argument eight; with tabs the steps are one to four tabs. "{}" has no layout
  // to copy and gets two spaces, and no final newline because it had none. Removal takes one comma
  // along: the one before the entry if it comes last, the one after it if another member follows.
  const struct {
    const char* what;
    std::string before;
    std::optional<ServerEntry> wanted;
    std::string after;
  } cases[] = {
      {"comments and trailing commas, added first among the servers",
       "// Claude settings\n{\n  \"theme\": \"dark\", // the look\n  /* servers */\n  \"mcpServers\": {\n"
       "    \"other\": {\"command\": \"x\"},\n  },\n}\n",
       kEditEntry,
       "// Claude settings\n{\n  \"theme\": \"dark\", // the look\n  /* servers */\n  \"mcpServers\": {\n"
       "    \"dravo\": {\n      \"command\": \"/opt/dravo-app\",\n      \"args\": [\n        \"--mcp\"\n      ]\n    },\n"
       "    \"other\": {\"command\": \"x\"},\n  },\n}\n"},
      {"an old entry replaced in place, CRLF kept",
       "{\r\n  \"mcpServers\": {\r\n    \"a\": 1,\r\n    \"dravo\": {\"command\": \"/old\", \"args\": []}, // mine\r\n"
       "  }\r\n}\r\n",
       kEditEntry,
       "{\r\n  \"mcpServers\": {\r\n    \"a\": 1,\r\n    \"dravo\": {\r\n      \"command\": \"/opt/dravo-app\",\r\n"
       "      \"args\": [\r\n        \"--mcp\"\r\n      ]\r\n    }, // mine\r\n  }\r\n}\r\n"},
      {"removed after another member, with its comma",
       "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"dravo\": {\"command\": \"/old\"}\n  }\n}\n", std::nullopt,
       "{\n  \"mcpServers\": {\n    \"a\": 1\n  }\n}\n"},
      {"removed before another member", "{\n  \"mcpServers\": {\n    \"dravo\": {},\n    \"a\": 1\n  }\n}\n",
       std::nullopt, "{\n  \"mcpServers\": {\n    \"a\": 1\n  }\n}\n"},
      {"the only server removed, CRLF", "{\r\n  \"mcpServers\": {\r\n    \"dravo\": {}\r\n  }\r\n}\r\n", std::nullopt,
       "{\r\n  \"mcpServers\": {}\r\n}\r\n"},
      {"duplicate keys elsewhere are left alone, one line stays one line",
       R"({"a": 1, "a": 2, "mcpServers": {"x": {}, "x": {}}})", kEditEntry,
       R"({"a": 1, "a": 2, "mcpServers": {"dravo": {"command": "/opt/dravo-app", "args": ["--mcp"]}, "x": {}, "x": {}}})"},
      {"no servers yet: tabs followed", "{\n\t\"a\": 1\n}\n", kEditEntry,
       "{\n\t\"mcpServers\": {\n\t\t\"dravo\": {\n\t\t\t\"command\": \"/opt/dravo-app\",\n\t\t\t\"args\": [\n"
       "\t\t\t\t\"--mcp\"\n\t\t\t]\n\t\t}\n\t},\n\t\"a\": 1\n}\n"},
      {"an empty object", "{}", kEditEntry,
       "{\n  \"mcpServers\": {\n    \"dravo\": {\n      \"command\": \"/opt/dravo-app\",\n      \"args\": [\n"
       "        \"--mcp\"\n      ]\n    }\n  }\n}"},
      {"only comments: the object follows them", "// nothing yet\n", kEditEntry,
       "// nothing yet\n{\n  \"mcpServers\": {\n    \"dravo\": {\n      \"command\": \"/opt/dravo-app\",\n"
       "      \"args\": [\n        \"--mcp\"\n      ]\n    }\n  }\n}\n"},
      {"blanks only count as {}", " \n", kEditEntry,
       "{\n  \"mcpServers\": {\n    \"dravo\": {\n      \"command\": \"/opt/dravo-app\",\n      \"args\": [\n"
       "        \"--mcp\"\n      ]\n    }\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string after = applied(c.before, c.wanted);
    EXPECT_EQ(after, c.after);
    // Reads the result with the editor's own reader, so writer and reader are held to the same
    // idea of an entry; after a removal this must be none.
    auto read_back = entry_in(after, "x.json");
    ASSERT_TRUE(read_back) << read_back.error();
    EXPECT_EQ(*read_back, c.wanted);
    // Applying the same again changes nothing.
    EXPECT_EQ(applied(after, c.wanted), "<no change>");
  }
  // Adding and then removing gives the file back byte for byte.
  const std::string original = cases[0].before;
  // This holds for the first case because its mcpServers was there beforehand. Where adding had to
  // create that object, removal leaves it behind empty. Keep such a text first in the table.
  EXPECT_EQ(applied(applied(original, kEditEntry), std::nullopt), original);
}

TEST(SafeEditText, RefusesWhatIsNotASettingsFile) {
  // Columns count from 1 and point at the first character that does not fit. In {"a": 0x1} the 0
  // at column 7 is read as a number, so the x at column 8 is reported. In [1,,] the first comma
  // may trail, and the second, at column 10, stands where a value should. An unclosed comment is
  // reported where it opens.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"[1, 2]", "x.json is not a settings object."},
      {R"({"mcpServers": "no"})", "mcpServers in x.json is not a list of servers."},
      {R"({"mcpServers": {"dravo": {}, "dravo": {}}})", "x.json has dravo more than once."},
      {R"({"mcpServers": {}, "mcpServers": {}})", "x.json has mcpServers more than once."},
      {"{'a': 1}", "x.json has an error: expected a key in double quotes or } at line 1 column 2."},
      {"{\n  a: 1}", "x.json has an error: expected a key in double quotes or } at line 2 column 3."},
      {R"({"a": 0x1})", "x.json has an error: expected a comma or } at line 1 column 8."},
      {R"({"a": +1})", "x.json has an error: expected a value at line 1 column 7."},
      {R"({"a": 1 "b": 2})", "x.json has an error: expected a comma or } at line 1 column 9."},
      {R"({"a": [1,,]})", "x.json has an error: expected a value at line 1 column 10."},
      {"{\"a\": 1} /* open", "x.json has an error: expected the end of a comment at line 1 column 10."},
      {"{} {}", "x.json has an error: expected the end of the file at line 1 column 4."},
  };
  for (const auto& c : cases) {
    auto out = apply(c.text, "x.json", kEditEntry);
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error(), c.message) << c.text;
    // Reading must refuse with the same words as editing, so a file cannot be shown as fine and
    // then fail on the edit.
    auto read = entry_in(c.text, "x.json");
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.message);
  }
}

TEST(SafeEditText, ReadsTheEntryLeniently) {
  // A wrong type does not make the entry disappear; it only empties the part concerned. One number
  // among the arguments drops the whole list, and an entry that is a plain string is found with
  // nothing in it. An edit can then still see that something is there to replace. The last case
  // joins a surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  const struct {
    std::string text;
    ServerEntry entry;
  } cases[] = {
      {R"({"mcpServers": {"dravo": {"command": "/a", "args": ["--mcp"], "env": {}}}})", {"/a", {"--mcp"}}},
      {R"({"mcpServers": {"dravo": {"command": "/a", "args": ["--mcp", 2]}}})", {"/a", {}}},
      {R"({"mcpServers": {"dravo": {"command": 7, "args": "--mcp"}}})", {"", {}}},
      {R"({"mcpServers": {"dravo": "/a"}})", {"", {}}},
      {R"({"mcpServers": {"dravo": {"command": "\/o\u00e9\ud83d\ude00"}}})", {"/o\u00e9\U0001F600", {}}},
  };
  for (const auto& c : cases) {
    auto read = entry_in(c.text, "x.json");
    // `read` has to be tested first: it may hold an error, and only a success can be asked whether
    // it contains an entry.
    ASSERT_TRUE(read && *read) << c.text;
    EXPECT_EQ(**read, c.entry) << c.text;
  }
}

TEST(SafeEditText, EntryTextIsSixLinesForPlans) {
  EXPECT_EQ(entry_text({"/opt/it's here/dravo-app", {"--mcp"}}),
            "\"dravo\": {\n  \"command\": \"/opt/it's here/dravo-app\",\n  \"args\": [\n    \"--mcp\"\n  ]\n}");
  // An empty list stays on its line, which makes four lines here instead of six. Quotes and
  // backslashes are escaped as in the file.
  EXPECT_EQ(entry_text({"/a\"b\\c", {}}), "\"dravo\": {\n  \"command\": \"/a\\\"b\\\\c\",\n  \"args\": []\n}");
}

// The process id and the test's name make up the folder name, so tests running in parallel do not
// meet.
class SafeEditFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("dravo-safe-edit-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that was killed may have left a folder of this name; its
    // files would upset the counts.
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "claude_desktop_config.json";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Rewrites the file in place, so a link is followed and the inode stays. The mode is set
  // afterwards because the umask trims the one given at creation, and an existing file would keep
  // its old one.
  static void write(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(p, static_cast<fs::perms>(mode));
  }
  // Binary, so CRLF and invalid bytes come back unchanged. A missing file reads as "".
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // `lstat` gives the bits of the name itself, so a link would not pass for its target. The mask
  // drops the file type.
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // Counts whatever lies directly in the folder, hidden names and links included, which is how a
  // forgotten temporary file is noticed.
  size_t files_in_dir() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  fs::path dir;
  fs::path file;
};

TEST_F(SafeEditFile, AMissingFileIsCreatedWithOnlyTheEntryPrivatelyAndWithoutBackup) {
  EXPECT_EQ(read_entry(file), EntryRead(NoEntry{}));
  ASSERT_TRUE(edit_entry(file, std::nullopt));  // nothing to remove: nothing made
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(edit_entry(file, kEditEntry));
  // A missing file is treated like an empty text, so both must give the same bytes.
  EXPECT_EQ(read(file), *apply("", "x", kEditEntry).value());
  // There is no earlier file to take the bits from, so the new one is open to its owner alone.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(backup_path(file)));
  EXPECT_EQ(files_in_dir(), 1u);
  EXPECT_EQ(read_entry(file), EntryRead(Found{kEditEntry}));
}

TEST_F(SafeEditFile, TheFirstBackupKeepsTheStateBeforeTheFirstChangeWithTheSourcesBits) {
  const std::string original = "// mine\n{\n  \"keys\": \"secret\",\n}\n";
  write(file, original, 0600);
  ASSERT_TRUE(edit_entry(file, kEditEntry));
  EXPECT_EQ(backup_path(file), dir / "claude_desktop_config.json.dravo.bak");
  EXPECT_EQ(read(backup_path(file)), original);
  EXPECT_EQ(mode_of(backup_path(file)), 0600u);
  // The rename puts a new file at the path, so the old mode survives only if it is carried over.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_NE(read(file).find("// mine"), std::string::npos);
  ASSERT_TRUE(edit_entry(file, std::nullopt));  // the servers' object it made stays
  EXPECT_EQ(read(file), "// mine\n{\n  \"mcpServers\": {},\n  \"keys\": \"secret\",\n}\n");
  EXPECT_EQ(read(backup_path(file)), original);  // not replaced by the second edit
  EXPECT_EQ(files_in_dir(), 2u);                 // no temporary file left
}

TEST_F(SafeEditFile, APlantedLinkAtTheBackupNameIsNeverFollowed) {
  write(file, "{\"keys\": \"secret\"}", 0600);
  const fs::path elsewhere = dir / "elsewhere";
  // The link dangles on purpose: if the backup were written through it, `elsewhere` would come
  // into being.
  fs::create_symlink(elsewhere, backup_path(file));
  ASSERT_TRUE(edit_entry(file, kEditEntry));
  EXPECT_FALSE(fs::exists(elsewhere));
  // `fs::exists` follows links and would say false here, so the link itself is asked for.
  EXPECT_TRUE(fs::is_symlink(backup_path(file)));
}

TEST_F(SafeEditFile, TheSameEntryWritesNothing) {
  write(file, *apply("{}", "x", kEditEntry).value());
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_TRUE(edit_entry(file, kEditEntry));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // An edit replaces the file by a rename, which brings a new inode. The same number therefore
  // means the file was not swapped, even for equal bytes.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_FALSE(fs::exists(backup_path(file)));
}

TEST_F(SafeEditFile, RefusalsLeaveTheFileAndMakeNoBackup) {
  // A rename needs write permission on the folder, not on the file, so the 0444 case shows that
  // the file's own mode is respected. The byte 0xff cannot occur in UTF-8, and that text is
  // refused as unreadable, without a position.
  const struct {
    std::string text;
    mode_t mode;
    std::string message;
  } cases[] = {
      {"{}", 0444, "claude_desktop_config.json is read-only."},
      {"[]", 0644, "claude_desktop_config.json is not a settings object."},
      {R"({"mcpServers": []})", 0644, "mcpServers in claude_desktop_config.json is not a list of servers."},
      {R"({"mcpServers": {"dravo": 1, "dravo": 2}})", 0644, "claude_desktop_config.json has dravo more than once."},
      {"{\"a\": \"\xff\"}", 0644, "Dravo could not read claude_desktop_config.json."},
  };
  for (const auto& c : cases) {
    write(file, c.text, c.mode);
    auto edited = edit_entry(file, kEditEntry);
    ASSERT_FALSE(edited) << c.text;
    EXPECT_EQ(edited.error(), c.message);
    EXPECT_EQ(read(file), c.text);
    EXPECT_FALSE(fs::exists(backup_path(file)));
    EXPECT_EQ(files_in_dir(), 1u);
    // Gives the owner write permission back; after the 0444 case the next `write` could not open
    // the file otherwise.
    fs::permissions(file, fs::perms::owner_all);
  }
  // The editor creates a missing file but not a missing folder.
  auto missing = edit_entry(dir / "gone" / "claude_desktop_config.json", kEditEntry);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Dravo did not find the folder for claude_desktop_config.json.");
}

TEST_F(SafeEditFile, ALinkedFileIsEditedAtItsTarget) {
  const fs::path real = dir / "real.json";
  write(real, "{}");
  fs::create_symlink(real, file);
  // A rename onto the link's own path would replace the link with a plain file and leave the real
  // one stale. The edit therefore lands on the target, and the backup sits beside the target under
  // its name.
  ASSERT_TRUE(edit_entry(file, kEditEntry));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(read_entry(real), EntryRead(Found{kEditEntry}));
  EXPECT_TRUE(fs::exists(backup_path(real)));
  EXPECT_FALSE(fs::exists(backup_path(file)));
}

TEST_F(SafeEditFile, AFifoOrFolderIsRefusedWithoutBlocking) {
  // Nobody writes to this FIFO, so an ordinary open for reading would hang the test.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // `read_entry` names the file by its whole path in messages, while `edit_entry` gives just the
  // file name.
  const std::string shown = file.string();
  EXPECT_EQ(read_entry(file), EntryRead(Unreadable{"Dravo could not read " + shown + ".", shown}));
  auto edited = edit_entry(file, kEditEntry);
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error(), "Dravo could not read claude_desktop_config.json.");
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(read_entry(file), EntryRead(Unreadable{"Dravo could not read " + shown + ".", shown}));
  EXPECT_FALSE(has_root_key(file, "a"));
}

TEST_F(SafeEditFile, ARewriteBetweenTheTwoLooksRestartsOnceThenGivesUp) {
  write(file, "{}");
  int rewrites = 0;
  // Changes the file in the first pass only. The second pass finds it steady and can finish, so
  // the hook runs twice.
  auto once = [&](const fs::path& target) {
    if (rewrites++ == 0) write(target, R"({"theirs": true})");
  };
  ASSERT_TRUE(edit_entry(file, kEditEntry, once));
  EXPECT_EQ(rewrites, 2);
  // The second pass must start from the new text; reusing the first pass's result would lose the
  // other program's key.
  EXPECT_TRUE(has_root_key(file, "theirs"));
  EXPECT_EQ(read_entry(file), EntryRead(Found{kEditEntry}));

  // Clears the first half's backup, so the one counted at the end was made by the edit below.
  fs::remove(backup_path(file));
  write(file, "{}");
  int n = 0;
  // The number grows with each call, so the text differs from what the pass had read, even if both
  // writes get the same timestamp.
  auto always = [&](const fs::path& target) { write(target, "{\"n\": " + std::to_string(++n) + "}"); };
  auto edited = edit_entry(file, kEditEntry, always);
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error(), "claude_desktop_config.json changed while Dravo was writing it. Try again.");
  EXPECT_EQ(n, 2);
  // Giving up leaves the other writer's last text in place: the first pass met {"n": 1}, the
  // second {"n": 2}.
  EXPECT_EQ(read(file), "{\"n\": 2}");
  EXPECT_EQ(files_in_dir(), 2u);  // the file and its backup: no temporary file left
}

TEST_F(SafeEditFile, TheTeamKeyIsFoundOnlyAtTheTop) {
  // The comment and the trailing comma show that this lookup reads as leniently as the entry
  // reader. "c" lies one level down and must not count.
  write(file, "// x\n{\"remoteToolsDeviceName\": \"a\", \"b\": {\"c\": 1},}");
  EXPECT_TRUE(has_root_key(file, "remoteToolsDeviceName"));
  EXPECT_FALSE(has_root_key(file, "c"));
  // A file that does not exist has no keys, so the answer is a plain false.
  EXPECT_FALSE(has_root_key(dir / "none.json", "b"));
}

}  // namespace
}  // namespace dravo::app::assistant::connect
