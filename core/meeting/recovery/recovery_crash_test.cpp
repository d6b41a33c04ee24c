// A process recording a meeting is killed outright; the next recovery pass finishes
// the meeting it left: final row, audio at rest as FLAC, its stored lines kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/base/lmdb/test_support.h"
#include "core/meeting/recovery/recovery.h"
#include "core/meeting/recovery/recovery_test_support.h"
#include "core/meeting/spool/spool.h"
#include "core/meeting/spool/spool_writer.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting::recover {
namespace {

constexpr const char* kChildEnv = "DRAVO_RECOVERY_CRASH_RECORDER";
constexpr int kReportFd = 3;
constexpr uint64_t kStart = 1'700'000'000'000;
constexpr uint64_t kChunk = 160;  // 10 ms
const std::string kId = meeting::testing::id_at(42);

// The child: a "recording" row, two stored lines, then both tracks spooled at real-time
// pace, reporting on descriptor 3 the samples handed over. Only as the test's child.
TEST(RecoveryCrash, ChildRecorder) {
  const char* dir = std::getenv(kChildEnv);
  if (!dir) GTEST_SKIP() << "runs only as the child of AKilledRecordingIsFinishedNextTick";
  auto store = LmdbMeetingStore::open(dir);
  if (!store) std::_Exit(3);
  if (!(*store)->insert_meeting(meeting::testing::row(kId, kStart))) std::_Exit(4);
  auto spool = Spool::open(dir, kId);
  if (!spool) std::_Exit(5);
  if (!(*store)->write_utterance_batch(
          {meeting::testing::utterance(kId, 1, SpoolTrack::Microphone, {0, 8000}, "hello"),
           meeting::testing::utterance(kId, 2, SpoolTrack::System, {8000, 16000}, "hi there")}))
    std::_Exit(6);
  auto [mic_tx, mic_rx] = rt::channel<SpoolInput>(kSpoolQueue);
  auto [sys_tx, sys_rx] = rt::channel<SpoolInput>(kSpoolQueue);
  auto mic = SpoolWriter::spawn(*spool, SpoolTrack::Microphone, std::move(mic_rx));
  auto sys = SpoolWriter::spawn(*spool, SpoolTrack::System, std::move(sys_rx));
  if (!mic || !sys) std::_Exit(7);
  auto next = std::chrono::steady_clock::now();
  for (uint64_t at = 0;; at += kChunk) {
    for (auto* tx : {&mic_tx, &sys_tx}) {
      StampedChunk c{std::vector<float>(kChunk, 0.25f), at, kStart + at / 16, false};
      if (!tx->send_blocking(SpoolInput(std::move(c)))) std::_Exit(8);
    }
    const std::string line = std::to_string(at + kChunk) + "\n";
    if (::write(kReportFd, line.data(), line.size()) < 0) std::_Exit(9);
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
}

TEST(RecoveryCrash, AKilledRecordingIsFinishedNextTick) {
  lmdb::testing::TempDir dir;
  {
    lmdb::testing::ReportingChild recorder("RecoveryCrash.ChildRecorder", kChildEnv, dir.path().string());
    // Killed once both files hold 2 s: what a starved writer thread has not yet written
    // is no part of what recovery is asked to keep.
    const auto held = [&](const char* file) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(dir.path() / kId / file, ec);
      return !ec && size >= 2 * 16000u * 2;
    };
    while (!held("mic.pcm16") || !held("system.pcm16")) {
      const std::string line = recorder.read_line();
      ASSERT_FALSE(line.empty()) << "the recorder stopped early";
    }
    ASSERT_TRUE(recorder.kill_now());
  }

  std::shared_ptr<LmdbMeetingStore> store{meeting::testing::open_store(dir.path()).release()};
  ASSERT_TRUE(store);
  RecoveryInputs in;
  in.store = store;
  in.asr = testing::engine_lifecycle();
  auto reports = recover_unfinished(in);
  ASSERT_TRUE(reports);
  ASSERT_EQ(reports->size(), 1u);
  const MeetingReport& report = (*reports)[0];
  EXPECT_EQ(report.meeting_id, kId);
  EXPECT_EQ(report.outcomes, (std::vector<MeetingOutcome>{{MeetingOutcome::Interrupted{InterruptReason{}}}}));
  EXPECT_EQ(report.utterance_count, 2u);
  ASSERT_EQ(report.tracks.size(), 2u);
  for (const auto& t : report.tracks) {
    EXPECT_EQ(t.format, AudioFileFormat::Flac);
    EXPECT_GE(t.samples, 16000u * 2);  // what reached the files before the kill
    EXPECT_TRUE(std::filesystem::exists(dir.path() / kId / t.file));
  }
  auto row = store->meeting(kId);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->state, MeetingState::interrupted(InterruptReason{}));
  EXPECT_EQ((*row)->ended_at_unix_ms, report.ended_at_unix_ms);
  EXPECT_GE((*row)->duration_ms, 2000u);
  EXPECT_EQ((*row)->tracks, report.tracks);
}

}  // namespace
}  // namespace dravo::meeting::recover
