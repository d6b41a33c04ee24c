// A writer process killed in the middle of inserts leaves a store that opens with every
// committed entry intact.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "core/base/lmdb/store_check_hook.h"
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
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    if (out[1] != kReportFd) ::dup2(out[1], kReportFd);
    ::setenv(kChildEnv, file.c_str(), 1);
    ::execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=HistoryCrash.ChildWriter", nullptr);
    std::_Exit(127);
  }
  ::close(out[1]);

  // Read until enough inserts have committed, then kill the writer mid-stream.
  std::set<std::string> committed;
  std::string pending;
  char buf[4096];
  while (committed.size() < 60) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << "the writer stopped early";
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
      committed.insert(pending.substr(0, nl));
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ::close(out[0]);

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
