// The updater-backed commands through the router, over the settings state's data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "app/base/app_info.h"
#include "app/base/golden_test_support.h"
#include "app/commands/router_test_support.h"
#include "app/state/updater_state.h"
#include "core/base/json.h"
#include "core/base/log_capture.h"
#include "core/config/test_files.h"

namespace dravo::commands {
namespace {

using config::testing::read_all;
using testing::ok;
using testing::RouterRig;

std::filesystem::path updater_file(const RouterRig& rig) {
  return rig.config_path().parent_path() / "updater-state.json";
}

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// next call reads them. Earlier content is truncated.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Tells a replaced file from an untouched one even when the bytes are equal. If stat fails, the
// expectation is recorded and the zeroed struct yields 0.
ino_t inode(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_ino;
}

TEST(WhatsNewReopen, AnswersTrueOnceForTheRunningVersion) {
  RouterRig rig;
  EXPECT_EQ(rig.call("take_whats_new_reopen"), ok("false"));  // no file
  write(updater_file(rig),
        R"({"reopen_whats_new":")" + app::AppInfo::current().version + R"(","seen_notes_version":"2.10.0"})");
  EXPECT_EQ(rig.call("take_whats_new_reopen"), ok("true"));
  EXPECT_EQ(rig.call("take_whats_new_reopen"), ok("false"));
  // Taking the mark must clear that field alone; the seen version stored beside it has to survive
  // the rewrite.
  const app::updater::UpdaterState after = app::updater::load_state(updater_file(rig));
  EXPECT_EQ(after.reopen_whats_new, std::nullopt);
  EXPECT_EQ(after.seen_notes_version, "2.10.0");
}

TEST(WhatsNewReopen, AMarkForAnOlderVersionStays) {
  RouterRig rig;
  // The mark must differ from the running version, or the call would take it and answer true.
  write(updater_file(rig), R"({"reopen_whats_new":"1.0.0"})");
  EXPECT_EQ(rig.call("take_whats_new_reopen"), ok("false"));
  EXPECT_EQ(read_all(updater_file(rig)), R"({"reopen_whats_new":"1.0.0"})");
}

TEST(ReleaseNotesSeen, RecordsForwardAndLeavesTheFileForwardOnly) {
  RouterRig rig;
  EXPECT_EQ(rig.call("mark_release_notes_seen", R"({"version": "2.10.0"})"), ok("null"));
  EXPECT_EQ(app::updater::load_state(updater_file(rig)).seen_notes_version, "2.10.0");

  // Already recorded, older, or malformed: the file is not rewritten at all.
  const ino_t before = inode(updater_file(rig));
  const std::string bytes = read_all(updater_file(rig));
  // In order: equal, older, two parts only, and a leading v. 2.9.9 is older by number although it
  // sorts after 2.10.0 as text, and the last two would count as newer if they were accepted.
  for (const char* version : {"2.10.0", "2.9.9", "2.11", "v2.11.0"}) {
    EXPECT_EQ(rig.call("mark_release_notes_seen", std::string(R"({"version": ")") + version + "\"}"), ok("null"));
    EXPECT_EQ(inode(updater_file(rig)), before) << version;
    EXPECT_EQ(read_all(updater_file(rig)), bytes) << version;
  }
  // A later version still moves the record on, so the refusals above do not come from a file that
  // can no longer be written.
  EXPECT_EQ(rig.call("mark_release_notes_seen", R"({"version": "2.10.4"})"), ok("null"));
  EXPECT_EQ(app::updater::load_state(updater_file(rig)).seen_notes_version, "2.10.4");
  EXPECT_FALSE(rig.call("mark_release_notes_seen", "{}").ok);  // the router's missing-key text
}

// The running version's notes as About and What's new read them: unseen until the
// version they carry is marked seen.
TEST(ReleaseNotesSeen, TheRunningNotesReadSeenOnceTheirVersionIsMarked) {
  RouterRig rig;
  // The rig starts without a state file, so no version has been recorded as seen yet.
  const auto before = rig.call("get_release_notes");
  ASSERT_TRUE(before.ok) << before.json;
  auto reply = json::parse(before.json);
  ASSERT_TRUE(reply);
  const json::Value* notes = reply->find("notes");
  ASSERT_TRUE(notes && notes->is_object()) << before.json;
  ASSERT_TRUE(reply->find("label") && reply->find("label")->is_string()) << before.json;
  EXPECT_EQ(reply->find("seen")->as_bool(), false);
  testing::write_golden("release-notes.json", before.json);

  // Taken from the reply itself, because seen depends on the version the notes carry, which the
  // test does not assume to be the running one.
  const std::string version = *notes->find("version")->as_string();
  EXPECT_EQ(rig.call("mark_release_notes_seen", R"({"version": ")" + version + "\"}"), ok("null"));
  auto after = json::parse(rig.call("get_release_notes").json);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->find("seen")->as_bool(), true);
}

TEST(ReleaseNotesSeen, AFailedSaveStillAnswersNullAndWarnsOnce) {
  RouterRig rig;
  // A directory at that path makes the save fail whatever the user's permissions are, which
  // removing write access would not do for root.
  std::filesystem::create_directories(updater_file(rig));  // a folder where the file belongs
  // The capture has to be in place before the call, since it is what the warning is counted from.
  log::ScopedCapture logs(log::Level::Warn);
  EXPECT_EQ(rig.call("mark_release_notes_seen", R"({"version": "2.10.0"})"), ok("null"));
  EXPECT_EQ(logs->events_with("failed to save updater-state.json").size(), 1u);
}

}  // namespace
}  // namespace dravo::commands
