/*
 * Exercises the meeting store on real files in temporary folders, from a first open to recovery
 * after damage or a killed writer. The usual path is to fill a store, let it close at the end of a
 * block, change the file or the folders behind its back, and open it again, since opening is what
 * runs the sweeps and the recovery. The closing block matters because a held file refuses another
 * open. Results are then read back through the listing and the single-row reads, so that index and
 * rows are checked against one another. The crash test needs a second process, which is this same
 * test program started with an environment variable set.
 */
#include "core/meeting/store/meeting_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "core/base/lmdb/env.h"
#include "core/base/lmdb/keys.h"
#include "core/base/lmdb/store_check_hook.h"
#include "core/base/lmdb/test_support.h"
#include "core/base/ulid.h"
#include "core/meeting/store/row_codec.h"
#include "core/meeting/store/store_impl.h"
#include "core/meeting/store/store_test_support.h"

namespace dravo::meeting {
namespace {

namespace fs = std::filesystem;
using lmdb::testing::TempDir;
using namespace meeting::testing;

TEST(MeetingStoreOpen, ANewFolderGetsTheFileAndTablesAndASecondOpenChangesNothing) {
  TempDir dir;
  // None of these nested folders exists yet, so the open has to create the whole path before it
  // can create the file.
  const fs::path folder = dir.path() / "data" / "dravo" / "meetings";
  {
    auto store = open_store(folder);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insert_meeting(row(id_at(1000), 1000)));
  }
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "meetings.redb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The insert, not the open, made this folder: a meeting's id is also the name of its directory,
  // and it is as private as the store's own folder.
  ASSERT_EQ(::stat((folder / id_at(1000)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto again = open_store(folder);
  ASSERT_TRUE(again);
  EXPECT_EQ(listed_ids(*again), std::vector<std::string>{id_at(1000)});
  // All ten tables and the schema are in the file.
  MDB_env* env = nullptr;
  // The store has to be closed before the file is opened directly below, because LMDB does not
  // allow one process to have the same environment open twice.
  again.reset();
  mdb_env_create(&env);
  // LMDB wants the limit on named tables set before the environment is opened, and it must cover
  // the eleven names looked up here.
  mdb_env_set_maxdbs(env, 20);
  // MDB_NOSUBDIR makes the path name the data file itself; without it LMDB would take the path for
  // a directory and look for its own file names inside.
  ASSERT_EQ(mdb_env_open(env, (folder / "meetings.redb").c_str(), MDB_NOSUBDIR | MDB_RDONLY, 0600), 0);
  MDB_txn* txn = nullptr;
  mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
  for (const char* t : {"meetings", "meeting_time_index", "utterances", "speakers", "action_items", "gaps", "notes",
                        "traces", "revisions", "line_speakers", "schema"}) {
    MDB_dbi dbi;
    // With no MDB_CREATE flag the call fails on a table that is missing, so a zero result proves
    // that the store had already made it.
    EXPECT_EQ(mdb_dbi_open(txn, t, 0, &dbi), 0) << t;
  }
  mdb_txn_abort(txn);
  mdb_env_close(env);
}

TEST(MeetingStoreOpen, ASecondProcessIsRefused) {
  TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // The child starts while the parent's store is still open, so its own open meets a file held by
  // another process. It sends what happened through the pipe, because a failed expectation in the
  // child would not reach the parent's test result.
  const pid_t child = ::fork();
  if (child == 0) {
    auto second = LmdbMeetingStore::open(dir.path(), {.checker = [](const fs::path&) { return std::nullopt; }});
    const std::string text = second ? "opened" : second.error().to_string();
    (void)!::write(out[1], text.data(), text.size());
    // Leaves without running destructors or the rest of the test program; a normal return would
    // close the child's inherited copy of the store and go on to run the remaining tests a second
    // time.
    std::_Exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  // The loop ends when read() gives 0, which happens only once no process holds the write end.
  // That is why the parent closes its own copy first; otherwise it would wait here forever.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(text, "could not open the meeting store at " + (dir.path() / "meetings.redb").string() +
                      ": the file is held by another open store");
}

TEST(MeetingStoreOpen, ATableStoredWithOtherTypesDoesNotOpen) {
  TempDir dir;
  {
    lmdb::EnvOptions o;
    // Same table name and value type as the store declares, but with a u64 key where the store
    // uses text. Only the recorded schema can show the difference, as the table itself is empty.
    o.tables = {{"meetings", "u64", "json MeetingRecord"}};
    o.schema = true;
    ASSERT_TRUE(lmdb::Env::open(dir.path() / kMeetingStoreFile, o));
  }
  auto store = LmdbMeetingStore::open(dir.path());
  ASSERT_FALSE(store);
  // A type mismatch is reported as an error and the open gives up, unlike a damaged file, which is
  // moved aside and replaced by a new store.
  EXPECT_EQ(store.error().kind(), MeetingStoreError::Kind::Storage);
  EXPECT_EQ(store.error().to_string(),
            "meeting store operation failed: table meetings: stored as u64 -> json MeetingRecord, declared as text -> "
            "json MeetingRecord");
}

TEST(MeetingStoreRows, ListingIsNewestFirstAndInsertKeepsOneIndexKey) {
  TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  EXPECT_TRUE(listed_ids(*store).empty());
  const std::string a = id_at(1), b = id_at(2), c = id_at(3);
  ASSERT_TRUE(store->insert_meeting(row(a, 1000)));
  ASSERT_TRUE(store->insert_meeting(row(b, 3000)));
  ASSERT_TRUE(store->insert_meeting(row(c, 2000)));
  // The order follows the starts 3000, 2000, 1000 and not the ids, which were inserted as 1, 2, 3.
  EXPECT_EQ(listed_ids(*store), (std::vector<std::string>{b, c, a}));
  // Equal starts: id descending.
  const std::string d = id_at(4);
  ASSERT_TRUE(store->insert_meeting(row(d, 2000)));
  // Both d and c start at 2000; id_at(4) sorts above id_at(3), so d comes first in a newest-first
  // list.
  EXPECT_EQ(listed_ids(*store), (std::vector<std::string>{b, d, c, a}));
  // Ids that follow the starts in runs, against them and with gaps between (the list
  // looks each row up a step below the last one found first): the same order, read by
  // both listings and the list view.
  {
    TempDir runs;
    auto many = open_store(runs.path());
    std::vector<std::pair<uint64_t, std::string>> by_start;
    const uint64_t starts[] = {10, 20, 30, 90, 80, 70, 40, 50, 60, 100, 5, 110, 120, 95};
    for (uint64_t i = 0; i < std::size(starts); ++i) {
      // There are 14 starts, and 5 shares no factor with 14, so (i * 5) % 14 gives each number
      // from 0 to 13 once: 0, 5, 10, 1, 6 and so on. The ids are therefore distinct but do not
      // rise with the starts.
      by_start.emplace_back(starts[i], id_at(100 + (i * 5) % std::size(starts)));  // ids in another order
      ASSERT_TRUE(many->insert_meeting(row(by_start.back().second, starts[i])));
    }
    // Sorting through reverse iterators leaves the pairs in descending order, by start and then by
    // id, which is the order the listing has to give.
    std::sort(by_start.rbegin(), by_start.rend());
    std::vector<std::string> newest_first;
    for (const auto& [start, id] : by_start) newest_first.push_back(id);
    EXPECT_EQ(listed_ids(*many), newest_first);
    std::vector<std::string> decodable, visited;
    const auto rows = many->list_decodable_meetings();
    ASSERT_TRUE(rows);
    for (const auto& r : *rows) decodable.push_back(r.id);
    ASSERT_TRUE(many->visit_listed([&](const ListedMeeting& m) { visited.push_back(m.record.id); }));
    EXPECT_EQ(decodable, newest_first);
    EXPECT_EQ(visited, newest_first);
  }

  // The stored title and filing survive a second insert with a new start and title.
  ASSERT_TRUE(store->update_meeting(a, [](MeetingRecord& r) {
    r.title = "Stored";
    r.filing.project = "P";
  }));
  MeetingRecord again = row(a, 5000);
  again.title = "New";
  ASSERT_TRUE(store->insert_meeting(again));
  // The new start of 5000 moves a from last place to first. Its index key for 1000 must have gone
  // as well, or a could show up a second time at the end.
  EXPECT_EQ(listed_ids(*store), (std::vector<std::string>{a, b, d, c}));
  auto got = store->meeting(a);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->title, "Stored");
  EXPECT_EQ((*got)->filing.project, "P");
  EXPECT_EQ((*got)->started_at_unix_ms, 5000u);

  // Reading an unknown id is not an error and gives an empty value, while updating one fails. The
  // second read makes sure that the failed update did not create a row.
  EXPECT_EQ(store->meeting(id_at(99)).value(), std::nullopt);
  auto unknown = store->update_meeting(id_at(99), [](MeetingRecord&) {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "no meeting " + id_at(99) + " in the store");
  EXPECT_EQ(store->meeting(id_at(99)).value(), std::nullopt);

  ASSERT_TRUE(store->set_notes_state(b, NotesState::Interrupted));
  ASSERT_TRUE(store->set_state(b, MeetingState::complete()));
  // The whole record is compared, so a setter that touched anything besides its own field, such as
  // the title or the start, would fail here.
  MeetingRecord expected = row(b, 3000);
  expected.notes = NotesState::Interrupted;
  expected.state = MeetingState::complete();
  EXPECT_EQ(store->meeting(b).value(), expected);
}

TEST(MeetingStoreRows, DamagedRowsAndIndexKeys) {
  TempDir dir;
  const std::string a = id_at(1), b = id_at(2);
  {
    auto store = open_store(dir.path());
    ASSERT_TRUE(store->insert_meeting(row(a, 1000)));
    ASSERT_TRUE(store->insert_meeting(row(b, 2000)));
  }
  // An index key without a row is skipped (its folder keeps no rows to rebuild it from).
  put_raw(dir.path(), "meetings", b, "", true);
  fs::remove(dir.path() / b / kRowsCopyFile);
  {
    auto store = open_store(dir.path());
    EXPECT_EQ(listed_ids(*store), std::vector<std::string>{a});
  }
  // Inserting over an undecodable row leaves one index key: listed once.
  put_raw(dir.path(), "meetings", a, "{not json");
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  // The start moves from 1000 to 7000 although the bytes last stored for a could not be decoded to
  // learn the old start. An index key left behind at 1000 could list the meeting twice.
  ASSERT_TRUE(store->insert_meeting(row(a, 7000)));
  EXPECT_EQ(listed_ids(*store), std::vector<std::string>{a});
}

TEST(MeetingStoreRows, InsertRefusesIdsThatAreNotMeetingIds) {
  TempDir dir;
  auto store = open_store(dir.path());
  // An id becomes a directory name under the store's folder, so \"..\" or a slash would lead to
  // some other place. The remaining samples are an empty id and ones that only resemble a meeting
  // id.
  for (const char* bad :
       {"", "..", "a/b", "01J000000000000000000000/A", "01J0000000000000000000000", "01j0000000000000000000000a"}) {
    auto r = store->insert_meeting(row(bad, 1));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(),
              "could not use the meetings directory " + dir.path().string() + ": not a meeting id");
  }
  EXPECT_TRUE(listed_ids(*store).empty());
  // The counterpart of the refusals above: a well-formed id gets its directory even though no
  // meeting was inserted under it.
  EXPECT_TRUE(meeting_dir(dir.path(), id_at(5)));
}

TEST(MeetingStoreSweeps, InterruptedNotesAndOrphanFolders) {
  TempDir dir;
  const std::string writing = id_at(1), failed = id_at(2), kept = id_at(3), orphan = id_at(4), broken = id_at(5);
  {
    auto store = open_store(dir.path());
    MeetingRecord w = row(writing, 1);
    w.notes = NotesState::Writing;
    MeetingRecord f = row(failed, 2);
    f.notes = NotesState::Failed;
    ASSERT_TRUE(store->insert_meeting(w));
    ASSERT_TRUE(store->insert_meeting(f));
    ASSERT_TRUE(store->insert_meeting(row(kept, 3)));
    ASSERT_TRUE(store->insert_meeting(row(broken, 4)));
  }
  // Valid JSON that lacks the rest of a meeting's members, so the row cannot be decoded. Its
  // folder must survive the orphan sweep all the same: an unreadable row is not a missing one.
  put_raw(dir.path(), "meetings", broken, R"({"id":"x"})");
  fs::create_directories(dir.path() / orphan / "sub");
  // The name is not a meeting id, so the sweep has to leave this folder alone even though no row
  // matches it.
  fs::create_directories(dir.path() / "notes");

  auto store = open_store(dir.path());  // the opening ran both sweeps
  ASSERT_TRUE(store);
  EXPECT_EQ(store->meeting(writing).value()->notes, NotesState::Interrupted);
  EXPECT_EQ(store->meeting(failed).value()->notes, NotesState::Failed);
  EXPECT_FALSE(fs::exists(dir.path() / orphan));
  for (const auto& left : {dir.path() / kept, dir.path() / broken, dir.path() / "notes", dir.path() / "meetings.redb",
                           dir.path() / "meetings.redb-lock"})
    EXPECT_TRUE(fs::exists(left)) << left;
  // The sweep returns how many rows it changed. The open already turned Writing into Interrupted,
  // so a second run finds nothing.
  EXPECT_EQ(store->sweep_interrupted().value(), 0u);

  fs::create_directories(dir.path() / orphan);
  // Called directly this time, the sweep reports one removed folder, and then none once the folder
  // is gone.
  EXPECT_EQ(store->sweep_orphan_dirs().value(), 1u);
  EXPECT_EQ(store->sweep_orphan_dirs().value(), 0u);
}

// The open's sweep reads only each row's notes state; a state written with an escape or
// with white space around it, or the words in a title, must not fool it.
TEST(MeetingStoreSweeps, OwedNotesAreFoundHoweverTheRowSpellsThem) {
  TempDir dir;
  const std::string escaped = id_at(1), titled = id_at(2), pending = id_at(3), spaced = id_at(4), named = id_at(5);
  std::string escaped_bytes, spaced_bytes;
  {
    auto store = open_store(dir.path());
    MeetingRecord e = row(escaped, 1);
    e.notes = NotesState::Pending;
    // The encoded bytes are kept so that the row can be rewritten below with another spelling of
    // the same JSON.
    escaped_bytes = encode_row(e).value();
    MeetingRecord t = row(titled, 2);
    t.title = "pending and writing";
    t.notes = NotesState::Written;
    MeetingRecord p = row(pending, 3);
    p.notes = NotesState::Pending;
    MeetingRecord w = row(spaced, 4);
    w.notes = NotesState::Writing;
    spaced_bytes = encode_row(w).value();
    MeetingRecord n = row(named, 5);  // the quoted word itself, outside "notes"
    n.title = "writing";
    n.notes = NotesState::Failed;
    for (const MeetingRecord& r : {e, t, p, w, n}) ASSERT_TRUE(store->insert_meeting(r));
  }
  const auto at = escaped_bytes.find("\"pending\"");
  ASSERT_NE(at, std::string::npos);
  escaped_bytes.replace(at, 9, "\"p\\u0065nding\"");
  put_raw(dir.path(), "meetings", escaped, escaped_bytes);
  const auto notes_at = spaced_bytes.find(",\"notes\":\"writing\"");
  ASSERT_NE(notes_at, std::string::npos);
  // White space around names, colons and values means nothing in JSON, so the row decodes as
  // before while a search for the compact spelling misses it. The 18 is the length of the text
  // searched for above, with its leading comma.
  spaced_bytes.replace(notes_at, 18, " , \"notes\" :\n \"writing\" ");
  put_raw(dir.path(), "meetings", spaced, spaced_bytes);

  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->meeting(escaped).value()->notes, NotesState::Interrupted);
  EXPECT_EQ(store->meeting(titled).value()->notes, NotesState::Written);
  EXPECT_EQ(store->meeting(titled).value()->title, "pending and writing");
  EXPECT_EQ(store->meeting(pending).value()->notes, NotesState::Interrupted);
  EXPECT_EQ(store->meeting(spaced).value()->notes, NotesState::Interrupted);
  EXPECT_EQ(store->meeting(named).value()->notes, NotesState::Failed);
}

// A meeting folder as a finished meeting leaves it: its audio at rest and a trace file.
void write_recording(const fs::path& dir, const std::string& audio) {
  fs::create_directories(dir);
  for (const char* name : {"mic.flac", "system.flac"}) {
    // The file's name is written after the audio, so the two files differ and a mix-up between
    // them would show when they are read back.
    std::ofstream(dir / name, std::ios::binary) << audio << name;
  }
  std::ofstream(dir / "asr-trace.jsonl") << "{}\n";
}

// One way to damage a store file. The captureless lambdas in the table below convert to the plain
// function pointer, and the name marks the failing case in the test output.
struct Damage {
  const char* name;
  void (*apply)(const fs::path& file);
};

TEST(MeetingStoreDamage, ADamagedFileIsMovedAsideAndEveryRecordingIsKeptAndListedAgain) {
  const Damage damages[] = {
      {"truncated", [](const fs::path& f) { fs::resize_file(f, 8192); }},
      {"header", [](const fs::path& f) { lmdb::testing::garble(f, 0, 300); }},
      {"garbled page",
       [](const fs::path& f) {
         // A page's byte offset is its number times the page size: page 5 of a file with 4096-byte
         // pages starts at 20480. LMDB's two meta pages at the front stay whole, so this damage
         // shows only when the table itself is looked at.
         const uint32_t ps = lmdb::testing::page_size_of(f);
         lmdb::testing::garble(f, lmdb::testing::table_root_page(f, "meetings") * ps, ps);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    std::vector<std::string> ids;
    {
      auto store = open_store(dir.path());
      ASSERT_TRUE(store);
      for (uint64_t i = 1; i <= 5; ++i) {
        // The ids carry the meetings' start times, one minute apart. With the rows lost and the
        // copies removed, the id is the one place the start can still be read from.
        ids.push_back(id_at(1'700'000'000'000 + i * 60'000));
        MeetingRecord r = row(ids.back(), 1'700'000'000'000 + i * 60'000);
        r.state = MeetingState::complete();
        ASSERT_TRUE(store->insert_meeting(r));
        write_recording(dir.path() / ids.back(), "audio of " + ids.back());
        // Folders from before they kept their rows: only the recording tells of them.
        fs::remove(dir.path() / ids.back() / kRowsCopyFile);
      }
    }
    const fs::path file = dir.path() / kMeetingStoreFile;
    damage.apply(file);
    // Read after the damage and before the open, to prove later that the file was set aside byte
    // for byte as it was found.
    const std::string damaged = lmdb::testing::read_bytes(file);

    auto store = open_store(dir.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->moved_aside());
    const fs::path kept = store->moved_aside()->kept_at;
    EXPECT_EQ(kept.parent_path(), dir.path());
    EXPECT_EQ(lmdb::testing::read_bytes(kept), damaged);
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Every folder and its audio is still there, and every meeting is listed again,
    // newest first, waiting for the recovery pass.
    for (const std::string& id : ids)
      for (const char* name : {"mic.flac", "system.flac"})
        EXPECT_EQ(lmdb::testing::read_bytes(dir.path() / id / name), "audio of " + id + name) << id;
    // The ids were added oldest first, so walking them backwards gives the order the listing must
    // have.
    std::vector<std::string> newest_first(ids.rbegin(), ids.rend());
    EXPECT_EQ(listed_ids(*store), newest_first);
    for (const std::string& id : ids) {
      auto r = store->meeting(id).value();
      ASSERT_TRUE(r) << id;
      // A ULID begins with its time in milliseconds, which is how a rebuilt row gets its start
      // back without the old database.
      EXPECT_EQ(r->started_at_unix_ms, Ulid::parse(id)->timestamp_ms());
      // The meetings were stored as complete, but that was known only to the lost rows. A rebuilt
      // row starts over as recording, and its audio is kept until someone deletes it.
      EXPECT_EQ(r->state, MeetingState::recording());
      EXPECT_EQ(r->retention, MeetingAudioRetention::UntilDeleted);
    }
    // A new meeting goes into the new store.
    ASSERT_TRUE(store->insert_meeting(row(id_at(1'800'000'000'000), 1'800'000'000'000)));
    // Five meetings brought back from their folders and the one just inserted.
    EXPECT_EQ(listed_ids(*store).size(), 6u);
  }
}

TEST(MeetingStoreSweeps, OnlyAFolderThisStoreDeletedOrOneWithNothingRecordedIsRemoved) {
  TempDir dir;
  const std::string deleted = id_at(10), stranger = id_at(11), spool_only = id_at(12), empty = id_at(13);
  {
    auto store = open_store(dir.path());
    ASSERT_TRUE(store->insert_meeting(row(deleted, 10)));
    ASSERT_TRUE(store->delete_meeting(deleted));
  }
  // The deleted meeting's folder came back (its removal failed), a folder of another
  // store's meeting with audio, one with a manifest alone, one with nothing recorded.
  write_recording(dir.path() / deleted, "a");
  // This folder holds the same kinds of files as the deleted one. The difference is that this
  // store never deleted a meeting with that id, so the audio must be kept.
  write_recording(dir.path() / stranger, "b");
  fs::create_directories(dir.path() / spool_only);
  std::ofstream(dir.path() / spool_only / "manifest.json") << "{}";
  fs::create_directories(dir.path() / empty);
  // A trace file alone does not count as something recorded, so this folder goes, whereas the
  // manifest above is enough to keep its folder.
  std::ofstream(dir.path() / empty / "asr-trace.jsonl") << "{}";

  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  EXPECT_FALSE(fs::exists(dir.path() / deleted));
  EXPECT_FALSE(fs::exists(dir.path() / empty));
  EXPECT_TRUE(fs::exists(dir.path() / stranger / "mic.flac"));
  EXPECT_TRUE(fs::exists(dir.path() / spool_only / "manifest.json"));
  // The two folders that were kept are now listed as meetings. Their starts come from their ids,
  // 12 and 11, so spool_only is the newer one.
  EXPECT_EQ(listed_ids(*store), (std::vector<std::string>{spool_only, stranger}));
  EXPECT_EQ(store->sweep_orphan_dirs().value(), 0u);
}

TEST(MeetingStoreSweeps, OneWritingAndOneFailedRowGiveOne) {
  TempDir dir;
  auto store = open_store(dir.path());
  MeetingRecord w = row(id_at(1), 1);
  w.notes = NotesState::Writing;
  MeetingRecord f = row(id_at(2), 2);
  f.notes = NotesState::Failed;
  ASSERT_TRUE(store->insert_meeting(w));
  ASSERT_TRUE(store->insert_meeting(f));
  // The store is not reopened here, so the rows are still as inserted and the count comes from
  // this call alone: Writing is changed, Failed is left as it is.
  EXPECT_EQ(store->sweep_interrupted().value(), 1u);
  EXPECT_EQ(store->meeting(id_at(1)).value()->notes, NotesState::Interrupted);
  EXPECT_EQ(store->meeting(id_at(2)).value()->notes, NotesState::Failed);
}

TEST(MeetingStoreKeys, OrderIsTheOrderOfTheParts) {
  using lmdb::KeyWriter;
  // Keys are compared as bytes. Numbers written as decimal text would put \"10\" before \"2\", so
  // this fails unless the number has a fixed width.
  EXPECT_LT(KeyWriter().u64(2).bytes(), KeyWriter().u64(10).bytes());
  // Tells the byte order apart: with the lowest byte first, 10 would begin with 0x0A and 1 << 40
  // with 0x00, and the larger number would sort first.
  EXPECT_LT(KeyWriter().u64(10).bytes(), KeyWriter().u64(uint64_t{1} << 40).bytes());
  // ("A", any) < ("AB", any), and the range of "A" holds none of "AB"'s keys.
  const std::string a_max = LmdbMeetingStore::meeting_row_key("A", UINT64_MAX);
  const std::string ab_min = LmdbMeetingStore::meeting_row_key("AB", 0);
  EXPECT_LT(a_max, ab_min);
  EXPECT_LT(a_max, lmdb::text_prefix_end("A"));
  EXPECT_GE(ab_min, lmdb::text_prefix_end("A"));
  // An id that goes on with a zero byte is still another id, so its keys have to fall outside the
  // range of \"A\" just as those of \"AB\" do.
  EXPECT_GE(LmdbMeetingStore::meeting_row_key(std::string("A\0", 2), 0), lmdb::text_prefix_end("A"));
  // The start is compared before the id: 5 with \"B\" sorts below 6 with \"A\". The id decides
  // only between equal starts, as on the next line.
  EXPECT_LT(LmdbMeetingStore::time_index_key(5, "B"), LmdbMeetingStore::time_index_key(6, "A"));
  EXPECT_LT(LmdbMeetingStore::time_index_key(5, "A"), LmdbMeetingStore::time_index_key(5, "B"));
  lmdb::KeyReader r(LmdbMeetingStore::meeting_row_key(std::string("x\0y", 3), 42));
  EXPECT_EQ(r.text(), std::string("x\0y", 3));
  EXPECT_EQ(r.u64(), 42u);
  EXPECT_TRUE(r.done());
}

// The child: inserts and seals meetings, writing each id and its state on descriptor 3
// once the write has committed. Does nothing unless started by the test below.
constexpr const char* kStoreChildEnv = "DRAVO_MEETING_CRASH_WRITER";
TEST(MeetingStoreCrash, ChildWriter) {
  const char* path = std::getenv(kStoreChildEnv);
  if (!path) GTEST_SKIP() << "runs only as the child of AKilledWriterLeavesEveryCommit";
  auto store = LmdbMeetingStore::open(path);
  // Failures end the process with a code of their own, 3 for the open, 4 for a store write and 5
  // for the pipe; the parent then sees its line of reports stop.
  if (!store) std::_Exit(3);
  // There is no end condition: the loop runs until the parent kills the process, so the kill can
  // land at any point of a write.
  for (uint64_t i = 1;; ++i) {
    const std::string id = id_at(i);
    if (!(*store)->insert_meeting(row(id, 1000 + i))) std::_Exit(4);
    std::string line = id + " recording\n";
    // Reporting comes after the commit, never before it. A reported line thus promises a stored
    // row, while a stored row may still lack its line if the kill falls between the two.
    if (::write(3, line.data(), line.size()) < 0) std::_Exit(5);
    if (!(*store)->set_state(id, MeetingState::sealed(CompletionReason::Stopped))) std::_Exit(4);
    line = id + " sealed\n";
    if (::write(3, line.data(), line.size()) < 0) std::_Exit(5);
  }
}

TEST(MeetingStoreCrash, AKilledWriterLeavesEveryCommit) {
  TempDir dir;
  lmdb::testing::ReportingChild writer("MeetingStoreCrash.ChildWriter", kStoreChildEnv, dir.path().string());
  std::map<std::string, std::string> committed;  // id → its last committed state
  while (committed.size() < 40) {
    const std::string line = writer.read_line();
    ASSERT_FALSE(line.empty()) << "the writer stopped early";
    // A line is an id, a space and a state. The later \"sealed\" replaces \"recording\" for the
    // same id, so the map holds the last state that was reported.
    committed[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
  }
  ASSERT_TRUE(writer.kill_now());

  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->moved_aside());
  auto list = store->list_meetings();
  ASSERT_TRUE(list);
  std::map<std::string, int> seen;
  for (const auto& r : *list) ++seen[r.id];
  for (const auto& [id, state] : committed) {
    // Looking up an id that was not listed creates a count of 0, so both a lost meeting and one
    // listed twice fail this check.
    EXPECT_EQ(seen[id], 1) << id;
    auto r = store->meeting(id);
    ASSERT_TRUE(r && *r) << id;
    // The reading stops at the first line of the 40th meeting, so that one is known only as
    // recording. The child may have sealed it before the kill, which is why its state is not
    // checked.
    if (state == "sealed") {
      EXPECT_EQ((*r)->state, MeetingState::sealed(CompletionReason::Stopped)) << id;
    }
  }
  // The store must also take new writes after the kill, not merely be readable.
  EXPECT_TRUE(store->insert_meeting(row(id_at(100000), 1)));
}

}  // namespace
}  // namespace dravo::meeting
