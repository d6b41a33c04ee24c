// The updater record's file layer, its one read-modify-write, the reopen mark and the
// seen marker, over real files.
#include "app/state/updater_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "app/state/notes_seen.h"
#include "core/base/log_capture.h"
#include "core/config/test_files.h"

namespace dravo::app::updater {
namespace {

using config::testing::read_all;
using config::testing::ScopedTestDir;

// The two literals join into one line. Tests compare it byte for byte, so key order and the lack
// of spaces count.
constexpr std::string_view kEmptyJson =
    R"({"last_check_unix_secs":null,"last_check_error":null,"available_version":null,"available_notes":null,)"
    R"("notified_version":null,"notified_at_unix_secs":null,"reopen_whats_new":null,"seen_notes_version":null})";

// Bypasses save_state, so a test can place a record with few keys, or a plain file where a folder
// is expected.
void write(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Replacing a file by rename gives the path another inode, so an unchanged number shows that no
// save took place.
ino_t inode(const std::filesystem::path& p) {
  struct stat st {};
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function with a
  // result does not allow.
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_ino;
}

UpdaterState with_version_fields(std::optional<uint64_t> secs, std::optional<std::string> error,
                                 std::optional<std::string> available) {
  UpdaterState s;
  s.last_check_unix_secs = secs;
  s.last_check_error = std::move(error);
  s.available_version = std::move(available);
  return s;
}

TEST(UpdaterStateText, ReadsTheObjectAndArrayFormsAndRefusesTheRest) {
  UpdaterState reopen;
  reopen.reopen_whats_new = "2.10.4";
  UpdaterState numbers;
  // The largest uint64_t. The table below also holds the next number, 18446744073709551616, which
  // must be refused rather than wrapped or rounded.
  numbers.last_check_unix_secs = 18446744073709551615ull;
  // Zero is a present value and must not be read as an absent field.
  numbers.notified_at_unix_secs = 0;
  const struct {
    std::string_view text;
    // `{}` is the empty state, expected both for refused text and for valid text without fields,
    // such as "{}" and "[]". A short array leaves the remaining fields absent: three elements fill
    // the first three, while nine elements are one too many and empty the whole record.
    UpdaterState want;
  } cases[] = {
      {"", {}},
      {"  \t\r\n", {}},
      {"null", {}},
      {"\"2.10.4\"", {}},
      {"{}", {}},
      {R"( {"reopen_whats_new":"2.10.4","future_key":{"a":[1,2]}} )", reopen},
      {R"({"reopen_whats_new":"2.10.4","available_version":null})", reopen},
      {R"({"last_check_unix_secs":18446744073709551615,"notified_at_unix_secs":0})", numbers},
      {R"({"available_version":"2.11.0","available_version":"2.12.0"})", {}},
      {R"({"last_check_unix_secs":-1})", {}},
      {R"({"last_check_unix_secs":1.5})", {}},
      {R"({"last_check_unix_secs":18446744073709551616})", {}},
      {R"({"last_check_unix_secs":"1"})", {}},
      {R"({"reopen_whats_new":7})", {}},
      {R"({"reopen_whats_new":"2.10.4"} x)", {}},
      {R"({"reopen_whats_new":"2.10.4"}{})", {}},
      {R"([5,"boom","2.11.0"])", with_version_fields(5, "boom", "2.11.0")},
      {R"([null,null,null,null,null,null,"2.10.4"])", reopen},
      {R"([1,null,null,null,null,null,null,null,null])", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_state(c.text), c.want) << c.text;
}

TEST(UpdaterStateFile, WritesEightKeysInOrderAndReadsBackWhatItWrote) {
  ScopedTestDir dir("dravo-updater-");
  // Neither "nested" nor "data" is created by the test, so the save has to make both.
  const auto file = dir.path() / "nested" / "data" / "updater-state.json";
  EXPECT_EQ(load_state(file), UpdaterState{});  // no file
  ASSERT_TRUE(save_state(file, {}));
  EXPECT_EQ(read_all(file), kEmptyJson);

  // The values follow the declaration order of UpdaterState. The quotes inside the error and the
  // notes have to be escaped on writing and restored on reading.
  UpdaterState full{1, "timed \"out\"", "2.11.0", "{\"version\":\"2.11.0\"}", "2.11.0", 2, "2.10.4", "2.10.0"};
  ASSERT_TRUE(save_state(file, full));
  EXPECT_EQ(load_state(file), full);
  EXPECT_EQ(read_all(file).find('\n'), std::string::npos);
  // Owner read and write only, which is mode 0600; the mask leaves just the permission bits.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(UpdaterStateFile, UpdateWritesOnlyAChangedRecord) {
  ScopedTestDir dir("dravo-updater-");
  const auto file = state_file(dir.path());
  // Only one key is on file. Any save would write all eight, so the byte comparison below catches
  // a needless rewrite as well as the inode does.
  write(file, R"({"seen_notes_version":"2.10.0"})");
  const ino_t before = inode(file);
  // Assigning the value already there leaves the copy equal to the loaded record, so nothing is
  // saved.
  EXPECT_FALSE(update_state(file, [](UpdaterState& s) { s.seen_notes_version = "2.10.0"; }));
  EXPECT_EQ(inode(file), before);
  EXPECT_EQ(read_all(file), R"({"seen_notes_version":"2.10.0"})");

  // The change touches one field; the seen version loaded from the file has to survive the
  // rewrite.
  EXPECT_TRUE(update_state(file, [](UpdaterState& s) { s.notified_version = "2.11.0"; }));
  UpdaterState want;
  want.seen_notes_version = "2.10.0";
  want.notified_version = "2.11.0";
  EXPECT_EQ(load_state(file), want);
}

TEST(UpdaterStateFile, AFailedSaveIsLoggedAndKeepsNothing) {
  ScopedTestDir dir("dravo-updater-");
  // A plain file takes the folder's name, so creating the folder fails before anything is written.
  // Loading fails quietly first and gives the empty state, which the change then makes different.
  write(dir.path() / "data", "a plain file where the data folder belongs");
  const auto file = state_file(dir.path() / "data");
  log::ScopedCapture logs(log::Level::Warn);
  EXPECT_FALSE(update_state(file, [](UpdaterState& s) { s.seen_notes_version = "2.10.4"; }));
  auto warned = logs->events_with("failed to save updater-state.json");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "dravo_app::updater");
  EXPECT_FALSE(warned[0].field("err").empty());
}

TEST(ReopenMark, SettlesAtStartAndIsTakenOnce) {
  // The running version is 2.10.4 in each row. Marks are compared for equality, not order: the
  // older 2.10.3 and the newer 2.11.0 are both cleared at start, so the take that follows finds
  // none.
  const struct {
    std::optional<std::string> mark;
    bool at_start;
    std::optional<std::string> after_start;
    bool first_take;
    std::optional<std::string> after_take;
  } cases[] = {
      {std::nullopt, false, std::nullopt, false, std::nullopt},
      {"2.10.4", true, "2.10.4", true, std::nullopt},
      {"2.10.3", false, std::nullopt, false, std::nullopt},
      {"2.11.0", false, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedTestDir dir("dravo-updater-");
    const auto file = state_file(dir.path());
    UpdaterState s;
    s.reopen_whats_new = c.mark;
    // An unrelated field, checked at the end to show that clearing the mark leaves its neighbours
    // alone.
    s.seen_notes_version = "2.10.0";
    ASSERT_TRUE(save_state(file, s));
    EXPECT_EQ(settle_reopen_at_start(file, "2.10.4"), c.at_start) << c.mark.value_or("none");
    // A matching mark must still be on file here, or the take below would have nothing to consume.
    EXPECT_EQ(load_state(file).reopen_whats_new, c.after_start);
    EXPECT_EQ(take_whats_new_reopen(file, "2.10.4"), c.first_take);
    EXPECT_FALSE(take_whats_new_reopen(file, "2.10.4"));
    EXPECT_EQ(load_state(file).reopen_whats_new, c.after_take);
    EXPECT_EQ(load_state(file).seen_notes_version, "2.10.0");
  }
}

// Leaves out the start-up step, which would have cleared this mark, to show that taking alone
// never touches a mark for another version.
TEST(ReopenMark, AMarkForAnotherVersionIsNotTakenAndStays) {
  ScopedTestDir dir("dravo-updater-");
  const auto file = state_file(dir.path());
  write(file, R"({"reopen_whats_new":"2.9.0"})");
  const std::string bytes = read_all(file);
  EXPECT_FALSE(take_whats_new_reopen(file, "2.10.4"));
  EXPECT_EQ(read_all(file), bytes);
}

TEST(NotesSeen, TheVersionRule) {
  // Three dot-separated decimal numbers and nothing else: leading zeros pass, while signs, spaces,
  // prefixes and suffixes do not. The first number may go up to the uint64_t limit, and one above
  // it is refused.
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"2.10.4", true},   {"02.010.4", true},
      {"0.0.0", true},    {"18446744073709551615.0.0", true},
      {"2.10", false},    {"2.10.4.1", false},
      {"2.10.4.", false}, {".2.10", false},
      {"v2.10.4", false}, {"2.10.4-rc.1", false},
      {"+2.10.4", false}, {"2. 10.4", false},
      {"", false},        {"18446744073709551616.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_xyz(c.text).has_value(), c.ok) << c.text;
}

TEST(NotesSeen, TheMarkerOnlyMovesForward) {
  // Parts compare as numbers: 2.9.99 gives way to 2.10.0, although as text it would sort after it.
  // An unreadable recorded value is replaced, while an unreadable new version, such as "2.11",
  // changes nothing.
  const struct {
    std::optional<std::string> recorded;
    std::string_view version;
    std::optional<std::string> after;
  } cases[] = {
      {std::nullopt, "2.10.0", "2.10.0"}, {"2.10.4", "2.10.0", "2.10.4"},
      {"2.10.0", "2.10.0", "2.10.0"},     {"2.10.0", "2.10.4", "2.10.4"},
      {"2.9.99", "2.10.0", "2.10.0"},     {"garbage", "2.10.0", "2.10.0"},
      {"2.10.0", "2.11", "2.10.0"},       {std::nullopt, "2.11.0-beta", std::nullopt},
  };
  for (const auto& c : cases) {
    UpdaterState s;
    s.seen_notes_version = c.recorded;
    // Works on the record in memory, so these cases need no file.
    record_seen(s, c.version);
    EXPECT_EQ(s.seen_notes_version, c.after) << c.recorded.value_or("none") << " " << c.version;
  }
}

}  // namespace
}  // namespace dravo::app::updater
