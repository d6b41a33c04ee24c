/*
 * Exercises the orphan records against real files in temporary folders and, for the sweep, against
 * real child processes. The registry tests compare exact bytes as well as parsed records, so they
 * pin the format on disk along with the behaviour. The sweep tests lay out registry or claim files
 * first, start the log capture next and sweep last; they then check the report's counts against
 * what is left on disk. Log messages are matched by their text, so rewording one in the guard
 * breaks these tests.
 */
#include "core/llm/local_runtime/guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/llm/local_runtime/test_support.h"

namespace dravo::llm {
namespace {
namespace fs = std::filesystem;
using testing::ChildGuard;
using testing::TempDir;

TEST(SidecarRegistry, WritesThePrettyFormAndReadsItBack) {
  TempDir dir;
  // An empty list is written out as a whole document, not as a missing file; later tests compare
  // against this same text.
  write_registry(dir.path, {});
  EXPECT_EQ(testing::read_file(registry_path(dir.path)), "{\n  \"entries\": []\n}");
  // One record without a port and one with: the missing port must appear as null instead of being
  // left out, and the quotes in the second path must be escaped.
  const std::vector<SidecarRecord> records = {{41, std::nullopt, "/opt/llama-server", 1700000000000},
                                              {42, 8080, "/opt/a \"b\"", 1700000000001}};
  write_registry(dir.path, records);
  EXPECT_EQ(
      testing::read_file(registry_path(dir.path)),
      "{\n  \"entries\": [\n    {\n      \"pid\": 41,\n      \"port\": null,\n      \"exe\": \"/opt/llama-server\",\n"
      "      \"spawned_at_ms\": 1700000000000\n    },\n    {\n      \"pid\": 42,\n      \"port\": 8080,\n"
      "      \"exe\": \"/opt/a \\\"b\\\"\",\n      \"spawned_at_ms\": 1700000000001\n    }\n  ]\n}");
  EXPECT_EQ(read_registry(dir.path), records);
  struct stat st {};
  ASSERT_EQ(::stat(dir.path.c_str(), &st), 0);
}

TEST(SidecarRegistry, ReadingIgnoresUnknownKeysAndRefusesBrokenRecordsWhole) {
  struct Case {
    std::string text;
    std::optional<std::vector<SidecarRecord>> records;  // none: unreadable (one warning)
  };
  // Unknown keys, a missing port and a missing entries list are accepted. A missing spawned_at_ms,
  // a repeated pid, port 70000 (a uint16_t ends at 65535), a pid given as a string, text after the
  // closing brace and a cut-off document each refuse the whole file.
  const Case cases[] = {
      {R"( {"entries":[{"pid":1,"exe":"x","spawned_at_ms":2,"extra":true}],"v":1} )",
       std::vector<SidecarRecord>{{1, std::nullopt, "x", 2}}},
      {R"({})", std::vector<SidecarRecord>{}},
      {R"({"entries":[{"pid":1,"exe":"x"}]})", std::nullopt},
      {R"({"entries":[{"pid":1,"pid":2,"exe":"x","spawned_at_ms":2}]})", std::nullopt},
      {R"({"entries":[{"pid":1,"port":70000,"exe":"x","spawned_at_ms":2}]})", std::nullopt},
      {R"({"entries":[{"pid":"1","exe":"x","spawned_at_ms":2}]})", std::nullopt},
      {R"({"entries":[]} x)", std::nullopt},
      {"{\"entries\": [", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Made anew for each case, so the count of one warning cannot include a warning from an
    // earlier case.
    log::ScopedCapture capture;
    TempDir dir;
    testing::write_file(registry_path(dir.path), c.text);
    const auto records = read_registry(dir.path);
    const auto warnings = capture->events_with("local-LLM sidecar registry is unreadable; continuing with no records");
    if (c.records) {
      EXPECT_EQ(records, *c.records);
      EXPECT_TRUE(warnings.empty());
    } else {
      // An empty result alone cannot tell a broken file from the valid `{}` case; the warning
      // does.
      EXPECT_TRUE(records.empty());
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].field("path"), log::quote_debug(registry_path(dir.path).string()));
    }
  }
}

TEST(SidecarRegistry, UpsertKeepsOneRecordPerPidMovingTheReplacedOneLast) {
  TempDir dir;
  upsert_record(dir.path, {1, std::nullopt, "a", 1});
  upsert_record(dir.path, {2, std::nullopt, "b", 2});
  // Pid 1 comes back with port 9000: its old record goes and the new one is appended, so the order
  // becomes 2, 1.
  upsert_record(dir.path, {1, 9000, "a", 3});
  EXPECT_EQ(read_registry(dir.path), (std::vector<SidecarRecord>{{2, std::nullopt, "b", 2}, {1, 9000, "a", 3}}));
  remove_record(dir.path, 2);
  remove_record(dir.path, 1);
  // Removing the last record leaves an empty registry behind, not a deleted file.
  EXPECT_EQ(testing::read_file(registry_path(dir.path)), "{\n  \"entries\": []\n}");
}

TEST(SidecarRegistry, AWriteThatCannotCompleteLeavesTheOldFileWhole) {
  TempDir dir;
  write_registry(dir.path, {{7, 1, "old", 1}});
  const std::string before = testing::read_file(registry_path(dir.path));
  ASSERT_EQ(::chmod(dir.path.c_str(), 0500), 0);  // no temporary file can be made beside it
  log::ScopedCapture capture;
  // The call returns nothing, so a failure shows only in the log and in the unchanged bytes.
  write_registry(dir.path, {{8, 2, "new", 2}});
  ::chmod(dir.path.c_str(), 0700);
  // Root is not bound by the folder's mode bits, so the write succeeds there and the old bytes are
  // gone; only other users can check this.
  if (::geteuid() != 0) {
    EXPECT_EQ(testing::read_file(registry_path(dir.path)), before);
    EXPECT_TRUE(capture->contains_message("could not persist the local-LLM sidecar registry"));
  }
  // Holds in both cases: the file has either the old record or the new one, never a torn text.
  EXPECT_FALSE(read_registry(dir.path).empty());
}

TEST(SidecarRegistry, AnExecutablePathThatIsNotUtf8IsNotWritten) {
  TempDir dir;
  log::ScopedCapture capture;
  // The byte 0xff cannot occur in UTF-8, which JSON text has to be, so the list is refused before
  // any file is made.
  write_registry(dir.path, {{1, std::nullopt, "/opt/\xff", 1}});
  EXPECT_FALSE(fs::exists(registry_path(dir.path)));
  EXPECT_TRUE(capture->contains_message("could not serialize the sidecar registry"));
}

TEST(SpawnClaims, AClaimHoldsTheExecutableThenThePidAndGoesOnRelease) {
  TempDir dir;
  fs::path path;
  {
    // The inner scope ends the claim's life, which lets the last check see the effect of its
    // release; the path is copied out because the claim is gone by then.
    auto claim = open_claim(dir.path, "/opt/llama-server");
    ASSERT_TRUE(claim);
    path = claim->path();
    EXPECT_EQ(path.parent_path(), claims_dir(dir.path));
    EXPECT_EQ(path.extension(), ".claim");
    // A ULID is 26 characters in its text form.
    EXPECT_EQ(path.stem().string().size(), 26u);
    EXPECT_EQ(::fcntl(claim->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(testing::read_file(path), "/opt/llama-server\n");
  }
  EXPECT_FALSE(fs::exists(path));
}

// Sweeps over real processes: copies of the stand-in named llama-server.
struct SweepFixture {
  // Declared before the two paths because members are initialised in declaration order and both
  // are built from it.
  TempDir dir;
  fs::path exe = dir.path / "bin/llama-server";
  // The same file name in another folder, so a sweep that compared names alone would kill the
  // wrong process and fail the test.
  fs::path other = dir.path / "other/llama-server";
  SweepFixture() {
    fs::create_directories(exe.parent_path());
    fs::create_directories(other.parent_path());
    // Copies, not links: each path must resolve to a file of its own.
    fs::copy_file(DRAVO_LLM_STANDIN, exe);
    fs::copy_file(DRAVO_LLM_STANDIN, other);
  }
};

TEST(SweepOrphans, KillsOnlyProcessesStillRunningTheRecordedExecutable) {
  SweepFixture f;
  ChildGuard ours(testing::start_standin(f.exe));
  ChildGuard stranger(testing::start_standin(f.other));
  const pid_t dead = testing::reaped_pid();
  // The recorded path reaches the executable through a link: resolved on both sides.
  fs::create_symlink(f.exe.parent_path(), f.dir.path / "link");
  // The first pid runs the recorded file. The second is alive but runs the other copy, although
  // its record names `exe`. The third stands for a process that is gone.
  write_registry(f.dir.path, {{uint32_t(ours.pid), 8080, (f.dir.path / "link/llama-server").string(), 1},
                              {uint32_t(stranger.pid), std::nullopt, f.exe.string(), 2},
                              {uint32_t(dead), std::nullopt, f.exe.string(), 3}});
  log::ScopedCapture capture;
  const SweepReport report = sweep_orphans(f.dir.path);
  // Three examined, one killed, two stale: a live process running something else counts as stale
  // just like a dead one.
  EXPECT_EQ(report, (SweepReport{3, 1, 2}));
  EXPECT_TRUE(ours.reaped_by_signal(SIGKILL));
  EXPECT_TRUE(stranger.running());
  // The stale records go too, although nothing was killed for them.
  EXPECT_EQ(testing::read_file(registry_path(f.dir.path)), "{\n  \"entries\": []\n}");
  const auto reaped = capture->events_with("reaped a local-LLM sidecar orphaned by a previous session");
  ASSERT_EQ(reaped.size(), 1u);
  EXPECT_EQ(reaped[0].field("pid"), std::to_string(ours.pid));
  EXPECT_EQ(reaped[0].field("port"), "8080");
}

TEST(SweepOrphans, ClaimsWithAPidAreReapedAndClaimsWithoutOneOnlyWarn) {
  SweepFixture f;
  ChildGuard ours(testing::start_standin(f.exe));
  const fs::path claims = claims_dir(f.dir.path);
  // Three claims follow: an executable with a live pid, an executable with no pid, and a pid whose
  // executable line is empty.
  testing::write_file(claims / "01J00000000000000000000001.claim",
                      f.exe.string() + "\n" + std::to_string(ours.pid) + "\n");
  testing::write_file(claims / "01J00000000000000000000002.claim", f.exe.string() + "\n");
  testing::write_file(claims / "01J00000000000000000000003.claim", "\n12\n");
  testing::write_file(claims / "notes.txt", "keep");
  // std::filesystem treats this name as all stem with no extension; the file must survive like
  // notes.txt.
  testing::write_file(claims / ".claim", "keep");
  log::ScopedCapture capture;
  const SweepReport report = sweep_orphans(f.dir.path);
  // Killed and stale add up to two, not three: one claim is examined without landing in either
  // count.
  EXPECT_EQ(report, (SweepReport{3, 1, 1}));
  EXPECT_TRUE(ours.reaped_by_signal(SIGKILL));
  const auto no_pid = capture->events_with(
      "a local-LLM sidecar spawn claim carries no PID: a previous session died between fork and exec, and any "
      "process it left cannot be identified safely enough to kill");
  ASSERT_EQ(no_pid.size(), 1u);
  EXPECT_EQ(no_pid[0].field("exe"), log::quote_debug(f.exe.string()));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(claims)) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".claim", "notes.txt"}));
  EXPECT_FALSE(fs::exists(registry_path(f.dir.path)));  // no records read, nothing written
}

TEST(SweepOrphans, NothingToSweepAndAnUnreadableRegistryAreLeftAlone) {
  {
    TempDir dir;
    log::ScopedCapture capture;
    EXPECT_EQ(sweep_orphans(dir.path), SweepReport{});
    // A registry that does not exist is the normal first start and must not be logged as an
    // unreadable one.
    EXPECT_TRUE(capture->events().empty());
    EXPECT_TRUE(fs::is_empty(dir.path));
  }
  {
    TempDir dir;
    testing::write_file(registry_path(dir.path), "{not json");
    log::ScopedCapture capture;
    EXPECT_EQ(sweep_orphans(dir.path), SweepReport{});
    EXPECT_EQ(capture->events_with("local-LLM sidecar registry is unreadable; continuing with no records").size(), 1u);
    // The broken text stays byte for byte; the sweep does not replace it with an empty registry.
    EXPECT_EQ(testing::read_file(registry_path(dir.path)), "{not json");
  }
}

}  // namespace
}  // namespace dravo::llm
