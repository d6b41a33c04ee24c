// A process spooling both tracks at real-time pace and killed outright leaves a
// readable manifest and PCM16 files holding every sample it wrote before the kill.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base/lmdb/test_support.h"
#include "core/meeting/base/crash_test_support.h"
#include "core/meeting/spool/spool.h"
#include "core/meeting/spool/spool_writer.h"

namespace dravo::meeting {
namespace {

constexpr const char* kSpoolChildEnv = "DRAVO_SPOOL_CRASH_WRITER";
const std::string kSpoolCrashId = "01J9Z8Q6M4W2C3B5D7F9G1H3K5";
constexpr uint64_t kSpoolChunk = 160;  // 10 ms

// Sample i of a track, on the PCM16 grid so that it survives the file exactly.
float sample(SpoolTrack t, uint64_t i) {
  uint64_t step = t == SpoolTrack::Microphone ? 37 : 91;
  return from_pcm16(static_cast<int16_t>(static_cast<int64_t>((i * step) % 65536) - 32768));
}

// The child: spools both tracks forever, 10 ms a chunk, and reports on descriptor 3 the
// samples handed to both writers so far. Does nothing unless started by the test below.
TEST(SpoolCrash, ChildWriter) {
  const char* dir = std::getenv(kSpoolChildEnv);
  if (!dir) GTEST_SKIP() << "runs only as the child of KilledWriterKeepsWhatItFed";
  auto spool = Spool::open(dir, kSpoolCrashId);
  if (!spool) std::_Exit(3);
  auto [mic_tx, mic_rx] = rt::channel<SpoolInput>(kSpoolQueue);
  auto [sys_tx, sys_rx] = rt::channel<SpoolInput>(kSpoolQueue);
  auto mic = SpoolWriter::spawn(*spool, SpoolTrack::Microphone, std::move(mic_rx));
  auto sys = SpoolWriter::spawn(*spool, SpoolTrack::System, std::move(sys_rx));
  if (!mic || !sys) std::_Exit(4);
  testing::FedReports reports;
  for (uint64_t at = 0;; at += kSpoolChunk) {
    for (auto [track, tx] : {std::pair{SpoolTrack::Microphone, &mic_tx}, std::pair{SpoolTrack::System, &sys_tx}}) {
      StampedChunk c{std::vector<float>(kSpoolChunk), at, 1700000000000 + at / 16, false};
      for (uint64_t i = 0; i < kSpoolChunk; ++i) c.samples[i] = sample(track, at + i);
      if (!tx->send_blocking(SpoolInput(std::move(c)))) std::_Exit(5);
    }
    reports.fed(at + kSpoolChunk);
  }
}

TEST(SpoolCrash, KilledWriterKeepsWhatItFed) {
  lmdb::testing::TempDir dir;
  lmdb::testing::ReportingChild writer("SpoolCrash.ChildWriter", kSpoolChildEnv, dir.path().string());
  const std::vector<std::string> files = {pcm_file_name(SpoolTrack::Microphone), pcm_file_name(SpoolTrack::System)};
  const uint64_t owed = testing::owed_after_kill(writer, 16000 * 5, "writer", [&](uint64_t samples) {  // 5 s of audio
    return testing::pcm_files_hold(dir.path() / kSpoolCrashId, files, samples);
  });
  ASSERT_GT(owed, 0u);

  auto reader = SpoolReader::open(dir.path() / kSpoolCrashId);
  ASSERT_TRUE(reader.manifest());
  for (SpoolTrack t : {SpoolTrack::Microphone, SpoolTrack::System}) {
    const auto* entry = reader.manifest()->track(t);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->state, SpoolState::recording());
    auto got = reader.read_range(t, 0, owed);
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_EQ(got->size(), owed) << pcm_file_name(t);
    for (uint64_t i = 0; i < owed; ++i) ASSERT_EQ((*got)[i], sample(t, i)) << pcm_file_name(t) << " sample " << i;
  }
}

}  // namespace
}  // namespace dravo::meeting
