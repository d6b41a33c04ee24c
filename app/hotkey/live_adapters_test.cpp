// The real capture and recognisers behind dictation control's seams: the capture over
// the in-memory audio backend, segmentation over the generated token-and-duration
// stand-in (which decodes any clip with a run of loud frames to "the quick brown
// foxes") with the real Silero detector, and streaming over the generated streaming
// stand-in placed in a model cache of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/hotkey/live_capture.h"
#include "app/hotkey/live_recognizer.h"
#include <stdlib.h>

#include "asr/load_engine.h"
#include "asr/nemotron_stream.h"
#include "asr/nemotron_test_util.h"
#include "asr/parakeet.h"
#include "asr/registry.h"
#include "asr/silero_vad.h"
#include "asr/tdt_fixture_loader.h"
#include "core/asr/hub/hub.h"
#include "core/capture/capture.h"
#include "core/capture/fake_audio_backend.h"
#include "core/hotkey/capture_finish.h"

namespace dravo::app::hotkey {
namespace {

namespace fs = std::filesystem;
namespace dh = ::dravo::hotkey;
using namespace std::chrono_literals;

constexpr const char* kSegModel = "parakeet-tdt-0.6b-v3-int8-prs";

// What a session was told through its failure reporter.
struct Reports {
  // Guards items: a session may report from its own thread while the test polls snapshot().
  std::mutex mu;
  std::vector<std::pair<uint8_t, std::string>> items;
  // The closure holds a bare pointer to this object, so it must outlive the sessions it is given
  // to. As a fixture member it does, since the sessions are locals of the test bodies.
  dh::FailureReporter reporter() {
    return [this](uint8_t cause, std::string text) {
      std::lock_guard lock(mu);
      items.emplace_back(cause, std::move(text));
    };
  }
  std::vector<std::pair<uint8_t, std::string>> snapshot() {
    std::lock_guard lock(mu);
    return items;
  }
};

// Polls for about 10 s (2000 rounds of 5 ms), then asks once more so that a change during the last
// sleep still counts.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// A 440 Hz sine of amplitude 0.3, which peaks near -10.5 dBFS and has an RMS near -13.5 dBFS; the
// level checks below rest on these figures.
std::vector<float> tone(size_t n, uint32_t rate) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * i / rate));
  return v;
}

config::InputDeviceEntry remembered(std::string id, std::string name, config::InputTransport t) {
  return config::InputDeviceEntry::of({std::move(id), std::move(name), t, 5});
}

// ---- capture ----

struct Capture : ::testing::Test {
  std::shared_ptr<capture::FakeAudioBackend> fake = std::make_shared<capture::FakeAudioBackend>();
  std::unique_ptr<RealDictationCapture> real;
  // request() moves the sending end out, so a test that starts a second recording must first make
  // a new feed.
  dh::LiveAudioFeed feed = dh::make_live_audio_feed();
  rt::Receiver<dh::LevelMessage> levels;
  std::shared_ptr<std::atomic<uint64_t>> progress = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> stop_requests{0};
  Reports reports;

  // The headset is never the default, so a recording reaches it only when the settings order names
  // it. One test also calls this again to get a fresh capture over a new fake.
  void SetUp() override {
    fake->add_device("mic", false, "Desk Mic", capture::InputTransport::Usb,
                     {{1, 48000, {}}, capture::SampleFormat::F32});
    fake->add_device("headset", false, "Headset", capture::InputTransport::Usb,
                     {{1, 48000, {}}, capture::SampleFormat::F32});
    fake->set_default(false, capture::PlatformDevice{"mic", false});
    real = std::make_unique<RealDictationCapture>(fake);
  }
  // The backend is set through a free function and is not tied to the fixture, so it is cleared
  // here to keep this fake from the next test.
  void TearDown() override { capture::set_audio_backend(nullptr); }

  // The request the driver makes; the test keeps only the receiving ends.
  dh::CaptureRequest request(std::vector<config::InputDeviceEntry> order = {
                                 config::InputDeviceEntry::system_default()}) {
    auto [tx, rx] = rt::channel<dh::LevelMessage>(4);
    levels = std::move(rx);
    dh::CaptureRequest r{std::move(tx), std::move(feed.sender), std::move(order), progress, [this] { ++stop_requests; },
                         stop_flag,     reports.reporter()};
    // Leaves the fixture without a sending end. The feed then closes when the capture lets go of
    // its own, which is what ends drain_feed().
    feed.sender = rt::Sender<dh::AudioBlock>();
    return r;
  }

  // Delivers `samples` at 48 kHz, letting the worker keep up inside its ring.
  static void deliver(capture::FakeStream& stream, dh::LiveCapture& live, const std::vector<float>& samples) {
    // Blocks of 480 samples are 10 ms each at 48 kHz; the last one may be shorter.
    for (size_t at = 0; at < samples.size(); at += 480) {
      stream.deliver_f32(
          std::vector<float>(samples.begin() + at, samples.begin() + std::min(samples.size(), at + 480)));
      // After every 20 blocks the sender waits, for up to 2000 sleeps of 1 ms, until the worker is
      // at most 1500 output samples behind. The capture gives one sample for three delivered:
      // after the first 9600 samples 3200 are due, so sending goes on once the count reaches 1700.
      if ((at / 480) % 20 == 19)
        for (int i = 0; i < 2000 && live.open_sample_count() + 1500 < (at + 480) / 3; ++i)
          std::this_thread::sleep_for(1ms);
    }
  }
  // Blocks until the feed closes, so it is called only after the recording has been stopped.
  size_t drain_feed() {
    size_t n = 0;
    while (auto block = feed.receiver->recv_blocking()) n += block->size();
    return n;
  }
};

TEST_F(Capture, AudioAndLevelsFlowAndTheStopGivesTheRecordingsFacts) {
  auto live = real->start_recording(request());
  ASSERT_TRUE(live) << live.error();
  EXPECT_TRUE(real->dictation_active());

  // The slot is held: a second dictation is refused with the capture's own text.
  auto [other_levels, other_rx] = rt::channel<dh::LevelMessage>(4);
  // The empty sender and null callbacks will do because this request is expected to be refused,
  // not run.
  auto second = real->start_recording(dh::CaptureRequest{other_levels,
                                                         rt::Sender<dh::AudioBlock>(),
                                                         {config::InputDeviceEntry::system_default()},
                                                         nullptr,
                                                         nullptr,
                                                         nullptr,
                                                         nullptr});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "audio device error: previous capture is still stopping");

  // start_recording() can return before the stream runs, so the test waits for it before
  // delivering.
  auto stream = fake->wait_for_started_stream(5s);
  ASSERT_TRUE(stream);
  deliver(*stream, **live, tone(48000, 48000));
  auto tick = levels.recv_timeout(10s);
  ASSERT_TRUE(tick);
  EXPECT_FALSE(tick->silent);
  // 20 * log10(0.3) is about -10.5 dBFS; the 1 dB of slack leaves room for what the processing
  // does to the peak.
  EXPECT_NEAR(tick->peak_dbfs, 20 * std::log10(0.3), 1.0);

  const auto t0 = std::chrono::steady_clock::now();
  // The instant is an argument, so one second of waiting is checked exactly and without sleeping.
  EXPECT_EQ((*live)->input_signal(t0 + 1s).since_audio - (*live)->input_signal(t0).since_audio, 1s);

  auto stopped = (*live)->stop_and_collect(0ns, 5s, 5s);
  auto* rec = std::get_if<dh::Recording>(&stopped);
  ASSERT_TRUE(rec) << (std::holds_alternative<dh::StopError>(stopped) ? std::get<dh::StopError>(stopped).message : "");
  EXPECT_EQ(rec->device_name, "Desk Mic");
  // One second in, one second out: 48000 samples at 48 kHz become 16000 at 16 kHz.
  EXPECT_EQ(rec->sample_count, 16000u);
  EXPECT_EQ(rec->sample_rate_hz, 16000u);
  // Loose floors, well under the tone's -10.5 peak and -13.5 RMS: they show that sound came
  // through, not how loud it was.
  EXPECT_GT(rec->peak_dbfs, -30.0);
  EXPECT_GT(rec->rms_dbfs, -40.0);
  ASSERT_TRUE(rec->report);
  ASSERT_TRUE(rec->report->denoise);
  ASSERT_TRUE(rec->report->denoise->extra_ms);
  // (compute, total): the compute time is the flush alone, the total includes it.
  EXPECT_LT(rec->report->denoise->extra_ms->first, rec->report->denoise->extra_ms->second);
  EXPECT_TRUE(rec->report->denoise->noise_floor_dbfs);
  EXPECT_TRUE(rec->report->open_duration);
  // Holds because deliver() paces itself; a burst without its waits could outrun the worker.
  EXPECT_EQ(rec->report->ring_overruns, 0u);
  EXPECT_EQ(rec->device, (dh::InputDeviceFacts{0, false, false, false, pipeline_runner::InputTransport::Usb}));
  EXPECT_EQ((*live)->open_sample_count(), 16000u);

  // Every sample went straight into the feed, which closes with the recording.
  EXPECT_EQ(drain_feed(), 16000u);
  // This counter moves when blocks for the feed are lost, so zero agrees with the full count
  // drained above.
  EXPECT_EQ(progress->load(), 0u);
  EXPECT_TRUE(reports.snapshot().empty());
  EXPECT_EQ(stop_requests.load(), 0);
  // The stop itself frees the slot, even though the LiveCapture object is still alive here.
  EXPECT_FALSE(real->dictation_active());
  // The level channel closed with the recording too.
  while (levels.try_recv()) {
  }
  // Ticks left in the channel are drained first, since a closed channel can still hold messages.
  // Disconnected, unlike an empty channel, proves that the sending end is gone.
  EXPECT_EQ(levels.try_recv().error().kind, rt::TryRecvError::Kind::Disconnected);

  // A recording can be collected once; a second stop gives an error and not the same facts again.
  auto again = (*live)->stop_and_collect(0ns, 5s, 5s);
  EXPECT_TRUE(std::holds_alternative<dh::StopError>(again));
}

TEST_F(Capture, TheSettingsOrderChoosesTheDevice) {
  using T = config::InputTransport;
  using PT = pipeline_runner::InputTransport;
  struct Case {
    const char* what;
    std::vector<config::InputDeviceEntry> order;
    const char* name;
    // As the cases show, the first number is the position in the order of the entry that won: 1
    // when the remembered device is gone and the system default after it is used. The next flag
    // marks a match by id, and the one after it a match by name, for which "headset" finds
    // "Headset".
    dh::InputDeviceFacts facts;
  } cases[] = {
      {"system default", {config::InputDeviceEntry::system_default()}, "Desk Mic", {0, false, false, false, PT::Usb}},
      // A pinned device reports the transport its entry remembers.
      {"pinned",
       {remembered("pulse:headset", "Headset", T::Bluetooth), config::InputDeviceEntry::system_default()},
       "Headset",
       {0, true, false, false, PT::Bluetooth}},
      {"rebound by name",
       {remembered("pulse:old-id", "headset", T::Virtual), config::InputDeviceEntry::system_default()},
       "Headset",
       {0, false, true, false, PT::Virtual}},
      {"remembered device gone",
       {remembered("pulse:gone", "Old Mic", T::Usb), config::InputDeviceEntry::system_default()},
       "Desk Mic",
       {1, false, false, false, PT::Usb}},
  };
  for (auto& c : cases) {
    // The previous pass moved the sender away, so each case needs a feed of its own.
    feed = dh::make_live_audio_feed();
    auto live = real->start_recording(request(c.order));
    ASSERT_TRUE(live) << c.what << ": " << live.error();
    ASSERT_TRUE(fake->wait_for_started_stream(5s)) << c.what;
    // No audio was delivered: a recording without samples still carries the name and the facts
    // compared here.
    auto stopped = (*live)->stop_and_collect(0ns, 5s, 5s);
    auto* rec = std::get_if<dh::Recording>(&stopped);
    ASSERT_TRUE(rec) << c.what;
    EXPECT_EQ(rec->device_name, c.name) << c.what;
    EXPECT_EQ(rec->device, c.facts) << c.what;
  }
}

TEST_F(Capture, DeviceLossAsksForTheStopAndKeepsThePartialRecording) {
  auto live = real->start_recording(request());
  ASSERT_TRUE(live);
  auto stream = fake->wait_for_started_stream(5s);
  ASSERT_TRUE(stream);
  // 9600 samples at 48 kHz are 200 ms, hence the 3200 samples at 16 kHz expected in both the
  // partial recording and the feed.
  deliver(*stream, **live, tone(9600, 48000));
  stream->error({capture::StreamErrorKind::DeviceNotAvailable, "the source went away"});
  // The request to stop may come from another thread, so it is polled for. The capture asks but
  // does not stop itself; the test still has to collect.
  ASSERT_TRUE(eventually([&] { return stop_requests.load() == 1; }));
  auto stopped = (*live)->stop_and_collect(250ms, 5s, 10s);
  auto* lost = std::get_if<dh::StopDeviceLost>(&stopped);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->message, "the source went away");
  EXPECT_EQ(lost->partial.device_name, "Desk Mic");
  EXPECT_EQ(lost->partial.sample_count, 3200u);
  EXPECT_EQ(drain_feed(), 3200u);
  EXPECT_EQ(stop_requests.load(), 1);
  // A lost device ends the recording early but is not reported as a session failure, unlike the
  // busy device in the next test.
  EXPECT_TRUE(reports.snapshot().empty());
}

TEST_F(Capture, CaptureFailuresReachTheSessionAsCaptureFailures) {
  struct Case {
    const char* what;
    // Runs after the pass has reset the fixture and before request(), so a case can replace the
    // default device or the feed.
    std::function<void(Capture&)> before;                                          // before the start
    std::function<void(Capture&, capture::FakeStream*, dh::LiveCapture&)> during;  // while recording
    const char* report;
    bool recorded;  // the stop still yields the recording
  } cases[] = {
      {"no microphone", [](Capture& t) { t.fake->set_default(false, std::nullopt); }, nullptr,
       "no input device: no usable microphone was found", false},
      {"device fault", nullptr,
       [](Capture&, capture::FakeStream* s, dh::LiveCapture&) {
         s->error({capture::StreamErrorKind::DeviceBusy, "busy"});
       },
       "audio device error: busy", false},
      // The feed is never read: once it is full, the lost blocks count in the session's
      // progress counter and fail the dictation.
      {"feed full",
       [](Capture& t) {
         // Room for one block and a receiver that is kept but never read: the second block finds
         // the channel full. Dropping the receiver would test a closed feed instead.
         auto [tx, rx] = rt::channel<dh::AudioBlock>(1);
         t.feed = {std::move(tx), std::make_shared<rt::Receiver<dh::AudioBlock>>(std::move(rx))};
       },
       [](Capture&, capture::FakeStream* s, dh::LiveCapture& live) { deliver(*s, live, tone(9600, 48000)); },
       "required transcription tap lost audio", true},
  };
  for (auto& c : cases) {
    // Each case starts from a new fake and a new capture, so a removed default device or a failed
    // stream does not reach the next one.
    fake = std::make_shared<capture::FakeAudioBackend>();
    SetUp();
    feed = dh::make_live_audio_feed();
    progress->store(0);
    // A failure raises this shared flag, so it must be lowered again or the check below would pass
    // on the previous case's value.
    stop_flag->store(false);
    reports.items.clear();
    if (c.before) c.before(*this);
    auto live = real->start_recording(request());
    // Even without a microphone the start succeeds; the failure comes later through the reporter.
    ASSERT_TRUE(live) << c.what;
    if (c.during) {
      auto stream = fake->wait_for_started_stream(5s);
      ASSERT_TRUE(stream) << c.what;
      c.during(*this, stream.get(), **live);
    }
    // Waiting for the report before stopping makes sure that the failure, and not the stop, ended
    // the session.
    ASSERT_TRUE(eventually([&] { return !reports.snapshot().empty(); })) << c.what;
    auto stopped = (*live)->stop_and_collect(0ns, 5s, 5s);
    const auto told = reports.snapshot();
    // One report per session, even when the full feed loses several blocks.
    ASSERT_EQ(told.size(), 1u) << c.what;
    EXPECT_EQ(told[0].first, static_cast<uint8_t>(dh::SessionFailureCause::Capture)) << c.what;
    EXPECT_EQ(told[0].second, c.report) << c.what;
    EXPECT_TRUE(stop_flag->load()) << c.what;
    // A full feed costs the live transcription but not the recording, so the stop still returns
    // it. In the other cases the stop repeats the reported text as its error.
    if (c.recorded) {
      EXPECT_TRUE(std::holds_alternative<dh::Recording>(stopped)) << c.what;
      EXPECT_GT(progress->load(), 0u) << c.what;
    } else {
      auto* err = std::get_if<dh::StopError>(&stopped);
      ASSERT_TRUE(err) << c.what;
      EXPECT_EQ(err->message, c.report) << c.what;
    }
  }
}

TEST_F(Capture, FlagsAreTheProcessWideOnes) {
  struct Case {
    const char* what;
    std::function<void(bool)> set;
    std::function<bool(const RealDictationCapture&)> read;
  } cases[] = {
      {"dictation", [](bool on) { capture::DICTATION_ACTIVE.store(on ? 1 : 0); },
       [](const RealDictationCapture& c) { return c.dictation_active(); }},
      {"meeting", [](bool on) { capture::MEETING_ACTIVE.store(on ? 1 : 0); },
       [](const RealDictationCapture& c) { return c.meeting_active(); }},
      {"stalled", [](bool on) { capture::DETACHED_CAPTURE_HELD.store(on); },
       [](const RealDictationCapture& c) { return c.capture_stalled(); }},
  };
  for (auto& c : cases) {
    // True comes before false so that each process-wide flag is left cleared for the tests that
    // follow.
    for (bool on : {true, false}) {
      c.set(on);
      EXPECT_EQ(c.read(*real), on) << c.what;
    }
  }
}

// ---- recognisers ----

struct Recognizer : ::testing::Test {
  std::shared_ptr<asr::AsrLifecycle> lifecycle = std::make_shared<asr::AsrLifecycle>(
      asr::testing::tdt_folder_loader(fs::path(DRAVO_ASR_FIXTURES) / "parakeet" / "model"), std::nullopt);
  // Wraps the same lifecycle object, so a test can change or read the state from either side. It
  // must be declared after lifecycle, which its initialiser uses.
  std::shared_ptr<app::engines::RealAsrLifecycle> adapter = std::make_shared<app::engines::RealAsrLifecycle>(lifecycle);
  dh::LiveAudioFeed feed = dh::make_live_audio_feed();
  std::shared_ptr<std::atomic<uint64_t>> progress = std::make_shared<std::atomic<uint64_t>>(0);
  Reports reports;

  dh::LiveRecognizerRequest request(std::string model_id) {
    // The receiver is shared with the consumer while the sending end stays in the fixture for
    // send().
    return {std::move(model_id), feed.receiver, dh::kSegmentationSettings, progress, reports.reporter()};
  }
  // Feeds `audio` in 100 ms blocks, then closes the feed as the capture's end does.
  // A consumer that has failed drops its receiver, and a refused block then ends the
  // feeding; only `until_closed` callers expect that.
  void send(const std::vector<float>& audio, bool until_closed = false) {
    for (size_t at = 0; at < audio.size(); at += 1600) {
      const bool sent =
          feed.sender
              .send_blocking(std::vector<float>(audio.begin() + at, audio.begin() + std::min(audio.size(), at + 1600)))
              .has_value();
      if (!sent && until_closed) break;
      ASSERT_TRUE(sent);
    }
    // Empty audio skips the loop and comes straight here. Without the close, a consumer that reads
    // to the end of the feed would keep join() waiting.
    feed.sender = rt::Sender<dh::AudioBlock>();  // the capture ends: the feed closes
  }
};

std::vector<float> spoken_sentence() {
  const fs::path raw = fs::path(DRAVO_ASR_FIXTURES) / "speech" / "speech.f32";
  std::ifstream in(raw, std::ios::binary);
  // The file is bare floats without a header, so its size in bytes divided by four gives the
  // sample count. A missing file makes file_size throw, so the test fails instead of running on
  // silence.
  std::vector<float> out(fs::file_size(raw) / sizeof(float));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  return out;
}

TEST(SegmenterSettings, TheSevenSettingsKeepTheirOrder) {
  // Seven different values, so that two swapped fields show up; with equal ones a mix-up would
  // pass.
  const auto c = segmenter_config({1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ((std::array<uint32_t, 7>{c.trailing_silence_ms, c.pad_ms, c.analysis_interval_ms, c.soft_limit_ms,
                                     c.max_segment_ms, c.min_quiet_ms, c.hold_limit_ms}),
            (std::array<uint32_t, 7>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(Recognizer, SegmentationDecodesTheFeedWithTheSileroDetector) {
  if (asr::embedded_silero_model().empty()) GTEST_SKIP() << "built without the Silero model";
  RealLiveRecognizer live(adapter);
  auto handle = live.spawn_segmentation(request(kSegModel));
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_TRUE(live.shared_work_in_flight());  // the consumer runs until the feed closes
  send(spoken_sentence());
  // The outer result tells whether the thread ended normally, the inner one what the consumer made
  // of the audio.
  auto joined = handle->join();
  ASSERT_TRUE(joined);
  ASSERT_TRUE(*joined) << joined->error().to_string();
  EXPECT_EQ((*joined)->text, "the quick brown foxes");
  ASSERT_TRUE((*joined)->identity);
  EXPECT_EQ((*joined)->identity->model_id, kSegModel);
  // The consumer's hold on the shared work is gone once it has been joined.
  EXPECT_FALSE(live.shared_work_in_flight());
  EXPECT_TRUE(reports.snapshot().empty());
}

TEST_F(Recognizer, SegmentationFailuresAreReportedAsRecognitionFailures) {
  // A detector factory that fails stands in for the Silero one, so this test also runs in a build
  // without that model.
  RealLiveRecognizer live(adapter, []() -> Result<std::unique_ptr<asr::VadEngine>, std::string> {
    return Err(std::string("vad inference failed: no detector"));
  });
  auto handle = live.spawn_segmentation(request(kSegModel));
  ASSERT_TRUE(handle);
  // The detector fails at once, so the consumer may close the feed before the second block.
  send(std::vector<float>(3200, 0.0f), /*until_closed=*/true);
  auto joined = handle->join();
  ASSERT_TRUE(joined);
  ASSERT_FALSE(*joined);
  // The failure travels two ways: as a typed error through join(), and as text with the stage in
  // front through the reporter.
  EXPECT_EQ(joined->error().kind(), pipeline_runner::SegmentationAbort::Kind::Vad);
  const auto told = reports.snapshot();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, static_cast<uint8_t>(dh::SessionFailureCause::Asr));
  EXPECT_EQ(told[0].second, "segmentation vad failure: vad inference failed: no detector");
}

// A prewarm loads the engine the next dictation uses: a hold while it runs starts (its
// decodes wait for the load) instead of being refused as if a dictation were finishing.
TEST_F(Recognizer, SharedWorkIsTheConsumersNotThePrewarms) {
  RealLiveRecognizer live(adapter);
  struct Case {
    uint64_t in_use, prewarms;
    bool busy;
  } cases[] = {{0, 0, false}, {1, 0, true}, {0, 1, false}, {2, 3, true}};
  for (const auto& c : cases) {
    // The counters are set by hand, with no consumer or load running. With one prewarm and nothing
    // in use the answer is still "not busy".
    adapter->in_use().store(c.in_use);
    lifecycle->prewarms_in_flight()->store(c.prewarms);
    EXPECT_EQ(live.shared_work_in_flight(), c.busy) << c.in_use << " " << c.prewarms;
  }
  // The last case leaves 2 and 3 behind for work that does not exist, so both go back to zero.
  adapter->in_use().store(0);
  lifecycle->prewarms_in_flight()->store(0);
}

// A model cache holding the streaming stand-in as the hub would leave it, found through
// HF_HUB_CACHE; the hub endpoint is a closed loopback port, so nothing is fetched.
class CachedStreamingModel {
 public:
  CachedStreamingModel() {
    // mkdtemp writes the final name over the X characters, so it needs a mutable string.
    std::string templ = (fs::temp_directory_path() / "dravo-adapters-XXXXXX").string();
    root_ = ::mkdtemp(templ.data());
    keep("HF_HUB_CACHE", root_.string());
    keep("HF_ENDPOINT", "http://127.0.0.1:9");
    const asr::AsrModelSpec& row = *asr::find_model(asr::kInstantModelId);
    const fs::path repo = asr::hub::HubCache(root_).repo_folder(*row.source.repo);
    // A row without a known commit is found through the commit its "main" ref pins.
    const std::string commit = row.source.revision.empty() ? std::string(40, 'c') : row.source.revision;
    if (row.source.revision.empty()) {
      fs::create_directories(repo / "refs");
      std::ofstream(repo / "refs" / "main") << commit;
    }
    // The engine is looked up by commit, so the folder name must match the row's revision or the
    // text just written to the "main" ref.
    const fs::path snapshot = repo / "snapshots" / commit;
    fs::create_directories(snapshot);
    for (const auto& f : row.source.files) fs::copy_file(asr::testing::export_dir() / f, snapshot / f);
  }
  // Puts the environment back as it was, removing variables that were not set before, since later
  // tests in the process share it.
  ~CachedStreamingModel() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    fs::remove_all(root_);
  }

 private:
  void keep(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before setenv, which may invalidate the pointer getenv gave. Keep a
    // name only once: values are restored in the order saved, so a second entry would bring back
    // the temporary one.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Streaming : Recognizer {
  // Takes the residency as the dictation start does before spawning.
  void take_residency(RealLiveRecognizer& live) {
    // The exchange succeeds only from false, so a residency still held by someone else fails the
    // test here.
    bool expected = false;
    ASSERT_TRUE(live.standalone_residency().compare_exchange_strong(expected, true));
    // The recognizer's flag and the lifecycle's are the same state seen from two sides.
    ASSERT_TRUE(lifecycle->streaming_owns_residency()->load());
  }
  // Built after the base fixture and before the test body, so the environment is in place when a
  // recognizer is created.
  CachedStreamingModel cache;
};

TEST_F(Streaming, TheStreamedTextIsTheEnginesOwn) {
  RealLiveRecognizer live(adapter);
  take_residency(live);
  auto handle = live.spawn_streaming(request(std::string(asr::kInstantModelId)));
  ASSERT_TRUE(handle) << handle.error();
  // 28114 samples, which send() splits into 17 blocks of 1600 and a last one of 914, so the stream
  // ends on a partial block.
  const std::vector<float> audio = asr::testing::noise(3 * 8960 + 1234, 7);
  send(audio);
  auto joined = handle->join();
  ASSERT_TRUE(joined) << joined.error().to_string();
  ASSERT_TRUE(*joined) << joined->error();
  // The consumer hands over the live session, not a text; the test owns it from here on.
  std::unique_ptr<pipeline_runner::StreamSession> session = std::move(**joined);
  EXPECT_TRUE(live.standalone_residency().load());  // the session holds it
  auto text = session->finalize_streamed();
  ASSERT_TRUE(text) << text.error().error.to_string();

  // The expected text comes from the same model loaded directly and fed the same audio in other
  // block sizes, so no transcript is written into the test.
  auto direct = asr::NemotronAsrEngine::load(asr::testing::model_dir(), std::string(asr::kInstantModelId)).value();
  direct->reset_stream();
  ASSERT_TRUE(asr::feed_split(*direct, audio, asr::kGrainSamples));
  EXPECT_EQ(text->text, direct->finalize_stream().value().text);
  // Two empty texts would also be equal, so the comparison above needs this check.
  EXPECT_FALSE(text->text.empty());
  EXPECT_EQ(text->identity.model_id, asr::kInstantModelId);
  EXPECT_TRUE(reports.snapshot().empty());

  // Finalizing does not give the residency back; destroying the session does.
  session.reset();
  EXPECT_FALSE(live.standalone_residency().load());
}

TEST_F(Streaming, AConsumerThatCannotLoadReportsAndGivesTheResidencyBack) {
  RealLiveRecognizer live(adapter);
  take_residency(live);
  auto handle = live.spawn_streaming(request("no-such-model"));
  // The spawn accepts an unknown id, because the lookup happens in the consumer; the error is seen
  // only after the join.
  ASSERT_TRUE(handle) << handle.error();
  send({});
  auto joined = handle->join();
  ASSERT_TRUE(joined);
  ASSERT_FALSE(*joined);
  EXPECT_EQ(joined->error(), "no-such-model is not a registry entry");
  const auto told = reports.snapshot();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, static_cast<uint8_t>(dh::SessionFailureCause::Asr));
  EXPECT_EQ(told[0].second, "no-such-model is not a registry entry");
  // No session was created that could release the residency later, so the failed consumer must
  // have done it by the time it is joined.
  EXPECT_FALSE(live.standalone_residency().load());
}

}  // namespace
}  // namespace dravo::app::hotkey
