/*
 * Drives a store on a file in a temporary directory and checks what it leaves on disk as well as
 * what it answers. Several tests write through the store, close it by leaving its scope, change
 * the tables with RawHistoryFile and open the store again to see how it copes. That order counts,
 * since a second opening fails while a store is alive. Four tables are in play: records by id, a
 * time index that orders the listing, usage rows by time and id, and a mark for the usage layout.
 */
#include "core/base/time.h"
#include "core/pipeline_runner/lmdb_trace_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/json.h"
#include "core/base/log_capture.h"
#include "core/pipeline_runner/history_json.h"
#include "core/pipeline_runner/history_test_support.h"

namespace dravo::pipeline_runner {
namespace {

using testing::entry;
using testing::RawHistoryFile;

// RawHistoryFile reaches the tables by these names, so they must stay equal to the ones the store
// uses.
constexpr const char* kRecords = "history_records";
constexpr const char* kIndex = "history_time_index";
constexpr const char* kUsage = "history_usage";
constexpr const char* kMeta = "history_meta";

class LmdbStore : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // The `data` directory is not there yet, so opening the store has to create it. `dir_` must be
  // declared first, as this initialiser reads it.
  std::filesystem::path file_ = dir_.path() / "data" / "history.redb";

  // A failed opening is reported as a test failure and gives null. The store holds its file until
  // destroyed, so a test must drop one before it calls this again.
  std::unique_ptr<LmdbTraceStore> open() {
    auto s = LmdbTraceStore::open(file_);
    EXPECT_TRUE(s) << s.error().to_string();
    return s ? std::move(*s) : nullptr;
  }
  // Ids in the order of recent(), newest first and at most `limit` of them.
  static std::vector<std::string> ids(TraceStore& s, size_t limit = 50) {
    std::vector<std::string> out;
    auto entries = s.recent(limit);
    EXPECT_TRUE(entries);
    for (const auto& e : *entries) out.push_back(e.trace.trace_id);
    return out;
  }
};

// The eight bytes of the time all differ, so a change of byte order in either key shows up.
TEST_F(LmdbStore, FileLayoutIsTheDocumentedOne) {
  {
    auto s = open();
    HistoryEntry e = entry("id-1", 0x0102030405060708ull);
    e.trace.timings_ms.e2e = 0x0201;
    e.trace.timings_ms.cleanup = 7;  // no clean-up attempt: not a usage figure
    e.trace.words_dictated = 0x030201;
    ASSERT_TRUE(s->insert(e));
  }
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  RawHistoryFile raw(file_);
  auto index = raw.all(kIndex);
  ASSERT_EQ(index.size(), 1u);
  // Eight bytes of time, low byte first, then the four of the id make 12. Plain byte order would
  // not sort such keys by time, which is why the index needs compare_index_keys.
  EXPECT_EQ(index[0].first, std::string("\x08\x07\x06\x05\x04\x03\x02\x01id-1", 12));
  EXPECT_EQ(index[0].second, "");
  auto records = raw.all(kRecords);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, "id-1");
  // rfind(x, 0) == 0 is a prefix test, so later members of the trace are left open.
  EXPECT_EQ(records[0].second.rfind("{\"trace\":{\"event\":\"dictation_complete\"", 0), 0u);
  // 72623859790382856 is 0x0102030405060708 in decimal. The pattern runs from the end of the trace
  // to the record's closing brace and so fixes the order of the last three members.
  EXPECT_NE(records[0].second.find("},\"raw_text\":\"raw id-1\",\"cleaned_text\":\"Cleaned id-1.\","
                                   "\"inserted_at_unix_ms\":72623859790382856}"),
            std::string::npos);
  auto usage = raw.all(kUsage);
  ASSERT_EQ(usage.size(), 1u);
  // High byte first here, unlike the index, so plain byte comparison already gives time order.
  EXPECT_EQ(usage[0].first, std::string("\x01\x02\x03\x04\x05\x06\x07\x08id-1", 12));
  // 1 + 8 + 8 + 4 bytes, numbers low byte first. The length must be given, because without it the
  // string would end at the first zero byte.
  EXPECT_EQ(usage[0].second, std::string("\x01"                              // flags: end-to-end time only
                                         "\x01\x02\x00\x00\x00\x00\x00\x00"  // 0x0201 ms
                                         "\x00\x00\x00\x00\x00\x00\x00\x00"  // no clean-up time
                                         "\x01\x02\x03\x00",                 // words
                                         21));
  EXPECT_EQ(raw.all(kMeta), (std::vector<std::pair<std::string, std::string>>{{"usage_layout", "1"}}));
}

TEST_F(LmdbStore, IndexOrdersByTimeAsANumberThenById) {
  auto s = open();
  // 256 sorts after 1 as a number though its first byte is smaller.
  ASSERT_TRUE(s->insert(entry("b", 256)));
  ASSERT_TRUE(s->insert(entry("a", 1)));
  ASSERT_TRUE(s->insert(entry("z", 256)));
  ASSERT_TRUE(s->insert(entry("y", 256)));
  // Newest first, and among equal times the higher id first: z, y and b at 256, then a at 1.
  EXPECT_EQ(ids(*s), (std::vector<std::string>{"z", "y", "b", "a"}));
  // The ids are in the opposite order to the times, so this holds only if time is compared before
  // id.
  EXPECT_LT(LmdbTraceStore::compare_index_keys(LmdbTraceStore::index_key(1, "b"), LmdbTraceStore::index_key(256, "a")),
            0);
}

TEST_F(LmdbStore, ReopenKeepsEntriesAndTheClockStaysAhead) {
  const uint64_t future = unix_ms_now() + 3'600'000;  // as if the wall clock went back an hour
  {
    auto s = open();
    ASSERT_TRUE(s->insert(entry("late", future)));
  }
  auto s = open();
  EXPECT_EQ(ids(*s), (std::vector<std::string>{"late"}));
  // The wall clock is still an hour short of `future`, so the answer has to come from the stored
  // entry.
  EXPECT_EQ(*s->next_inserted_at_unix_ms(), future + 1);
  // Nothing was inserted in between: the store itself remembers the times it has handed out.
  EXPECT_EQ(*s->next_inserted_at_unix_ms(), future + 2);  // same millisecond: t, t + 1
}

TEST_F(LmdbStore, ASecondOpenerIsRefused) {
  auto first = open();
  auto second = LmdbTraceStore::open(file_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), TraceStoreError::Kind::Open);
  EXPECT_EQ(second.error().to_string().rfind("could not open trace store at " + file_.string() + ": ", 0), 0u);
  // Destroying the first store frees the file, and the same path opens again.
  first.reset();
  EXPECT_TRUE(LmdbTraceStore::open(file_));
}

// A file that is no store is kept aside as it was, and history goes on in a new file.
TEST_F(LmdbStore, AFileThatIsNoStoreIsMovedAsideAndReplaced) {
  std::filesystem::create_directories(file_.parent_path());
  std::FILE* f = std::fopen(file_.c_str(), "w");
  std::fputs(std::string(8192, 'x').c_str(), f);
  std::fclose(f);
  auto s = LmdbTraceStore::open(file_);
  ASSERT_TRUE(s) << s.error().to_string();
  const auto& moved = (*s)->moved_aside();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->kept_at.parent_path(), file_.parent_path());
  EXPECT_EQ(moved->kept_at.filename().string().rfind("history.redb.damaged-", 0), 0u);
  EXPECT_EQ(lmdb::testing::read_bytes(moved->kept_at), std::string(8192, 'x'));
  EXPECT_TRUE((*s)->insert(entry("after", 1)));
  EXPECT_EQ(ids(**s), std::vector<std::string>{"after"});
}

// A record that does not decode is skipped and logged by every walk, never blocks later
// dictations, and re-inserting its id leaves exactly one index key.
TEST_F(LmdbStore, AnUndecodableRecordNeverBlocksTheStore) {
  {
    auto s = open();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s->insert(entry("e" + std::to_string(i), 100 + i)));
  }
  {
    RawHistoryFile raw(file_);
    // Replaces the record alone. The index key and the usage row of e1, both at time 101, stay.
    raw.put(kRecords, "e1", "{\"trace\":{}}");
  }
  auto s = open();
  log::ScopedCapture logs;
  EXPECT_EQ(ids(*s), (std::vector<std::string>{"e2", "e0"}));
  EXPECT_TRUE(logs->contains_message("history record does not decode; skipping it"));
  // Adds 22 entries, e3 to e24 at 103 to 124, which makes 25 with the first three.
  for (int i = 3; i < 25; ++i) ASSERT_TRUE(s->insert(entry("e" + std::to_string(i), 100 + i)));
  // Inserting also clears the texts of old entries. e0 is the oldest of 25, and the broken e1 next
  // to it did not stop that.
  EXPECT_FALSE(s->by_id("e0")->value().raw_text);
  // One day before the given time is 200, and all 25 entries (100 to 124) are older, yet 20 are
  // counted: age alone does not decide. The record of e1 outlives this, as the lookup below still
  // finds it and fails on it.
  EXPECT_EQ(*s->prune_at(1, 200 + 86'400'000), 20u);
  auto bad = s->by_id("e1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind("could not (de)serialize a history record: missing field `event`", 0), 0u);

  ASSERT_TRUE(s->insert(entry("e1", 500)));
  auto listed = ids(*s, 100);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "e1"), 1);
  EXPECT_EQ(listed.front(), "e1");
  // The usage row of the earlier e1 (time 101) went with its index key.
  auto rows = *s->delivered_rows();
  // 25 rows before, less the one at 101, plus the new one at 500. Pruning took none.
  EXPECT_EQ(rows.size(), 25u);
  EXPECT_TRUE(
      std::none_of(rows.begin(), rows.end(), [](const DeliveredRow& r) { return r.inserted_at_unix_ms == 101; }));
}

// A file written before the usage table existed gets it filled from its records at the
// first opening (skipping records that do not decode or were not delivered), and only
// then: a later opening trusts the table.
TEST_F(LmdbStore, AFileWithoutTheUsageTableIsFilledOnceFromItsRecords) {
  std::vector<DeliveredRow> expected;
  {
    auto s = open();
    for (int i = 0; i < 5; ++i) {
      HistoryEntry e = entry("e" + std::to_string(i), 100 + i);
      e.trace.timings_ms.e2e = 900 + i;
      e.trace.words_dictated = i;
      // Not delivered, so e3 gets no usage row and four of the five entries count.
      if (i == 3) e.trace.outcome = DictationOutcome::NoSpeech;
      if (i == 4) e.trace.cost.attempts.push_back({"openai", "m", true, 1, 1, 0.1, 40});
      ASSERT_TRUE(s->insert(e));
    }
    // These rows were written by insert(), so the comparison below demands that filling from the
    // records gives the same rows.
    expected = *s->delivered_rows();
    ASSERT_EQ(expected.size(), 4u);
  }
  {
    RawHistoryFile raw(file_);
    raw.drop(kUsage);
    raw.drop(kMeta);
    raw.put(kRecords, "e2", "{\"trace\":{}}");
  }
  // Rows come in time order without e3, that is e0, e1, e2, e4, so e2 is at position 2.
  expected.erase(expected.begin() + 2);  // e2 no longer decodes
  {
    // The capture must start before the opening, since the rows are filled and logged during it.
    log::ScopedCapture logs;
    auto s = open();
    EXPECT_EQ(*s->delivered_rows(), expected);
    const auto filled = logs->events_with("history usage rows filled from the records");
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(filled[0].field("rows"), "3");
  }
  {
    RawHistoryFile raw(file_);
    // The usage row of e0 stays behind. A second filling would find no record for it and give two
    // rows instead of three.
    raw.del(kRecords, "e0");
  }
  log::ScopedCapture logs;
  auto s = open();
  EXPECT_EQ(*s->delivered_rows(), expected);
  EXPECT_TRUE(logs->events_with("history usage rows filled from the records").empty());
}

TEST_F(LmdbStore, MissingRecordsBehindIndexKeysAreSkipped) {
  {
    auto s = open();
    ASSERT_TRUE(s->insert(entry("a", 10)));
    ASSERT_TRUE(s->insert(entry("b", 20)));
  }
  {
    RawHistoryFile raw(file_);
    raw.del(kRecords, "a");
  }
  auto s = open();
  EXPECT_EQ(ids(*s, 5), (std::vector<std::string>{"b"}));
  EXPECT_EQ(s->delivered_rows()->size(), 2u);  // the usage row written with "a" stays
  // The cut is at 30, so both times (10 and 20) are past it, but only b has a record to count.
  EXPECT_EQ(*s->prune_at(1, 86'400'000 + 30), 1u);
  // A missing record is an empty answer, not an error as for one that does not decode.
  EXPECT_FALSE(*s->by_id("a"));
}

TEST_F(LmdbStore, RecordsReadWithAbsentTextsOrFailNamingTheField) {
  {
    auto s = open();
    ASSERT_TRUE(s->insert(entry("a", 10)));
    ASSERT_TRUE(s->insert(entry("b", 20)));
  }
  {
    RawHistoryFile raw(file_);
    auto trace = *entry_to_json(entry("a", 10));
    auto v = *json::parse(trace);
    v.erase("raw_text");
    v.erase("cleaned_text");
    raw.put(kRecords, "a", json::to_string(v));
    // The texts may be absent but the time may not: the same object without it must fail under b.
    v.erase("inserted_at_unix_ms");
    raw.put(kRecords, "b", json::to_string(v));
  }
  auto s = open();
  auto a = s->by_id("a")->value();
  EXPECT_FALSE(a.raw_text);
  EXPECT_FALSE(a.cleaned_text);
  auto b = s->by_id("b");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().to_string().rfind(
                "could not (de)serialize a history record: missing field `inserted_at_unix_ms` at line 1 column ", 0),
            0u)
      << b.error().to_string();
}

TEST_F(LmdbStore, AFullMapGrowsInsteadOfFailing) {
  {
    // 64 << 10 is 65536 bytes, about 218 for each of the 300 dictations, too little for their
    // records, index keys and usage rows.
    auto s = LmdbTraceStore::open(file_, LmdbTraceStore::Options{.initial_map_bytes = 64 << 10, .checker = {}});
    ASSERT_TRUE(s) << s.error().to_string();
    for (int i = 0; i < 300; ++i) {
      auto r = (*s)->insert(entry("grow-" + std::to_string(i), 1000 + i));
      ASSERT_TRUE(r) << r.error().to_string();
    }
  }
  auto s = open();
  // The limit is above 300, so it cannot hide a lost or doubled entry.
  EXPECT_EQ(ids(*s, 1000).size(), 300u);
}

}  // namespace
}  // namespace dravo::pipeline_runner
