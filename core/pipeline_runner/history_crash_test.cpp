// A writer process killed in the middle of inserts leaves a store that opens with every
// committed entry intact.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "core/base/lmdb/store_check_hook.h"
#include "core/base/lmdb/test_support.h"
#include "core/pipeline_runner/history_test_support.h"
#include "core/pipeline_runner/lmdb_trace_store.h"

namespace dravo::pipeline_runner {
namespace {

constexpr const char* kChildEnv = "DRAVO_HISTORY_CRASH_WRITER";
constexpr int kReportFd = 3;

// The child: inserts forever, writing each id to descriptor 3 once its insert has
// committed. Does nothing unless started by the test below.
TEST(HistoryCrash, ChildWriter) {
  const char* path = std::getenv(kChildEnv);
  if (!path) GTEST_SKIP() << "runs only as the child of KilledWriterLeavesCommittedEntries";
  auto store = LmdbTraceStore::open(path);
  if (!store) std::_Exit(3);
  for (uint64_t i = 0;; ++i) {
    const std::string id = "crash-" + std::to_string(i);
    if (!(*store)->insert(testing::entry(id, 1000 + i))) std::_Exit(4);
    const std::string line = id + "\n";
    if (::write(kReportFd, line.data(), line.size()) < 0) std::_Exit(5);
  }
}

TEST(HistoryCrash, KilledWriterLeavesCommittedEntries) {
  testing::TempDir dir;
  const auto file = dir.path() / "history.redb";
  // Read until enough inserts have committed, then kill the writer mid-stream.
  lmdb::testing::ReportingChild writer("HistoryCrash.ChildWriter", kChildEnv, file.string());
  std::set<std::string> committed;
  while (committed.size() < 60) {
    const std::string id = writer.read_line();
    ASSERT_FALSE(id.empty()) << "the writer stopped early";
    committed.insert(id);
  }
  ASSERT_TRUE(writer.kill_now());

  auto store = LmdbTraceStore::open(file);
  ASSERT_TRUE(store) << store.error().to_string();
  auto all = (*store)->recent(1'000'000);
  ASSERT_TRUE(all) << all.error().to_string();
  std::set<std::string> found;
  for (const auto& e : *all) found.insert(e.trace.trace_id);
  for (const auto& id : committed) {
    EXPECT_TRUE(found.count(id)) << id;
    auto e = (*store)->by_id(id);
    ASSERT_TRUE(e && *e) << id;
    EXPECT_EQ((*e)->trace, testing::entry(id, 0).trace);
  }
  // Nothing half-written: the file keeps inserting.
  EXPECT_TRUE((*store)->insert(testing::entry("after-crash", 1'000'000'000)));
}

}  // namespace
}  // namespace dravo::pipeline_runner
