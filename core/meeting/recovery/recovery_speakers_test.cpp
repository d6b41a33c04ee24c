// The speaker step of recovery: embedding from the spool into the process-wide cache
// (and giving way to a capture), the display floor, the refine's speaker count, and a
// pass refused after embedding that keeps its embeddings for the next.
#include "core/meeting/recovery/recovery.h"

#include <gtest/gtest.h>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/recovery/recovery_test_support.h"
#include "core/meeting/spool/compress.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting::recover {
namespace {

namespace fs = std::filesystem;
using testing::CountGuard;
using testing::write_spool;

// A speaker model source for the tests that counts its loads. The loader keeps a pointer to this
// object, which must outlive it, and copies the hook and window size into each new segmenter, so a
// change made after a load reaches only the next one.
struct Models {
  int loads = 0;
  // Called with the window's index from 0; a returned error makes that window fail.
  std::function<std::optional<speaker::SegmenterError>(int)> on_window;
  size_t window = 16000;
  speaker::SpeakerLoader loader() {
    return [this]() -> Result<speaker::SpeakerModels, speaker::SpeakerLaneError> {
      ++loads;
      auto segmenter = std::make_unique<testing::LevelSegmenter>();
      segmenter->on_window = on_window;
      segmenter->window_ = window;
      return speaker::SpeakerModels{std::make_unique<testing::LevelEncoder>(), std::move(segmenter)};
    };
  }
};

// The directory is declared before the store, so the store is destroyed first, while its files
// still exist.
struct SpeakerFixture {
  lmdb::testing::TempDir dir;
  std::shared_ptr<LmdbMeetingStore> store{meeting::testing::open_store(dir.path()).release()};
  CountGuard meetings{capture::MEETING_ACTIVE}, dictations{capture::DICTATION_ACTIVE};
  Models models;

  // The cache outlives each test and ids such as id_at(1) recur, so an entry left by an earlier
  // test would make a pass skip its embedding.
  SpeakerFixture() {
    auto& cache = recovery_embeddings();
    std::lock_guard lock(cache.mu);
    cache.entries.clear();
  }
  // Leaves a meeting as a crash would: an unfinished row and a system spool, with no microphone
  // audio and no lines.
  std::string recorded(uint64_t at, uint64_t system_samples, int16_t level = 1000) {
    const std::string id = meeting::testing::id_at(at);
    EXPECT_TRUE(store->insert_meeting(meeting::testing::row(id, 1000 + at)));
    write_spool(dir.path() / id, SpoolTrack::System, system_samples, level);
    return id;
  }
  // Returns a copy, so the result can be examined after the lock is gone.
  std::optional<PendingEmbeddings> cached(const std::string& id) {
    auto& cache = recovery_embeddings();
    std::lock_guard lock(cache.mu);
    auto at = cache.entries.find(id);
    return at == cache.entries.end() ? std::nullopt : std::optional(at->second);
  }
  // The speaker store is null, so no saved voices are read and the refine gets no provisional
  // prints. The lane refers to this fixture's models, so the inputs must not outlive it.
  RecoveryInputs inputs() {
    RecoveryInputs in;
    in.store = store;
    in.asr = testing::engine_lifecycle();
    in.dictation_busy = [] { return false; };
    in.speaker_lane = [this]() -> Result<SpeakerLane, std::string> {
      return SpeakerLane{"space-a", models.loader(), nullptr, speaker::SpeakerTuning{}};
    };
    return in;
  }
};

// Separates the two ways a reading ends early: a model error keeps what was embedded before it, a
// capture keeps nothing of the meeting.
TEST(EmbedAll, ReadsTheSystemSpoolWindowByWindow) {
  struct Case {
    const char* name;
    // Counted from 0, so 2 is the third window.
    std::optional<int> failing_window;
    int stop_after_windows;  // a capture starts after this many windows; -1 never
    bool cached;
    size_t runs;
    bool stopped;
  };
  const Case cases[] = {
      {"three windows", std::nullopt, -1, true, 3, false},
      {"a segmenter error in window 3 keeps windows 1-2", 2, -1, true, 2, false},
      {"a capture starting between windows caches nothing of the meeting", std::nullopt, 1, false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeakerFixture f;
    f.models.window = 48000;  // 3 s windows: each run long enough to keep
    // 144,000 samples, which three windows of 48,000 cover exactly.
    const std::string id = f.recorded(1, 3 * 48000);
    int windows = 0;
    f.models.on_window = [&](int n) -> std::optional<speaker::SegmenterError> {
      // The stop callback reads this count before each window. With a limit of 1 the first check
      // sees 0 and goes on, the second sees 1 and stops, and the one run already embedded is
      // dropped.
      ++windows;
      if (c.failing_window == n) return speaker::SegmenterError::inference("window broke");
      return std::nullopt;
    };
    auto r = embed_all({id}, f.models.loader(), f.dir.path(), speaker::SpeakerTuning{},
                       [&] { return c.stop_after_windows >= 0 && windows >= c.stop_after_windows; });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stopped, c.stopped);
    // A segmenter error is kept as the entry's note; this list is for folders and spools that
    // cannot be read.
    EXPECT_TRUE(r->unreadable.empty());
    auto entry = f.cached(id);
    ASSERT_EQ(entry.has_value(), c.cached);
    if (!entry) continue;
    EXPECT_EQ(entry->runs.size(), c.runs);
    EXPECT_EQ(entry->note.has_value(), c.failing_window.has_value());
  }
}

TEST(EmbedAll, UnreadableMeetingsAndModelsThatWillNotLoad) {
  SpeakerFixture f;
  // No row or spool is written for this id. The empty stop callback passed below is allowed, as
  // embed_all tests it before calling it.
  const std::string gone = meeting::testing::id_at(7);
  auto r = embed_all({gone}, f.models.loader(), f.dir.path(), speaker::SpeakerTuning{}, {});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->unreadable.size(), 1u);
  EXPECT_EQ(r->unreadable[0].first, gone);
  EXPECT_FALSE(f.cached(gone));

  speaker::SpeakerLoader broken = []() -> Result<speaker::SpeakerModels, speaker::SpeakerLaneError> {
    return Err(speaker::SpeakerLaneError{speaker::SpeakerLaneError::Kind::EncoderFailed, "no file"});
  };
  // A load failure is the error of the whole call, not an entry in the unreadable list.
  EXPECT_FALSE(embed_all({gone}, broken, f.dir.path(), speaker::SpeakerTuning{}, {}));
}

// Two passes over one meeting: the first embeds it and is then refused, the second must finish it
// from the cache.
TEST(RecoverySpeakers, ARefusedPassKeepsItsEmbeddingsForTheNext) {
  SpeakerFixture f;
  const std::string id = f.recorded(1, 16000 * 8);
  // One window covers the whole spool, so embed_all has no later window before which it could
  // notice the capture. It completes and caches the meeting, and the refusal comes from the pass's
  // own check afterwards.
  f.models.window = 16000 * 8;
  // A meeting starts while the one window is embedded: after the embedding.
  f.models.on_window = [](int) -> std::optional<speaker::SegmenterError> {
    capture::MEETING_ACTIVE.store(1);
    return std::nullopt;
  };
  auto refused = recover_unfinished(f.inputs());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Refusal::AnotherMeeting);
  ASSERT_TRUE(f.cached(id));
  EXPECT_EQ(f.models.loads, 1);

  // The hook left the count at 1, which would refuse the second pass too.
  capture::MEETING_ACTIVE.store(0);
  f.models.on_window = {};
  log::ScopedCapture logs;
  auto done = recover_unfinished(f.inputs());
  ASSERT_TRUE(done);
  ASSERT_EQ(done->size(), 1u);
  EXPECT_EQ(f.models.loads, 1);  // refined from the cache, never embedded again
  auto refined = logs->events_with("an unfinished meeting's speakers were refined");
  ASSERT_EQ(refined.size(), 1u);
  // One window gave one run, and that run came through the cache.
  EXPECT_EQ(refined[0].field("runs"), "1");
  EXPECT_FALSE(f.cached(id));  // finished: its entry goes
}

// The audio is already compressed, as when a meeting was cut off after sealing its track. The pass
// must still finish the row, without speaker work.
TEST(RecoverySpeakers, OnlyASystemSpoolGetsSpeakerWork) {
  SpeakerFixture f;
  const std::string id = meeting::testing::id_at(3);
  ASSERT_TRUE(f.store->insert_meeting(meeting::testing::row(id, 1000)));
  const fs::path folder = f.dir.path() / id;
  write_spool(folder, SpoolTrack::System, 16384, 1000);
  ASSERT_TRUE(compress_track(folder / "system.pcm16", folder / "system.flac", SpoolTrack::System));
  // The premise of the test: speaker work is chosen by the presence of this file.
  ASSERT_FALSE(fs::exists(folder / "system.pcm16"));
  log::ScopedCapture logs;
  auto r = recover_unfinished(f.inputs());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  // The lane is supplied, but with no meeting to embed its loader is never called.
  EXPECT_EQ(f.models.loads, 0);
  EXPECT_TRUE(logs->events_with("an unfinished meeting's speakers were refined").empty());
  EXPECT_TRUE(logs->events_with("an unfinished meeting's speakers got the display floor alone").empty());
  ASSERT_EQ((*r)[0].tracks.size(), 1u);
  // The report still carries the FLAC track with its full length.
  EXPECT_EQ((*r)[0].tracks[0].samples, 16384u);
}

// Pins the threshold of the default tuning: 5,999 ms of clean speech is floored and 6,000 ms is
// not, while a name protects a speaker however little was heard.
TEST(DisplayFloor, AnonymousSpeakersWithLittleSpeechBecomeUnknown) {
  struct Case {
    const char* name;
    uint64_t clean_ms;
    std::optional<std::string> name_given;
    bool floored;
  };
  const Case cases[] = {
      {"5,999 ms", 5999, std::nullopt, true},
      {"6,000 ms", 6000, std::nullopt, false},
      {"a named speaker", 10, "Ann", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeakerFixture f;
    const std::string id = f.recorded(1, 16000);
    SpeakerAssignment row;
    row.meeting_id = id;
    row.speaker = "sys-2";
    row.local_id = 3;
    row.display_name = c.name_given;
    row.voiceprint = VoiceCandidate{{1.0f}, "space-a", c.clean_ms};
    ASSERT_TRUE(f.store->insert_speakers({row}));
    // Both lines belong to the same speaker and differ in the kind of attribution, so a floored
    // speaker moves the first line and leaves the second.
    ASSERT_TRUE(f.store->write_utterance_batch(
        {meeting::testing::utterance(id, 1, SpoolTrack::System, {0, 8000}, "hi", Attribution::attributed("sys-2")),
         meeting::testing::utterance(id, 2, SpoolTrack::System, {8000, 16000}, "yo",
                                     Attribution::corrected("sys-2", false))}));
    log::ScopedCapture logs;
    EXPECT_EQ(display_floor(id, *f.store, speaker::SpeakerTuning{}), c.floored ? 1u : 0u);
    auto lines = f.store->utterances(id);
    ASSERT_TRUE(lines);
    EXPECT_EQ((*lines)[0].attribution.speaker, c.floored ? "sys-4294967295" : "sys-2");
    EXPECT_EQ((*lines)[1].attribution, Attribution::corrected("sys-2", false));  // only plain attributions move
    auto told = logs->events_with("an unfinished meeting's speakers got the display floor alone");
    // The message is logged even when no line changed, then with a row count of 0.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].field("rows"), c.floored ? "1" : "0");
  }
}

// Calls apply_speakers with embeddings and a context made by hand, so no model is loaded and no
// pass runs.
TEST(RecoverySpeakers, TheSpeakerCountAddsTheMicrophone) {
  SpeakerFixture f;
  const std::string id = f.recorded(1, 16000);
  PendingEmbeddings pending;
  std::vector<Utterance> lines;
  uint64_t seq = 0;
  for (size_t voice = 0; voice < 3; ++voice)
    for (int run = 0; run < 2; ++run) {
      // Voice 0 starts at 0 and 100,000, voice 1 at 200,000 and 300,000, voice 2 at 400,000 and
      // 500,000. Each run lasts 64,000 samples, so no two overlap.
      const uint64_t start = (voice * 2 + run) * 100000, end = start + 64000;
      std::vector<float> e(8, 0.0f);
      // Each voice points along its own axis: its two runs are identical and runs of different
      // voices are orthogonal, which leaves no doubt about the grouping.
      e[voice] = 1.0f;
      pending.runs.emplace_back(speaker::SpeechRun{start, end, 0, false}, e);
      lines.push_back(meeting::testing::utterance(id, ++seq, SpoolTrack::System, {start, end}, "words"));
    }
  lines.push_back(meeting::testing::utterance(id, ++seq, SpoolTrack::Microphone, {0, 8000}, "me"));
  ASSERT_TRUE(f.store->write_utterance_batch(lines));
  SpeakerContext context;
  context.available = true;
  context.lane = SpeakerLane{"space-a", f.models.loader(), nullptr, speaker::SpeakerTuning{}};
  // The time 5000 has no effect here, since it is used only for provisional prints and the lane
  // has no speaker store.
  const auto results = apply_speakers(id, {SpeakerInput::Kind::Refine, pending}, *f.store, context, {}, 5000);
  EXPECT_EQ(results.voices.size(), 3u);
  // Three settled voices plus one for the microphone line.
  EXPECT_EQ(results.speakers, 4u);
  EXPECT_EQ(results.runs, 6u);
}

}  // namespace
}  // namespace dravo::meeting::recover
