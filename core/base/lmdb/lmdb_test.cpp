/*
 * Tests the checked open, the schema table and the write transactions of `Env` on real files in a
 * temporary folder. `fill` writes a known store through the public interface and closes it on
 * return; a case may then cut or overwrite the file, and the next `Env::open` is judged by what it
 * moved aside and by `count_rows`. An `Env` holds its file while it lives, so a reopen that should
 * succeed needs the earlier `Env` destroyed first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "core/base/lmdb/env.h"
#include "core/base/lmdb/store_check_hook.h"
#include "core/base/lmdb/test_support.h"

namespace dravo::lmdb {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The `to_error` for bodies whose error type is already `LmdbError`: nothing to convert.
LmdbError same(LmdbError e) { return e; }

// The type names are labels that the schema check records and compares. The tests write rows to
// `rows` alone and leave `index` empty.
EnvOptions two_tables() {
  EnvOptions o;
  o.tables = {{"rows", "text", "bytes"}, {"index", "u64", "empty"}};
  o.schema = true;
  return o;
}

// A store of about 300 kB: enough pages for every cut below.
void fill(const fs::path& file) {
  auto env = Env::open(file, two_tables());
  ASSERT_TRUE(env) << env.error().to_string();
  auto wrote = (*env)->write<bool, LmdbError>(
      [&](Txn& txn) -> LmdbResult<bool> {
        // Numbers 1000 to 1299 keep every key at eight characters, so byte order is also numeric
        // order.
        for (int i = 0; i < 300; ++i) {
          const std::string key = "row-" + std::to_string(1000 + i);
          if (auto s = txn.put((*env)->table("rows"), key, std::string(900, static_cast<char>('a' + i % 26))); !s)
            return Err(s.error());
        }
        return true;
      },
      same);
  ASSERT_TRUE(wrote);
}

size_t count_rows(Env& env) {
  return *env.read<size_t, LmdbError>(
      [&](Txn& txn) -> LmdbResult<size_t> {
        size_t n = 0;
        auto cur = txn.cursor(env.table("rows"));
        // A failed step ends the loop just as the end of the table does, so a read error would
        // show up as a count that is too low.
        for (auto at = cur.first(); at && *at; at = cur.next()) ++n;
        return n;
      },
      same);
}

// Answers an empty path when nothing was moved aside. The prefix is fixed, so this works only for
// stores named `store.redb`.
fs::path only_damaged_file(const fs::path& dir) {
  fs::path found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("store.redb.damaged-", 0) == 0) found = e.path();
  return found;
}

struct Damage {
  const char* name;
  std::function<void(const fs::path&)> apply;
};

class DamagedStore : public ::testing::TestWithParam<Damage> {};

// Each damage is found before the file is mapped: the file is kept aside (0600, as
// damaged), a new store takes its place, and the next open finds nothing wrong.
TEST_P(DamagedStore, IsMovedAsideAndReplaced) {
  TempDir dir;
  const fs::path file = dir.path() / "store.redb";
  fill(file);
  // The largest cut is to 100000 bytes; a smaller file would be lengthened by it instead of
  // truncated.
  ASSERT_GT(fs::file_size(file), 100000u);
  GetParam().apply(file);
  // Taken after the damage and before the open, so the comparison below shows that moving the file
  // aside leaves its bytes unchanged.
  const std::string damaged = testing::read_bytes(file);

  auto env = Env::open(file, two_tables());
  ASSERT_TRUE(env) << env.error().to_string();
  ASSERT_TRUE((*env)->moved_aside());
  const fs::path kept = only_damaged_file(dir.path());
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ((*env)->moved_aside()->kept_at, kept);
  EXPECT_FALSE((*env)->moved_aside()->reason.empty());
  EXPECT_EQ(testing::read_bytes(kept), damaged);
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(count_rows(**env), 0u);
  auto wrote = (*env)->write<bool, LmdbError>(
      [&](Txn& txn) -> LmdbResult<bool> {
        if (auto s = txn.put((*env)->table("rows"), "new", "row"); !s) return Err(s.error());
        return true;
      },
      same);
  ASSERT_TRUE(wrote);
  // Destroys the `Env` so that the file is let go; while it lived, the next open would be refused.
  env->reset();

  auto again = Env::open(file, two_tables());
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_FALSE((*again)->moved_aside());
  EXPECT_EQ(count_rows(**again), 1u);
}

// Can also lengthen a file: `resize_file` fills the added bytes with zeros.
void cut(const fs::path& file, uintmax_t size) { fs::resize_file(file, size); }

// With 4 KiB pages, 8192 leaves just the two meta pages, 12288 one page more, and 20000 ends
// inside a page. The meta pages still count the pages that are gone, so `check_file_size` finds
// these cuts without a walk.
INSTANTIATE_TEST_SUITE_P(Checks, DamagedStore,
                         ::testing::Values(Damage{"cut_8192", [](const fs::path& f) { cut(f, 8192); }},
                                           Damage{"cut_12288", [](const fs::path& f) { cut(f, 12288); }},
                                           Damage{"cut_20000", [](const fs::path& f) { cut(f, 20000); }},
                                           Damage{"cut_100000", [](const fs::path& f) { cut(f, 100000); }},
                                           Damage{"header_garbage",
                                                  [](const fs::path& f) { testing::garble(f, 0, 200); }},
                                           // Only the walk in the child can find this one: the size is right.
                                           Damage{"data_page_garbage",
                                                  [](const fs::path& f) {
                                                    // Page number times page size is the byte offset, so
                                                    // the damage lands on the page through which a walk
                                                    // of `rows` has to start.
                                                    const uint64_t root = testing::table_root_page(f, "rows");
                                                    testing::garble(f, root * testing::page_size_of(f),
                                                                    testing::page_size_of(f));
                                                  }},
                                           Damage{"not_a_store", [](const fs::path& f) { cut(f, 0), cut(f, 5000); }},
                                           // A made store is never empty: what it held is lost.
                                           Damage{"empty", [](const fs::path& f) { cut(f, 0); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckedOpen, ASoundStoreIsKept) {
  TempDir dir;
  const fs::path file = dir.path() / "store.redb";
  fill(file);
  auto env = Env::open(file, two_tables());
  ASSERT_TRUE(env) << env.error().to_string();
  EXPECT_FALSE((*env)->moved_aside());
  EXPECT_EQ(count_rows(**env), 300u);
  EXPECT_TRUE(only_damaged_file(dir.path()).empty());
}

TEST(CheckedOpen, TheWalkRunsInAChildThatMayDie) {
  TempDir dir;
  const fs::path file = dir.path() / "store.redb";
  fill(file);
  // A checker that skips the walk answers nothing as well, so this line alone does not show that a
  // child ran; the finding on the garbled file below does.
  EXPECT_EQ(child_store_checker()(file), std::nullopt);
  const uint64_t root = testing::table_root_page(file, "rows");
  testing::garble(file, root * testing::page_size_of(file), testing::page_size_of(file));
  EXPECT_NE(child_store_checker()(file), std::nullopt);
}

TEST(CheckedOpen, ASecondOpenerIsRefused) {
  TempDir dir;
  const fs::path file = dir.path() / "deep" / "store.redb";
  auto first = Env::open(file, two_tables());
  ASSERT_TRUE(first) << first.error().to_string();
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // `first` is still alive here, so the hold has to refuse a second opener within the same
  // process.
  auto second = Env::open(file, two_tables());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(),
            "could not open the store at " + file.string() + ": the file is held by another open store");
}

TEST(Schema, ATableStoredWithOtherTypesDoesNotOpen) {
  TempDir dir;
  const fs::path file = dir.path() / "store.redb";
  // The temporary `Env` is destroyed within this statement, which frees the file for the next
  // open.
  ASSERT_TRUE(Env::open(file, two_tables()));
  EnvOptions other = two_tables();
  other.tables[1].key_type = "text";
  auto env = Env::open(file, other);
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().kind(), LmdbError::Kind::Schema);
  EXPECT_EQ(env.error().to_string(), "table index: stored as u64 -> empty, declared as text -> empty");
  // A table added later is recorded, and the store still opens with it.
  EnvOptions more = two_tables();
  more.tables.push_back({"extra", "text", "json"});
  // The first open records `extra`; the second compares against that record.
  ASSERT_TRUE(Env::open(file, more));
  ASSERT_TRUE(Env::open(file, more));
}

TEST(Transactions, AFullMapGrowsAndAFailedBodyLeavesNothing) {
  TempDir dir;
  EnvOptions small = two_tables();
  // Eight values of 700000 bytes need about 5.3 MiB, so a map that starts at 1 MiB and doubles has
  // to reach 8 MiB.
  small.initial_map_bytes = size_t{1} << 20;
  auto env = Env::open(dir.path() / "store.redb", small);
  ASSERT_TRUE(env);
  Env& e = **env;
  for (int i = 0; i < 8; ++i) {
    // `write` runs the body again after each growth, so the body must be repeatable; this one
    // changes nothing outside its transaction.
    auto wrote = e.write<bool, LmdbError>(
        [&](Txn& txn) -> LmdbResult<bool> {
          if (auto s = txn.put(e.table("rows"), "big-" + std::to_string(i), std::string(700'000, 'x')); !s)
            return Err(s.error());
          return true;
        },
        same);
    ASSERT_TRUE(wrote) << wrote.error().to_string();
  }
  EXPECT_EQ(count_rows(e), 8u);
  // The error type here is the caller's own `std::string`. The body fails without a full map, so
  // `write` aborts and returns the error with no retry, and the `half` row is gone from the count
  // below.
  auto failed = e.write<bool, std::string>(
      [&](Txn& txn) -> Result<bool, std::string> {
        (void)txn.put(e.table("rows"), "half", "done");
        return Err(std::string("refused"));
      },
      [](LmdbError err) { return err.to_string(); });
  EXPECT_EQ(failed.error(), "refused");
  EXPECT_EQ(count_rows(e), 8u);
}

}  // namespace
}  // namespace dravo::lmdb
