// What a meeting recorded by the real tracks (scripts/with-services) leaves after its
// stop: the microphone's engine stalls for 22 s while speech is spoken, so the live feed
// skips that audio (backlog above 20 s); the repair pass decodes the window again from
// the spool into one `Repair` revision; both spools become FLAC files that decode with
// their MD5 checked and read back sample for sample; the echo stage ran on the
// microphone track thread with the stand-in canceller; both phase records closed.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "asr/nemotron_stream.h"
#include "asr/silero_vad.h"
#include "core/asr/lifecycle.h"
#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/echo/echo.h"
#include "core/meeting/report/trace.h"
#include "core/meeting/session/repair_pass.h"
#include "core/meeting/session/services_test_support.h"
#include "core/meeting/session/session.h"
#include "core/meeting/spool/compress.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting/store/trace_codec.h"
#include "core/meeting/tracks/asr_fakes.h"
#include "core/normalize/stage.h"

namespace dravo::meeting {
namespace {

using namespace std::chrono_literals;

class StalledMicModel : public MeetingModelSource {
 public:
  explicit StalledMicModel(std::shared_ptr<testing::Stall> stall) : stall_(std::move(stall)) {}
  std::string model_id() const override { return "fixture"; }
  Result<std::shared_ptr<asr::SharedStreamingModel>, std::string> load() override {
    auto m = asr::NemotronSession::load(std::filesystem::path(DRAVO_ASR_FIXTURES) / "nemotron" / "model", "fixture");
    if (!m) return Err(m.error().to_string());
    return std::shared_ptr<asr::SharedStreamingModel>(
        std::make_shared<testing::StallingModel>(std::move(*m), "-mic", stall_));
  }

 private:
  std::shared_ptr<testing::Stall> stall_;
};

using testing::silero;

std::vector<uint8_t> fixture(const std::string& name) {
  std::ifstream f(std::string(DRAVO_CAPTURE_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The stand-in canceller: its output is the microphone 384 samples late.
EchoPair fixture_echo() {
  auto opened = MicEchoStage::open([] {
    static const auto s1 = fixture("dtln_stage1_quarter.onnx");
    static const auto s2 = fixture("dtln_stage2_pass.onnx");
    return capture::DtlnAec::make_with_models(s1, s2);
  });
  return EchoPair{std::move(opened.stage), std::move(opened.sender)};
}

std::string speak(const std::filesystem::path& dir, const std::string& name, const std::string& words) {
  const std::string wav = (dir / (name + ".wav")).string();
  EXPECT_EQ(std::system(("espeak-ng -s 150 -w " + wav + " '" + words + "'").c_str()), 0);
  return wav;
}

void play(const std::string& sink, const std::string& wav) {
  ASSERT_EQ(std::system(("paplay -d " + sink + " " + wav).c_str()), 0);
}

// MD5 of the samples as 16-bit little-endian PCM, as a FLAC STREAMINFO holds it (the
// encoder took it from the PCM16 it read).
std::array<uint8_t, 16> pcm16_md5(const std::vector<float>& samples) {
  std::vector<uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (float f : samples) {
    auto v = static_cast<int16_t>(std::lround(f * 32768.0f));
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  std::array<uint8_t, 16> md{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md.data(), &n, EVP_md5(), nullptr);
  return md;
}

std::array<uint8_t, 16> streaminfo_md5(const std::filesystem::path& flac) {
  std::ifstream in(flac, std::ios::binary);
  std::array<uint8_t, 16> md{};
  in.seekg(26);  // "fLaC", the block header, then STREAMINFO's MD5 at its byte 18
  in.read(reinterpret_cast<char*>(md.data()), md.size());
  return md;
}

TEST(RepairServices, ASkippedWindowIsRepairedAndBothTracksRestAsVerifiedFlac) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  log::ScopedCapture logs(log::Level::Info);
  lmdb::testing::TempDir dir;
  const std::string first = speak(dir.path(), "first", "the quick brown fox jumps over the lazy dog");
  const std::string second = speak(dir.path(), "second", "and keeps on running far away from home");
  const std::string far = speak(dir.path(), "far", "the weather today is sunny with a light breeze");

  std::shared_ptr<LmdbMeetingStore> store = testing::open_store(dir.path() / "store");
  ASSERT_TRUE(store);
  auto stall = std::make_shared<testing::Stall>();
  // 22 s of audio queue up behind the held grain: above the 20 s backlog limit, within
  // the feed queue (no audio dropped, so the skip is the only break).
  stall->arm(22s);
  MeetingConfig c = testing::real_tracks_config(store, std::make_shared<StalledMicModel>(stall));
  c.asr_queue = 4096;
  // Boundaries only at the pauses after speech: the application's 3 s and 4.5 s
  // segment limits also cut in silence, and such a cut just after the skipped stretch
  // would close its window before the next speech, leaving the span no utterance to
  // revise (it is decoded and changes nothing).
  c.boundaries = meeting_boundary_settings();
  c.boundaries.soft_limit_ms = 60'000;
  c.boundaries.max_segment_ms = 90'000;
  c.echo_stage = fixture_echo;
  const std::string id = c.meeting_id;

  auto session = MeetingSession::start(std::move(c));
  ASSERT_TRUE(session);
  std::this_thread::sleep_for(1500ms);  // the microphone's first grain is held by now
  play("dravo_mic_feed", first);        // skipped live
  ASSERT_TRUE(stall->wait_released(60s));
  std::this_thread::sleep_for(500ms);
  play("dravo_mic_feed", second);  // decoded live
  std::this_thread::sleep_for(2s);
  play("dravo_speakers", far);
  std::this_thread::sleep_for(1500ms);
  MeetingReport report = session->stop();

  // The microphone feed skipped ahead once; nothing was dropped before it.
  ASSERT_EQ(report.asr_stats.size(), 2u);
  for (const TrackAsrStats& stats : report.asr_stats) {
    const bool mic = stats.track == SpoolTrack::Microphone;
    EXPECT_EQ(stats.resets, mic ? 1u : 0u);
    if (mic) {
      EXPECT_GT(stats.backlog_peak_samples, 320'000u);
    }
  }
  EXPECT_EQ(report.asr_tap_drops[0], 0u);
  auto gaps = store->gaps(id);
  ASSERT_TRUE(gaps);
  // (Besides the silent stretches each track starts with.)
  std::vector<GapEvent> losses;
  for (const auto& g : *gaps)
    if (g.kind == GapKind::ConsumerLoss) losses.push_back(g);
  ASSERT_EQ(losses.size(), 1u);
  const GapEvent& gap = losses.front();
  EXPECT_EQ(gap.track, SpoolTrack::Microphone);
  EXPECT_TRUE(gap.repairable);
  EXPECT_GT(gap.range.end - gap.range.start, 320'000u);

  // One repair span stored as one `Repair` revision over the skipped audio.
  // What the feeds closed, to show with a failure.
  std::string closes;
  {
    std::ifstream in(store->meetings_dir() / id / "asr-trace.jsonl");
    for (std::string l; std::getline(in, l);)
      if (l.find("close_reason") != std::string::npos) closes += l + "\n";
  }
  for (const auto& l : logs->lines())
    if (l.find("repair") != std::string::npos || l.find("broken") != std::string::npos) closes += l + "\n";
  EXPECT_EQ(report.repairs, 1u) << gap.range.start << ".." << gap.range.end << "\n" << closes;
  auto revisions = store->revisions(id);
  ASSERT_TRUE(revisions);
  ASSERT_EQ(revisions->size(), 1u);
  const Revision& revision = revisions->front();
  EXPECT_EQ(revision.track, SpoolTrack::Microphone);
  const auto* repair = std::get_if<Repair>(&revision.kind);
  ASSERT_NE(repair, nullptr);
  EXPECT_LE(repair->samples.start, gap.range.start);
  EXPECT_GT(repair->samples.end, gap.range.end);
  EXPECT_FALSE(repair->text.empty());
  EXPECT_NE(gap_repair(SpoolTrack::Microphone, gap.range, *revisions), GapRepair::NotRecovered);
  auto utterances = store->utterances(id);
  ASSERT_TRUE(utterances);
  bool revised = false, system = false;
  for (const auto& u : *utterances) {
    if (u.track == SpoolTrack::Microphone && u.id.seq == revision.seq) {
      revised = true;
      EXPECT_EQ(u.revision, revision.revision);
      EXPECT_EQ(u.raw_text, repair->raw_text);
    }
    system = system || u.track == SpoolTrack::System;
  }
  EXPECT_TRUE(revised);
  EXPECT_TRUE(system);

  // Both spools at rest as FLAC: decoded with the MD5 checked, and read back to the
  // samples whose MD5 the encoder took from the PCM16.
  auto row = store->meeting(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->state, MeetingState::complete());
  ASSERT_EQ((*row)->tracks.size(), 2u);
  const auto folder = store->meetings_dir() / id;
  auto reader = SpoolReader::open(folder);
  ASSERT_TRUE(reader.manifest());
  for (const AudioTrackRef& ref : (*row)->tracks) {
    SCOPED_TRACE(ref.file);
    EXPECT_EQ(ref.format, AudioFileFormat::Flac);
    EXPECT_EQ(ref.file, flac_file_name(ref.track));
    EXPECT_FALSE(std::filesystem::exists(folder / pcm_file_name(ref.track)));
    EXPECT_EQ(ref.samples, reader.manifest()->track(ref.track)->samples);
    EXPECT_GT(ref.samples, 30u * 16'000);
    // The frames hold whole 4096-sample blocks, the last one zero-filled.
    const uint64_t padded = ref.samples % kFlacBlock == 0 ? ref.samples : (ref.samples / kFlacBlock + 1) * kFlacBlock;
    auto declared = check_flac_header(folder / ref.file);
    ASSERT_TRUE(declared);
    EXPECT_EQ(*declared, padded);
    auto verified = verify_flac(folder / ref.file, padded);
    ASSERT_TRUE(verified) << verified.error().to_string();
    auto sha = file_sha256(folder / ref.file);
    ASSERT_TRUE(sha);
    EXPECT_EQ(*sha, ref.sha256);
    auto rest = AtRest::open(folder, ref);
    ASSERT_TRUE(rest) << rest.error();
    auto samples = rest->read(0, UINT64_MAX);
    ASSERT_TRUE(samples) << samples.error();
    ASSERT_EQ(samples->size(), ref.samples);
    std::vector<float> stream = *samples;
    stream.resize(padded, 0.0f);
    EXPECT_EQ(pcm16_md5(stream), streaminfo_md5(folder / ref.file));
    auto tail = rest->read(ref.samples - 16'000, ref.samples);
    ASSERT_TRUE(tail);
    EXPECT_TRUE(std::equal(tail->begin(), tail->end(), samples->end() - 16'000));
  }

  // The echo stage worked the microphone track and summarised itself into the trace.
  ASSERT_TRUE(report.echo);
  EXPECT_FALSE(report.echo->bypass) << spelling(*report.echo->bypass);
  EXPECT_GT(report.echo->blocks, 0u);
  EXPECT_GT(report.echo->processed_ms, 30'000u);
  EXPECT_TRUE(report.echo->thread_cpu_ms);
  MeetingTrace trace = meeting_trace_from(report);
  EXPECT_EQ(trace.echo, report.echo);
  auto json = trace.compact_json();
  ASSERT_TRUE(json) << json.error();
  auto back = meeting_trace_from_json(*json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->echo, report.echo);

  // The recording and post-stop phases each closed with their readings.
  ASSERT_EQ(report.resources.size(), 2u);
  EXPECT_EQ(report.resources[0].phase, ResourcePhase::Recording);
  EXPECT_EQ(report.resources[1].phase, ResourcePhase::PostStop);
  EXPECT_GE(report.resources[0].wall_ms, 30'000u);
  for (const PhaseResources& p : report.resources) {
    EXPECT_TRUE(p.cpu_ms);
    ASSERT_TRUE(p.rss_start_mb && p.rss_peak_mb);
    EXPECT_GE(*p.rss_peak_mb, *p.rss_start_mb);
  }
  EXPECT_GT(report.resources[0].cpu_ms.value_or(0), 0u);
}

}  // namespace
}  // namespace dravo::meeting
