/*
 * Checks the two ways the store removes things: the audio sweep and the deletion of a meeting.
 * Each test opens a store in a temporary folder, inserts meeting rows, puts small files into the
 * folders by hand, and then compares the returned result, the files left on disk and the rows left
 * in the store. The time is passed to the sweep as an argument, so limits can be tested to the
 * millisecond. Files and ids placed just outside the target show that removal stays within one
 * meeting.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>

#include "core/base/lmdb/test_support.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/store_impl.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting {
namespace {

namespace fs = std::filesystem;
using lmdb::testing::TempDir;
using namespace meeting::testing;
using Retention = MeetingAudioRetention;

// Larger than the longest age in the table (900'000'000'000), so the unsigned subtractions from it
// can't wrap around.
constexpr uint64_t kNow = 10'000'000'000'000;

// Creates the file or empties an existing one. Its folder has to exist already, since an ofstream
// doesn't create one.
void touch(const fs::path& p, const std::string& content = "x") { std::ofstream(p) << content; }

// `bytes` is only what the row claims. The sweep adds up this number and doesn't measure the file,
// so a one-byte file can count as 40.
AudioTrackRef track_file(std::string file, uint64_t bytes) {
  AudioTrackRef t;
  t.file = std::move(file);
  t.bytes = bytes;
  return t;
}

// Pairs of cases stand one millisecond apart around each limit: at 2'592'000'000 a thirty-day
// meeting is due, at 2'591'999'999 it isn't. The first case started longer ago than the limit but
// ended just within it, so the end time has to win over the start.
TEST(SweepAudio, RetentionDecidesWhichMeetingsAreDue) {
  const struct {
    Retention retention;
    MeetingState state;
    std::optional<uint64_t> ended_ago;  // none: no end time, the start counts
    uint64_t started_ago;
    bool due;
  } cases[] = {
      {Retention::ThirtyDays, MeetingState::complete(), 2'591'999'999, 2'600'000'000, false},
      {Retention::ThirtyDays, MeetingState::complete(), 2'592'000'000, 2'600'000'000, true},
      {Retention::ThirtyDays, MeetingState::complete(), std::nullopt, 2'592'000'000, true},
      {Retention::ThirtyDays, MeetingState::complete(), std::nullopt, 2'591'999'999, false},
      {Retention::NinetyDays, MeetingState::recording(), std::nullopt, 900'000'000'000, false},
      {Retention::NinetyDays, MeetingState::complete(), 7'776'000'000, 7'776'000'000, true},
      {Retention::NinetyDays, MeetingState::complete(), 7'775'999'999, 7'776'000'000, false},
      {Retention::AfterProcessing, MeetingState::complete(), 0, 1, true},
      {Retention::AfterProcessing, MeetingState::interrupted({}), 0, 1, true},
      {Retention::AfterProcessing, MeetingState::sealed(CompletionReason::Stopped), 0, 1, false},
      {Retention::AfterProcessing, MeetingState::recording(), std::nullopt, 1, false},
      {Retention::UntilDeleted, MeetingState::complete(), 900'000'000'000, 900'000'000'000, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = open_store(dir.path());
    MeetingRecord r = row(id_at(7), kNow - c.started_ago);
    if (c.ended_ago) r.ended_at_unix_ms = kNow - *c.ended_ago;
    r.retention = c.retention;
    r.state = c.state;
    r.tracks = {track_file("mic.flac", 40)};
    ASSERT_TRUE(store->insert_meeting(r));
    const fs::path folder = dir.path() / r.id;
    touch(folder / "mic.flac");
    auto sweep = store->sweep_audio(kNow);
    ASSERT_TRUE(sweep) << sweep.error().to_string();
    // One meeting with one track, so the same number serves as the count of meetings and of files.
    const size_t ran = c.due ? 1 : 0;
    EXPECT_EQ(*sweep, (AudioSweep{ran, ran, c.due ? 40u : 0u}))
        << static_cast<int>(c.retention) << " " << c.started_ago;
    EXPECT_EQ(fs::exists(folder / "mic.flac"), !c.due);
    // The tracks leave the row together with the file; a meeting that isn't due keeps both.
    EXPECT_EQ((*store->meeting(r.id))->tracks.empty(), c.due);
  }
}

TEST(SweepAudio, RemovesTracksAndFixedFilesCountsMissingOnesAsMeetingsOnly) {
  TempDir dir;
  auto store = open_store(dir.path());
  MeetingRecord a = row(id_at(1), 0);
  a.state = MeetingState::complete();
  a.retention = Retention::AfterProcessing;
  a.tracks = {track_file("mic.flac", 100), track_file("system.flac", 200)};
  MeetingRecord b = a;
  // The copy has the same tracks, but no files are put in its folder. It counts as a swept meeting
  // and adds no files or bytes.
  b.id = id_at(2);
  ASSERT_TRUE(store->insert_meeting(a));
  ASSERT_TRUE(store->insert_meeting(b));
  const fs::path fa = dir.path() / a.id;
  touch(fa / "mic.flac");
  touch(fa / "system.flac");
  for (const char* name : {"asr-trace.jsonl", "speaker-trace.jsonl", "mic.pcm16", "system.pcm16", "mic.raw.flac"})
    touch(fa / name);
  touch(fa / "notes.md");
  auto sweep = store->sweep_audio(kNow);
  ASSERT_TRUE(sweep) << sweep.error().to_string();
  // Two meetings, the two track files of the first, and 100 + 200 bytes. The five trace and spool
  // files are removed too but don't enter the counts.
  EXPECT_EQ(*sweep, (AudioSweep{2, 2, 300}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(fa)) left.push_back(e.path().filename().string());
  // What is not audio stays, the meeting's kept rows among it.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.md", kRowsCopyFile}));
  EXPECT_TRUE((*store->meeting(b.id))->tracks.empty());
  // A swept meeting is not due again.
  EXPECT_EQ(*store->sweep_audio(kNow), AudioSweep{});
}

// A damaged row must not reach outside its meeting's folder.
TEST(SweepAudio, NamesThatAreNotPlainAndLinkedFoldersRemoveNothingOutside) {
  TempDir dir;
  TempDir outside;
  auto store = open_store(dir.path());
  touch(outside.path() / "x");
  // This is where "../x" leads from inside the meeting's folder. The absolute name would lead to
  // the other "x", because joining an absolute path drops the folder before it.
  touch(dir.path() / "x");
  MeetingRecord r = row(id_at(3), 0);
  r.state = MeetingState::complete();
  r.retention = Retention::AfterProcessing;
  r.tracks = {track_file("../x", 1), track_file((outside.path() / "x").string(), 1), track_file("", 1),
              track_file("..", 1), track_file(".", 1)};
  ASSERT_TRUE(store->insert_meeting(r));
  auto sweep = store->sweep_audio(kNow);
  ASSERT_TRUE(sweep) << sweep.error().to_string();
  // The meeting still counts as swept, and its bad names are cleared from the row, but no file was
  // removed.
  EXPECT_EQ(*sweep, (AudioSweep{1, 0, 0}));
  EXPECT_TRUE(fs::exists(outside.path() / "x"));
  EXPECT_TRUE(fs::exists(dir.path() / "x"));
  // An empty name or "." would have meant the meeting's folder itself.
  EXPECT_TRUE(fs::exists(dir.path() / r.id));

  // A meeting folder that is a link to elsewhere: the files behind it are kept.
  MeetingRecord linked = row(id_at(4), 0);
  linked.state = MeetingState::complete();
  linked.retention = Retention::AfterProcessing;
  linked.tracks = {track_file("x", 1)};
  ASSERT_TRUE(store->insert_meeting(linked));
  fs::remove_all(dir.path() / linked.id);
  fs::create_directory_symlink(outside.path(), dir.path() / linked.id);
  sweep = store->sweep_audio(kNow);
  ASSERT_TRUE(sweep) << sweep.error().to_string();
  // "x" is a plain name and passes that check, so only the test for a linked folder keeps this
  // file.
  EXPECT_TRUE(fs::exists(outside.path() / "x"));
}

TEST(DeleteMeeting, LeavesNoKeyOfTheIdAndNoFolderAndSparesIdsSharingAPrefix) {
  TempDir dir;
  auto store = open_store(dir.path());
  const std::string id = id_at(9);
  const std::string near = id + "0";  // shares the prefix; rows only
  const std::string kept = id_at(10);
  ASSERT_TRUE(store->insert_meeting(row(id, 1000)));
  // The same id under two start times may leave two entries in the time index, and the deletion
  // has to drop whatever it finds there for the id.
  ASSERT_TRUE(store->insert_meeting(row(id, 2000)));  // a second start time
  ASSERT_TRUE(store->insert_meeting(row(kept, 3000)));
  // Fills the tables for both ids alike, so a removal by bare prefix would show up as lost rows of
  // `near`.
  for (const std::string& m : {id, near}) {
    ASSERT_TRUE(store->write_utterance_batch({utterance(m, 1, SpoolTrack::System, {0, 1000}, "hello")}));
    ASSERT_TRUE(store->write_gaps(m, {{1, GapEvent{}}}));
    ASSERT_TRUE(store->insert_speakers({SpeakerAssignment::for_track(m, SpoolTrack::Microphone)}));
    ActionItem a;
    a.meeting_id = m;
    a.seq = 1;
    a.text = "t";
    ASSERT_TRUE(store->insert_action_items({a}));
    ASSERT_TRUE(store->insert_notes(NotesRecord{m, "T", "", "", "v", "x", 1, 0}));
    ASSERT_TRUE(store->set_meeting_trace(m, MeetingTrace{}));
    auto set = store->load_set(m);
    ASSERT_TRUE(set);
    ASSERT_TRUE(store->apply_revisions(*set, {span(SpoolTrack::System, 1, {0, 1000}, "sys-0", true)}));
  }
  // Makes sure there is something to delete; otherwise the empty list checked after the deletion
  // would prove nothing.
  ASSERT_FALSE(store->revisions(id)->empty());
  // Leaves a file in the folder, so deleting the meeting has to remove the contents as well.
  touch(dir.path() / id / "mic.flac");

  ASSERT_TRUE(store->delete_meeting(id));
  EXPECT_EQ(*store->meeting(id), std::nullopt);
  EXPECT_EQ(listed_ids(*store), (std::vector<std::string>{kept}));
  EXPECT_TRUE(store->utterances(id)->empty());
  EXPECT_TRUE(store->gaps(id)->empty());
  EXPECT_TRUE(store->speakers(id)->empty());
  EXPECT_TRUE(store->action_items(id)->empty());
  EXPECT_EQ(*store->notes(id), std::nullopt);
  EXPECT_EQ(*store->traces(id), std::nullopt);
  EXPECT_TRUE(store->revisions(id)->empty());
  EXPECT_FALSE(fs::exists(dir.path() / id));

  EXPECT_EQ(store->utterances(near)->size(), 1u);
  EXPECT_EQ(store->gaps(near)->size(), 1u);
  EXPECT_EQ(store->speakers(near)->size(), 1u);
  EXPECT_EQ(store->action_items(near)->size(), 1u);
  EXPECT_TRUE(*store->notes(near));
  EXPECT_TRUE(*store->traces(near));
  EXPECT_FALSE(store->revisions(near)->empty());
  EXPECT_TRUE(fs::exists(dir.path() / kept));
}

TEST(DeleteMeeting, UnknownIdsSucceedAndIdsThatAreNotMeetingIdsTouchNoFolder) {
  TempDir parent;
  // The store sits one level down, so ".." names a folder the test owns, and "keep" shows whether
  // it was touched.
  const fs::path folder = parent.path() / "meetings";
  auto store = open_store(folder);
  touch(parent.path() / "keep");
  // The first id is well formed but unknown. The others would resolve to the store's own folder or
  // its parent if they were joined to the path; "../meetings" leads straight back to the store.
  for (const std::string& id :
       {id_at(11), std::string(), std::string(".."), std::string("."), std::string("../meetings")}) {
    auto deleted = store->delete_meeting(id);
    EXPECT_TRUE(deleted) << "[" << id << "] " << (deleted ? "" : deleted.error().to_string());
    EXPECT_TRUE(fs::exists(folder / kMeetingStoreFile)) << id;
    EXPECT_TRUE(fs::exists(parent.path() / "keep")) << id;
  }
}

}  // namespace
}  // namespace dravo::meeting
