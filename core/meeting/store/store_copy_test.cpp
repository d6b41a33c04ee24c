// The rows each meeting folder keeps, and the rebuild of a lost or damaged store file
// from them, on real store files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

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

// Everything the store holds of one meeting.
struct Held {
  MeetingRecord row;
  std::vector<Utterance> lines;
  std::vector<SpeakerAssignment> speakers;
  std::vector<GapEvent> gaps;
  std::optional<NotesRecord> notes;
  std::vector<ActionItem> items;
  bool operator==(const Held&) const = default;
};

Held held(MeetingStore& store, const std::string& id) {
  Held h;
  auto row = store.meeting(id);
  EXPECT_TRUE(row && *row) << id;
  if (row && *row) h.row = **row;
  h.lines = store.utterances(id).value();
  h.speakers = store.speakers(id).value();
  h.gaps = store.gaps(id).value();
  h.notes = store.notes(id).value();
  h.items = store.action_items(id).value();
  return h;
}

// Records meeting `id` as a run does: the row, line batches as they are heard, the
// speakers and a gap; `finish` then seals it with a title, notes and action items.
void record(MeetingStore& store, const fs::path& folder, const std::string& id, uint64_t start, bool finish) {
  MeetingRecord r = row(id, start);
  ASSERT_TRUE(store.insert_meeting(r));
  std::ofstream(folder / id / "mic.flac", std::ios::binary) << "audio of " << id;
  for (uint64_t batch = 0; batch < 4; ++batch) {
    std::vector<Utterance> lines;
    for (uint64_t seq = batch * 10 + 1; seq <= batch * 10 + 10; ++seq)
      lines.push_back(utterance(id, seq, seq % 2 ? SpoolTrack::Microphone : SpoolTrack::System,
                                {1000 * seq, 1000 * seq + 900}, "line " + std::to_string(seq) + " of " + id));
    ASSERT_TRUE(store.write_utterance_batch(lines));
  }
  ASSERT_TRUE(store.insert_speakers({SpeakerAssignment::for_track(id, SpoolTrack::Microphone),
                                     SpeakerAssignment::for_track(id, SpoolTrack::System)}));
  ASSERT_TRUE(store.write_gaps(
      id, {{1, GapEvent{SpoolTrack::System, GapKind::CaptureLoss, {5000, 6000}, true, {{5000, 5010}}, 10000}}}));
  if (!finish) return;
  ASSERT_TRUE(store.update_meeting(id, [](MeetingRecord& m) {
    m.state = MeetingState::complete();
    m.title = "Planning " + m.id.substr(20);
    m.notes = NotesState::Written;
  }));
  ActionItem item;
  item.meeting_id = id;
  item.seq = 1;
  item.text = "send the plan";
  ASSERT_TRUE(
      store.replace_notes_and_items(id, NotesRecord{id, "Planning", "short", "long", "v3", "m", start, 1}, {item}));
  ASSERT_TRUE(store.append_action_item(id, "book the room"));
  ASSERT_TRUE(store.rename_speaker(id, 1, "Ana"));
}

struct Loss {
  const char* name;
  void (*apply)(const fs::path& file);
  bool moved_aside;
};

TEST(MeetingStoreRebuild, ALostDamagedOrEmptyFileIsRebuiltFromTheFoldersWithNothingLost) {
  const Loss losses[] = {
      {"cut to half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }, true},
      {"garbled header", [](const fs::path& f) { lmdb::testing::garble(f, 0, 300); }, true},
      {"garbled rows",
       [](const fs::path& f) {
         const uint32_t ps = lmdb::testing::page_size_of(f);
         lmdb::testing::garble(f, lmdb::testing::table_root_page(f, "utterances") * ps, ps);
       },
       true},
      {"0 bytes", [](const fs::path& f) { fs::resize_file(f, 0); }, true},
      {"removed", [](const fs::path& f) { fs::remove(f); }, false},
  };
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    TempDir dir;
    const std::string ended1 = id_at(1'700'000'060'000), ended2 = id_at(1'700'000'120'000),
                      cut_off = id_at(1'700'000'180'000);
    std::map<std::string, Held> before;
    {
      auto store = open_store(dir.path());
      ASSERT_TRUE(store);
      record(*store, dir.path(), ended1, 1'700'000'060'000, true);
      record(*store, dir.path(), ended2, 1'700'000'120'000, true);
      record(*store, dir.path(), cut_off, 1'700'000'180'000, false);  // the run ended mid-meeting
      ASSERT_TRUE(store->set_notes_state(cut_off, NotesState::Writing));
      for (const auto& id : {ended1, ended2, cut_off}) before[id] = held(*store, id);
    }
    // The kept rows are the user's data: private to them.
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / ended1 / kRowsCopyFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const fs::path file = dir.path() / kMeetingStoreFile;
    loss.apply(file);
    auto store = open_store(dir.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->moved_aside().has_value(), loss.moved_aside);
    if (store->moved_aside()) EXPECT_TRUE(fs::exists(store->moved_aside()->kept_at));

    EXPECT_EQ(listed_ids(*store), (std::vector<std::string>{cut_off, ended2, ended1}));
    // A rebuilt row goes through the opening's sweep like any other.
    before[cut_off].row.notes = NotesState::Interrupted;
    for (const auto& [id, was] : before) EXPECT_EQ(held(*store, id), was) << id;
    // The ended meetings keep their outcome; the one cut off is left to recovery.
    EXPECT_EQ(store->meeting(ended1).value()->state, MeetingState::complete());
    EXPECT_EQ(store->meeting(cut_off).value()->state, MeetingState::recording());
    EXPECT_EQ(store->list_with_parts().value().front().lines.lines, 40u);

    // The rebuilt store goes on as any other, and keeps the folder copy up to date.
    ASSERT_TRUE(store->rename_speaker(ended1, 0, "Me too"));
    store.reset();
    fs::remove(file);
    store = open_store(dir.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->speakers(ended1).value().front().display_name, "Me too");
  }
}

// A deleted meeting whose folder stayed (its removal failed) is not brought back, and a
// copy whose lines do not read gives back the lines that do.
TEST(MeetingStoreRebuild, DeletedMeetingsStayDeletedAndUnreadableLinesArePassedOver) {
  TempDir dir;
  const std::string kept = id_at(1'700'000'060'000), deleted = id_at(1'700'000'120'000);
  {
    auto store = open_store(dir.path());
    record(*store, dir.path(), kept, 1'700'000'060'000, true);
    record(*store, dir.path(), deleted, 1'700'000'120'000, true);
    const std::string copy = lmdb::testing::read_bytes(dir.path() / deleted / kRowsCopyFile);
    ASSERT_TRUE(store->delete_meeting(deleted));
    fs::create_directories(dir.path() / deleted);
    std::ofstream(dir.path() / deleted / kRowsCopyFile, std::ios::binary) << copy;
    std::ofstream(dir.path() / deleted / "mic.flac") << "audio";
  }
  std::ofstream(dir.path() / kept / kRowsCopyFile, std::ios::app) << "utterances\tzz\t{}\nnot a line\n";
  {
    auto store = open_store(dir.path());
    EXPECT_EQ(listed_ids(*store), (std::vector<std::string>{kept}));
    EXPECT_FALSE(fs::exists(dir.path() / deleted));
  }
  fs::remove(dir.path() / kMeetingStoreFile);
  auto store = open_store(dir.path());
  EXPECT_EQ(listed_ids(*store), (std::vector<std::string>{kept}));
  EXPECT_EQ(store->utterances(kept).value().size(), 40u);
  EXPECT_EQ(store->meeting(kept).value()->title, "Planning " + kept.substr(20));
}

// The child: records one meeting in batches of ten lines, writing the lines stored so
// far on descriptor 3 after each batch. Does nothing unless started by the test below.
constexpr const char* kChildEnv = "DRAVO_MEETING_COPY_WRITER";
TEST(MeetingStoreRebuildCrash, ChildWriter) {
  const char* path = std::getenv(kChildEnv);
  if (!path) GTEST_SKIP() << "runs only as the child of AKilledRunLeavesEveryBatchItWroteInTheFolder";
  auto store = LmdbMeetingStore::open(path);
  if (!store) std::_Exit(3);
  const std::string id = id_at(1'700'000'000'000);
  if (!(*store)->insert_meeting(row(id, 1'700'000'000'000))) std::_Exit(4);
  for (uint64_t batch = 0;; ++batch) {
    std::vector<Utterance> lines;
    for (uint64_t seq = batch * 10 + 1; seq <= batch * 10 + 10; ++seq)
      lines.push_back(utterance(id, seq, SpoolTrack::Microphone, {1000 * seq, 1000 * seq + 900}, "line"));
    if (!(*store)->write_utterance_batch(lines)) std::_Exit(4);
    const std::string line = std::to_string(batch * 10 + 10) + "\n";
    if (::write(3, line.data(), line.size()) < 0) std::_Exit(5);
  }
}

TEST(MeetingStoreRebuildCrash, AKilledRunLeavesEveryBatchItWroteInTheFolder) {
  TempDir dir;
  lmdb::testing::ReportingChild writer("MeetingStoreRebuildCrash.ChildWriter", kChildEnv, dir.path().string());
  uint64_t reported = 0;
  while (reported < 300) {
    const std::string line = writer.read_line();
    ASSERT_FALSE(line.empty()) << "the writer stopped early";
    reported = std::stoull(line);
  }
  ASSERT_TRUE(writer.kill_now());

  // The store file is lost as well: the folder alone gives back every reported batch,
  // each whole.
  fs::remove(dir.path() / kMeetingStoreFile);
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  const std::string id = id_at(1'700'000'000'000);
  auto lines = store->utterances(id);
  ASSERT_TRUE(lines) << lines.error().to_string();
  EXPECT_GE(lines->size(), reported);
  EXPECT_EQ(lines->size() % 10, 0u);
  for (size_t i = 0; i < lines->size(); ++i) EXPECT_EQ((*lines)[i].id.seq, i + 1);
}

}  // namespace
}  // namespace dravo::meeting
