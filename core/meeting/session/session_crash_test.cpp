// A process recording a meeting and killed outright leaves what the recovery of
// unfinished meetings works from: the row still "recording", a readable manifest and
// PCM16 files with the audio fed well before the kill, and the local trace files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/meeting/base/crash_test_support.h"
#include "core/meeting/session/session.h"
#include "core/meeting/session/session_test_support.h"
#include "core/meeting/spool/spool.h"

namespace dravo::meeting {
namespace {

using namespace testing;

constexpr const char* kChildEnv = "DRAVO_SESSION_CRASH_DIR";
constexpr size_t kChunk = 160;  // 10 ms
const std::string kId = id_at(1'700'000'000'000);

// The child: records a meeting forever, both tracks fed 10 ms at a time, and reports on
// descriptor 3 the samples fed to each track so far. Runs only under the test below.
TEST(SessionCrash, ChildRecorder) {
  const char* dir = std::getenv(kChildEnv);
  if (!dir) GTEST_SKIP() << "runs only as the child of KilledMeetingLeavesItsRecording";
  auto store = std::make_shared<TestStore>(open_store(dir));
  auto model = std::make_shared<TestModel>();
  model->script.texts[0] = {"hello there", std::nullopt};
  auto opener = std::make_shared<LiveOpener>();
  MeetingConfig c;
  c.meeting_id = kId;
  c.normalize = std::make_shared<normalize::NormalizeStage>(normalize::NormalizeStage::from_settings({}, {}));
  c.store = store;
  c.model = std::make_shared<TestModelSource>(model);
  c.asr_lifecycle = std::make_shared<asr::AsrLifecycle>(no_engine(), std::nullopt);
  c.opener = opener;
  c.vad = [] { return Result<std::unique_ptr<asr::VadEngine>, std::string>(Err(std::string("no detector here"))); };
  c.orphans = OrphanGauge::create();
  c.clock = std::make_shared<SystemClock>();
  c.started_at_unix_ms = c.clock->host_ms();
  auto session = MeetingSession::start(std::move(c));
  if (!session) std::_Exit(3);
  testing::FedReports reports;
  for (uint64_t fed = kChunk;; fed += kChunk) {
    opener->mic().push(kChunk, 0.2f);
    opener->system().push(kChunk, 0.2f);
    reports.fed(fed);
  }
}

TEST(SessionCrash, KilledMeetingLeavesItsRecording) {
  lmdb::testing::TempDir dir;
  lmdb::testing::ReportingChild recorder("SessionCrash.ChildRecorder", kChildEnv, dir.path().string());
  const std::vector<std::string> files = {pcm_file_name(SpoolTrack::Microphone), pcm_file_name(SpoolTrack::System)};
  const uint64_t owed =
      testing::owed_after_kill(recorder, 16000 * 4, "recorder", [&](uint64_t samples) {  // 4 s of audio
        return testing::pcm_files_hold(dir.path() / kId, files, samples);
      });
  ASSERT_GT(owed, 0u);

  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  auto row = store->meeting(kId);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->state, MeetingState::recording());

  const auto folder = dir.path() / kId;
  auto reader = SpoolReader::open(folder);
  ASSERT_TRUE(reader.manifest());
  for (SpoolTrack t : {SpoolTrack::Microphone, SpoolTrack::System}) {
    const auto* entry = reader.manifest()->track(t);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->state, SpoolState::recording());
    auto got = reader.read_range(t, 0, owed);
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_EQ(got->size(), owed);
    EXPECT_NEAR((*got)[owed - 1], 0.2f, 1e-3f);
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "asr-trace.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(folder / "speaker-trace.jsonl"));
}

}  // namespace
}  // namespace dravo::meeting
