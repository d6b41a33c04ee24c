// Dictation capture, the audio worker and the sources over the in-memory backend.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/base/log_capture.h"
#include "core/capture/dictation.h"
#include "core/capture/fake_audio_backend.h"
#include "core/capture/gtcrn.h"
#include "core/capture/mic_authorization.h"
#include "core/capture/sources.h"

namespace dravo::capture {
namespace {

using namespace std::chrono_literals;

// A 440 Hz sine of `n` mono samples, loud enough by default that the recording is not judged
// silent.
std::vector<float> tone(size_t n, uint32_t rate, double amp = 0.3) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2 * M_PI * 440 * i / rate));
  return v;
}

// Gives each test a fresh in-memory backend with one microphone and one output, both set as
// defaults. The callbacks can run on capture threads, hence the mutex around `failures` and the
// atomic `lost`.
struct Flow : ::testing::Test {
  std::shared_ptr<FakeAudioBackend> fake = std::make_shared<FakeAudioBackend>();
  std::vector<std::string> failures;
  std::mutex mu;
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> lost{0};

  void SetUp() override {
    set_audio_backend(fake);
    fake->add_device("mic", false, "Desk Mic", InputTransport::Usb, {{1, 48000, {}}, SampleFormat::F32});
    fake->add_device("speakers", true, "Dravo Speakers", InputTransport::Virtual, {{2, 16000, {}}, SampleFormat::F32});
    fake->set_default(false, PlatformDevice{"mic", false});
    fake->set_default(true, PlatformDevice{"speakers", true});
  }
  // Puts back the lazy default, so no later test meets this fake.
  void TearDown() override { set_audio_backend(nullptr); }

  // Every watch made here shares the fixture's `failed` flag and `failures` list. With no
  // `required` counter, lost audio does not fail the capture.
  CaptureFailureWatch watch(std::shared_ptr<std::atomic<uint64_t>> required = nullptr) {
    return CaptureFailureWatch(std::move(required), failed, [this](std::string t) {
      std::lock_guard l(mu);
      failures.push_back(std::move(t));
    });
  }
  std::optional<DeviceLostCallback> on_lost() {
    return DeviceLostCallback([this] { ++lost; });
  }
  // Blocks until the channel is closed and empty, so every sender must be gone or about to go when
  // this is called.
  static size_t drain(rt::Receiver<std::vector<float>>& rx) {
    size_t n = 0;
    while (auto block = rx.recv_blocking()) n += block->size();
    return n;
  }
};

// Nothing is ever asked for on Linux: a missing default source is a missing microphone,
// never a permission not yet requested.
TEST_F(Flow, TheMicrophoneProbeNeverSaysNotYetRequested) {
  MicProbe probe = probe_mic_authorization();
  EXPECT_TRUE(probe.device_query_ok);
  EXPECT_EQ(probe.status, MicAuthorization::Granted);
  EXPECT_TRUE(probe.device_found);
  // An empty uid means that the server answered but has no default, so the query still counts as
  // good. The nullopt further down stands for a query that failed, and only that makes the status
  // Unknown.
  fake->set_default(false, PlatformDevice{"", false});
  probe = probe_mic_authorization();
  EXPECT_TRUE(probe.device_query_ok);
  EXPECT_EQ(probe.status, MicAuthorization::Granted);
  EXPECT_FALSE(probe.device_found);
  fake->set_default(false, std::nullopt);
  EXPECT_EQ(probe_mic_authorization().status, MicAuthorization::Unknown);
}

TEST_F(Flow, DictationStreamsSixteenKilohertzIntoTheTap) {
  auto [tx, rx] = rt::channel<std::vector<float>>(12000);
  TranscriptionTap tap{std::move(tx)};
  auto losses = tap.losses;
  // The tap's own loss counter is passed as the required one, so a single loss in the tap would
  // fail the dictation.
  auto handle = start_recording(std::nullopt, {tap}, default_input_device_order(), on_lost(), watch(losses));
  ASSERT_TRUE(handle);
  // Drops the test's copy of the sender. While it lived the channel could not close, and drain()
  // below would block forever.
  tap = TranscriptionTap{};
  auto stream = fake->wait_for_started_stream(5s);
  ASSERT_TRUE(stream);
  auto audio = tone(48000, 48000);
  for (size_t at = 0; at < audio.size(); at += 480) {
    // One block is 480 samples, 10 ms at 48 kHz. After 20 blocks 9600 samples are in, which make
    // 9600 / 3 = 3200 at 16 kHz, so the wait below lasts until at least 1700 are out. It gives up
    // after 2000 sleeps of 1 ms, so a stuck worker cannot hang the test.
    stream->deliver_f32(std::vector<float>(audio.begin() + at, audio.begin() + at + 480));
    // Keep well inside the ring's half second: let the worker catch up every 0.2 s.
    if ((at / 480) % 20 == 19)
      for (int i = 0; i < 2000 && handle->samples_out() + 1500 < (at + 480) / 3; ++i) std::this_thread::sleep_for(1ms);
  }

  // A second dictation is refused while this one lives.
  auto second = start_recording(std::nullopt, {}, default_input_device_order(), std::nullopt, watch());
  // The refusal is returned by the call itself; `failures` is still empty at the end, so the watch
  // hears nothing of it.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "audio device error: previous capture is still stopping");

  auto result = handle->stop_and_collect(0ns, 5s, 5s);
  ASSERT_TRUE(result) << result.error().to_string();
  auto* finished = std::get_if<LiveFinished>(&*result);
  ASSERT_TRUE(finished);
  // One second of input, 48000 samples at 48 kHz, comes out as 16000 at 16 kHz, with nothing cut
  // off at the end by the zero tail.
  EXPECT_EQ(finished->summary.sample_count, 16000u);
  EXPECT_EQ(finished->summary.sample_rate_hz, 16000u);
  EXPECT_EQ(finished->summary.name, "Desk Mic");
  EXPECT_EQ(finished->summary.facts->transport, InputTransport::Usb);
  // Denoising depends on whether a model is built in, so the expectation follows the build and the
  // test passes either way.
  EXPECT_TRUE(finished->summary.report.denoise.denoise_active == !embedded_gtcrn_model().empty());
  EXPECT_TRUE(finished->summary.report.capture_open.has_value());
  EXPECT_FALSE(finished->summary.is_silent);
  // The tap must have received as many samples as the summary counts. Draining comes after the
  // stop because it ends only when the capture has let go of its sender.
  EXPECT_EQ(drain(rx), 16000u);
  EXPECT_EQ(losses->load(), 0u);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(DICTATION_ACTIVE.load(), 0u);
}

TEST_F(Flow, DeviceLostEndsTheDictationEarlyOnce) {
  auto handle = start_recording(std::nullopt, {}, default_input_device_order(), on_lost(), watch());
  ASSERT_TRUE(handle);
  auto stream = fake->wait_for_started_stream(5s);
  ASSERT_TRUE(stream);
  stream->deliver_f32(tone(4800, 48000));
  // This kind counts as a lost device rather than a failed one: the audio so far is kept and the
  // owner is told through on_lost.
  stream->error({StreamErrorKind::DeviceNotAvailable, "the source went away"});
  // Waits up to a second for the callback, so that the loss is handled before the stop request
  // below; a loss during a tail would not call on_lost.
  for (int i = 0; i < 200 && lost == 0; ++i) std::this_thread::sleep_for(5ms);
  auto result = handle->stop_and_collect(250ms, 5s, 10s);
  ASSERT_TRUE(result);
  // Ending early is a successful result of its own type, carrying the stream error's message.
  auto* early = std::get_if<LiveEndedEarly>(&*result);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->text, "the source went away");
  EXPECT_EQ(lost.load(), 1);
}

TEST_F(Flow, FailedDeviceReportsThroughTheWatch) {
  auto handle = start_recording(std::nullopt, {}, default_input_device_order(), on_lost(), watch());
  ASSERT_TRUE(handle);
  auto stream = fake->wait_for_started_stream(5s);
  ASSERT_TRUE(stream);
  stream->error({StreamErrorKind::DeviceBusy, "busy"});
  // The flag rises before the callback has run, so seeing it does not prove that the text has been
  // stored. `failures` is read only after stop_and_collect has returned.
  for (int i = 0; i < 200 && !failed->load(); ++i) std::this_thread::sleep_for(5ms);
  auto result = handle->stop_and_collect(0ns, 5s, 5s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "audio device error: busy");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "audio device error: busy");
  // A failed device is reported through the watch alone; wait_until_stop drops the lost callback
  // once it has done so.
  EXPECT_EQ(lost.load(), 0);
}

// Each row breaks one step of opening the device. start_recording still returns a handle, and the
// same sentence must reach both the stop result and the watch, once.
TEST_F(Flow, OpenFailuresReachTheWatch) {
  struct Case {
    const char* what;
    std::function<void(FakeAudioBackend&)> setup;
    const char* sentence;
  } cases[] = {
      {"no default input", [](FakeAudioBackend& f) { f.set_default(false, std::nullopt); },
       "no input device: no usable microphone was found"},
      {"24-bit device",
       [](FakeAudioBackend& f) {
         // Registered under the uid that SetUp made the default, so the default microphone is the
         // one with the unsupported format.
         f.add_device("mic", false, "Desk Mic", InputTransport::Usb, {{1, 48000, {}}, SampleFormat::I24});
       },
       "audio device error: unsupported input sample format: I24"},
      {"zero rate",
       [](FakeAudioBackend& f) {
         // A zero rate is caught when the silence detector is built, which is why the sentence
         // names the detector and not the stream.
         f.add_device("mic", false, "Desk Mic", InputTransport::Usb, {{1, 0, {}}, SampleFormat::F32});
       },
       "audio device error: could not build this recording's silence detector at 0 Hz: SustainedSilenceDetector "
       "cannot be built with a zero sample rate"},
      {"no config", [](FakeAudioBackend& f) { f.set_config_error("mic", "gone"); },
       "audio device error: no usable input config: gone"},
      {"start fails", [](FakeAudioBackend& f) { f.start_error = "refused"; },
       "audio device error: failed to start input stream: refused"},
  };
  for (auto& c : cases) {
    // A new backend per row keeps settings such as start_error from leaking into the next. SetUp
    // is called by hand to install it and add the devices again.
    fake = std::make_shared<FakeAudioBackend>();
    SetUp();
    failures.clear();
    // The fault has to be in place before start_recording, since opening begins there.
    c.setup(*fake);
    auto handle = start_recording(std::nullopt, {}, default_input_device_order(), on_lost(), watch());
    ASSERT_TRUE(handle) << c.what;
    auto result = handle->stop_and_collect(0ns, 5s, 5s);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().to_string(), c.sentence) << c.what;
    ASSERT_EQ(failures.size(), 1u) << c.what;
    EXPECT_EQ(failures[0], c.sentence) << c.what;
  }
  // on_lost was passed in every row, but with a watch present an open failure does not call it.
  EXPECT_EQ(lost.load(), 0);
}

TEST_F(Flow, DroppedHandleStopsTheCapture) {
  {
    auto handle = start_recording(std::nullopt, {}, default_input_device_order(), std::nullopt, watch());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(fake->wait_for_started_stream(5s));
  }
  // The counter falls when the last holder of the guard lets go, which may be after the handle's
  // destructor, so the test polls for up to two seconds.
  for (int i = 0; i < 400 && DICTATION_ACTIVE.load() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(DICTATION_ACTIVE.load(), 0u);
}

TEST_F(Flow, LoopbackDownmixesAndFindsDevicesByName) {
  // The filter finds "Dravo Speakers" although it has outer spaces and another case: it is trimmed
  // and compared without regard to case.
  LoopbackSource source(std::string("  SPEAK "), 150ms);
  // capture() blocks for the whole clip, so the audio has to come from a second thread.
  std::thread feeder([&] {
    auto s = fake->wait_for_started_stream(5s);
    if (!s) return;
    std::vector<float> frames(320);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = i % 2 ? -0.5f : 0.5f;  // L and R cancel
    s->deliver_f32(frames);
    s->deliver_f32({0.5f, -0.5f, 0.25f, -0.25f, 0.0f});  // 5 samples: 3 mono frames
  });
  auto clip = source.capture();
  feeder.join();
  ASSERT_TRUE(clip) << clip.error().to_string();
  // The 320 samples are 160 stereo frames, and the 5 that follow make 3, the last from a single
  // sample: 163 in all. The device already runs at 16 kHz, so the count is not changed by
  // resampling.
  EXPECT_EQ(clip->sample_count, 163u);
  EXPECT_TRUE(clip->is_silent);
  // Left and right average to zero, and digital silence is reported as this finite floor, not as
  // minus infinity.
  EXPECT_EQ(clip->peak_dbfs, -120.0);
  ASSERT_TRUE(clip->diagnostics);
  EXPECT_EQ(clip->diagnostics->selection, "ok:substring_match");
  EXPECT_EQ(clip->diagnostics->filter, "SPEAK");
  EXPECT_EQ(clip->diagnostics->chunk_count, 2u);
  // Raw samples are counted before the downmix: 320 + 5 = 325.
  EXPECT_EQ(clip->diagnostics->raw_samples, 325u);
  EXPECT_FALSE(clip->report.denoise.denoise_active);

  // A filter that matches nothing is an error, with no fallback to the default output. Quotes
  // inside the filter are escaped in the message.
  auto none = LoopbackSource(std::string("hdmi \"2\""), 10ms).capture();
  EXPECT_EQ(none.error().to_string(), "audio device error: loopback: no device name contains \"hdmi \\\"2\\\"\"");
  fake->set_default(true, std::nullopt);
  // A filter of spaces counts as no filter, so the source looks for the default output and fails
  // because there is none.
  EXPECT_EQ(LoopbackSource(std::string("   "), 10ms).capture().error().to_string(),
            "audio device error: loopback: this platform reports no default device to record from");
  fake->add_device("hdmi", true, std::nullopt);
  fake->set_config_error("hdmi", "no spec");
  fake->set_default(true, PlatformDevice{"hdmi", true});
  EXPECT_EQ(LoopbackSource(std::nullopt, 10ms).capture().error().to_string(),
            "audio device error: loopback: no usable output config on \"<unnamed>\": no spec");
}

TEST_F(Flow, MicSourceRecordsAFixedClip) {
  // The first entry is not among the devices, so the choice moves on to the system default, the
  // second entry. Ranks start at 0, which gives the rank of 1 expected below.
  MicSource source({DeviceEntry{"pulse:gone", "Old", InputTransport::Usb, 0}, InputDeviceEntry::system_default()},
                   150ms);
  std::thread feeder([&] {
    if (auto s = fake->wait_for_started_stream(5s)) s->deliver_f32(tone(4800, 48000));
  });
  auto clip = source.capture();
  feeder.join();
  ASSERT_TRUE(clip) << clip.error().to_string();
  // 4800 samples at 48 kHz are 100 ms, or 1600 samples at 16 kHz. The clip holds what arrived and
  // is not padded to the full 150 ms.
  EXPECT_EQ(clip->samples.size(), 1600u);
  EXPECT_EQ(clip->facts->rank, 1);
  EXPECT_FALSE(clip->facts->pinned);
  fake->set_default(false, std::nullopt);
  EXPECT_EQ(MicSource(default_input_device_order(), 10ms).capture().error().kind(), CaptureError::Kind::NoInputDevice);
}

TEST(DeviceFacts, RankIsCappedAtNine) {
  // Position 12 in the order is reported as 9. `pinned` and `fell_back` follow from the kind of
  // choice, not from the rank.
  OrderChoice c{ResolvedPinned{"pulse:x"}, 12, InputTransport::Usb};
  auto f = facts_of(c);
  EXPECT_EQ(f.rank, 9);
  EXPECT_TRUE(f.pinned);
  EXPECT_FALSE(f.fell_back);
  EXPECT_TRUE(facts_of({ResolvedFellBack{}, 1, InputTransport::Other}).fell_back);
}

}  // namespace
}  // namespace dravo::capture
