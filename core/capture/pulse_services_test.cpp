// Capture against a real PulseAudio server (scripts/with-services): a null sink whose
// monitor is the system audio and a virtual microphone fed from files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/process_test_support.h"
#include "core/capture/device_state.h"
#include "core/capture/dictation.h"
#include "core/capture/mic_authorization.h"
#include "core/capture/private_sound_server_test_support.h"
#include "core/capture/sources.h"

namespace dravo::capture {
namespace {

using namespace std::chrono_literals;

class Pulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    dir_ = ::testing::TempDir();
  }
  static std::string run(const std::string& cmd) {  // stdout, trailing blanks cut
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  std::string dir_;
};

TEST_F(Pulse, DevicesDefaultsAndPermission) {
  auto inputs = list_devices(false);
  auto mic = std::find_if(inputs.begin(), inputs.end(), [](auto& d) { return d.id == "pulse:dravo_mic"; });
  ASSERT_NE(mic, inputs.end());
  EXPECT_EQ(mic->name, "Dravo-Microphone");
  EXPECT_EQ(mic->input_transport(), InputTransport::Virtual);
  for (const auto& d : inputs) EXPECT_EQ(d.id.find(".monitor"), std::string::npos) << d.id;
  auto outputs = list_devices(true);
  EXPECT_NE(std::find_if(outputs.begin(), outputs.end(), [](auto& d) { return d.id == "pulse:dravo_speakers"; }),
            outputs.end());
  EXPECT_EQ(default_input_device_id(), "pulse:dravo_mic");
  EXPECT_EQ(default_output_device_id(), "pulse:dravo_speakers");
  auto probe = probe_mic_authorization();
  EXPECT_TRUE(probe.device_query_ok);
  EXPECT_EQ(probe.status, MicAuthorization::Granted);
  auto snap = snapshot_input_devices(default_input_device_order());
  EXPECT_EQ(snap.choice.transport, InputTransport::Virtual);
}

TEST_F(Pulse, ToneIntoTheSinkIsCapturedFromItsMonitorAtItsLevel) {
  std::string wav = dir_ + "/tone.wav";
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 7 sine 1000 vol 0.5").c_str()), 0);
  std::thread player([&] { std::system(("paplay --latency-msec=20 -d dravo_speakers " + wav).c_str()); });
  // The capture starts once the player's stream is on the sink, however slow the server.
  for (int i = 0; i < 1000 && std::system("pactl list sink-inputs short | grep -q .") != 0; ++i)
    std::this_thread::sleep_for(10ms);
  auto clip = LoopbackSource(std::nullopt, 3000ms).capture();
  player.join();
  ASSERT_TRUE(clip) << clip.error().to_string();
  EXPECT_EQ(clip->device_name, "Dravo-Speakers");
  EXPECT_EQ(clip->diagnostics->selection, "ok:default");
  // A 0.5 sine: peak -6 dBFS, RMS -9 dBFS (over the part of the clip that carried it).
  EXPECT_NEAR(clip->peak_dbfs, -6.0, 1.5);
  EXPECT_GT(clip->rms_dbfs, -14.0);
  EXPECT_LT(clip->rms_dbfs, -8.0);
  // The null sink starts a new monitor stream late (up to about 1.5 s here), never early.
  EXPECT_GT(clip->sample_count, 8000u);
  EXPECT_LE(clip->sample_count, 48000u + 3200u);
  auto by_name = LoopbackSource(std::string(" dravo-SPEAK "), 200ms).capture();
  ASSERT_TRUE(by_name) << by_name.error().to_string();
  EXPECT_EQ(by_name->diagnostics->selection, "ok:substring_match");
}

TEST_F(Pulse, SpokenSentenceThroughTheDictationCapture) {
  std::string wav = dir_ + "/speech.wav";
  ASSERT_EQ(std::system(("espeak-ng -w " + wav + " 'The quick brown fox jumps over the lazy dog.'").c_str()), 0);
  double seconds = std::stod(run("soxi -D " + wav));
  auto [tx, rx] = rt::channel<std::vector<float>>(12000);
  TranscriptionTap tap{std::move(tx)};
  auto losses = tap.losses;
  CaptureFailureWatch watch(losses, nullptr, [](std::string t) { ADD_FAILURE() << t; });
  auto handle = start_recording(std::nullopt, {tap}, default_input_device_order(), std::nullopt, watch);
  ASSERT_TRUE(handle) << handle.error().to_string();
  tap = TranscriptionTap{};
  auto second = start_recording(std::nullopt, {}, default_input_device_order(), std::nullopt, watch);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "audio device error: previous capture is still stopping");

  // Speak once the capture runs: PipeWire wakes the suspended source chain only after
  // the stream asks for it (about 0.4 s here), PulseAudio at once.
  for (int i = 0; i < 500 && handle->samples_out() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(handle->samples_out(), 0u);
  // The whole sentence queued ahead of the server, as LevelTally's second: a feed that runs
  // dry on a loaded machine loses what comes late (1.94 s of 2.65 s arrived once).
  std::thread feeder([&] { std::system(("paplay --latency-msec=1000 -d dravo_mic_feed " + wav).c_str()); });
  std::thread reader([&, rx = std::move(rx)]() mutable {
    size_t total = 0;
    while (auto b = rx.recv_blocking()) total += b->size();
    EXPECT_GT(total, static_cast<size_t>(seconds * 16000 * 0.9));
  });
  auto t0 = Clock::now();
  feeder.join();
  auto recorded_for = std::chrono::duration<double>(Clock::now() - t0).count();
  auto result = handle->stop_and_collect(250ms, 5s, 10s);
  reader.join();
  ASSERT_TRUE(result) << result.error().to_string();
  auto* f = std::get_if<LiveFinished>(&*result);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->summary.sample_rate_hz, 16000u);
  EXPECT_EQ(f->summary.name, "Dravo-Microphone");
  EXPECT_FALSE(f->summary.is_silent);
  double got = static_cast<double>(f->summary.sample_count) / 16000.0;
  EXPECT_GT(got, seconds * 0.95);
  EXPECT_LT(got, recorded_for + 1.0);
  EXPECT_EQ(f->summary.report.ring_overruns, 0u);
  EXPECT_EQ(losses->load(), 0u);
}

// A record stream of the virtual microphone whose consumer counts the samples above half
// scale (`loud`), the offers it refuses (`refuse`, asked with the offer's count of them)
// and the losses the stream reports; a second of that level to play into it.
struct LevelTally {
  std::mutex mu;
  size_t buffers = 0, loud = 0, refused = 0, lost = 0;
  std::function<bool(size_t level)> refuse;  // called under `mu`

  template <typename F>
  auto locked(F read) {
    std::lock_guard lock(mu);
    return read();
  }
  Result<std::unique_ptr<InputStream>, std::string> open() {
    return audio_backend()->build_input_stream(
        PlatformDevice{"dravo_mic", false}, StreamConfig{1, 16000, std::nullopt}, SampleFormat::I16,
        DataCallback{[this](const void* data, size_t bytes, std::chrono::nanoseconds) {
                       std::lock_guard lock(mu);
                       const auto* v = static_cast<const int16_t*>(data);
                       const size_t n = bytes / 2;
                       const size_t level =
                           static_cast<size_t>(std::count_if(v, v + n, [](int16_t x) { return x > 8192; }));
                       if (refuse(level)) return ++refused, false;
                       ++buffers;
                       loud += level;
                       return true;
                     },
                     [this](size_t) {
                       std::lock_guard lock(mu);
                       ++lost;
                     }},
        [](const StreamError& e) { ADD_FAILURE() << e.message.value_or("stream error"); });
  }
  // All of it queued ahead of the server: a feed with 20 ms queued ran dry on a loaded
  // machine, and the server dropped what came late (8,319 of the 16,000 samples arrived).
  static bool play_a_second(const std::string& dir) {
    const std::string wav = dir + "/level.wav";
    return std::system(("sox -n -r 48000 -c 1 -b 16 " + wav + " synth 1 sine 0 dcshift 0.5").c_str()) == 0 &&
           std::system(("paplay --latency-msec=1000 -d dravo_mic_feed " + wav).c_str()) == 0;
  }
};

// A consumer that falls behind loses nothing: the fragments it does not take stay with
// the server and come first once it takes again (the ring of a worker that ran late, or
// the backlog a late start delivers at once). A second of constant level is played while
// the consumer refuses its first 40 offers of it; every sample of it arrives.
TEST_F(Pulse, FragmentsNotTakenStayWithTheServerAndArriveLater) {
  LevelTally t;
  t.refuse = [&t](size_t level) { return (level > 0 || t.refused > 0) && t.refused < 40; };
  auto stream = t.open();
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(test_support::wait_until(10s, [&] { return t.locked([&] { return t.buffers > 0; }); }));
  ASSERT_TRUE(LevelTally::play_a_second(dir_));
  // 16,000 samples at the stream's rate, less what the resampler smooths at the edges.
  EXPECT_TRUE(test_support::wait_until(10s, [&] { return t.locked([&] { return t.loud >= 15900; }); }))
      << t.locked([&] { return t.loud; }) << " loud samples";
  std::lock_guard lock(t.mu);
  EXPECT_EQ(t.refused, 40u);
  EXPECT_LE(t.loud, 16100u);
  EXPECT_EQ(t.lost, 0u);
}

// Fragments still waiting when the capture stops were recorded before the stop: the
// stream's close offers them again while the consumer drains, and none is lost. The
// consumer refuses a played second of constant level until the stream is paused (no
// fragment comes after that to bring the next offer), then takes again as it closes.
TEST_F(Pulse, FragmentsStillWaitingAtTheStopArriveAsTheStreamCloses) {
  LevelTally t;
  bool taking = true;
  t.refuse = [&taking](size_t level) { return level > 0 && !taking; };
  auto stream = t.open();
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(test_support::wait_until(10s, [&] { return t.locked([&] { return t.buffers > 0; }); }));
  t.locked([&] { return taking = false; });
  ASSERT_TRUE(LevelTally::play_a_second(dir_));
  ASSERT_TRUE(test_support::wait_until(10s, [&] { return t.locked([&] { return t.refused > 0; }); }));
  ASSERT_TRUE((*stream)->pause());
  t.locked([&] { return taking = true; });
  stream->reset();
  std::lock_guard lock(t.mu);
  EXPECT_EQ(t.lost, 0u);
  // What the server held at the pause arrived; the second is at most whole.
  EXPECT_GT(t.loud, 0u);
  EXPECT_LE(t.loud, 16100u);
}

TEST_F(Pulse, UnloadingTheDeviceEndsTheCaptureEarlyOnce) {
  std::string sink =
      run("pactl load-module module-null-sink sink_name=dravo_tmp sink_properties=device.description=Tmp");
  std::string src =
      run("pactl load-module module-remap-source master=dravo_tmp.monitor source_name=dravo_tmp_mic "
          "source_properties=device.description=Tmp-Mic");
  ASSERT_FALSE(src.empty());
  // The server may list a freshly loaded source a moment after load-module returns.
  for (int i = 0; i < 200 && run("pactl list short sources | grep dravo_tmp_mic").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);  // and links it to its master a little later still
  DeviceOrder order{DeviceEntry{"pulse:dravo_tmp_mic", "Tmp-Mic", InputTransport::Virtual, 0},
                    InputDeviceEntry::system_default()};
  std::atomic<int> lost{0};
  CaptureFailureWatch watch(nullptr, nullptr, [](std::string t) { ADD_FAILURE() << t; });
  auto handle = start_recording(std::nullopt, {}, order, DeviceLostCallback([&] { ++lost; }), watch);
  ASSERT_TRUE(handle);
  // The stream opens on the capture's own thread: remove the device only once it
  // delivers (the null sink's monitor runs silence through it), or the removal would
  // come before the stream and test a missing device instead.
  for (int i = 0; i < 1000 && handle->samples_out() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(handle->samples_out(), 0u) << "the capture never delivered";
  std::system(("pactl unload-module " + src).c_str());
  for (int i = 0; i < 300 && lost == 0; ++i) std::this_thread::sleep_for(10ms);
  auto result = handle->stop_and_collect(250ms, 5s, 10s);
  std::system(("pactl unload-module " + sink).c_str());
  ASSERT_TRUE(result) << result.error().to_string();
  auto* early = std::get_if<LiveEndedEarly>(&*result);
  ASSERT_TRUE(early);
  EXPECT_EQ(lost.load(), 1);
}

// A sound server of the test's own holding nothing but a null sink: the sink's monitor is
// its only source, and the server names that monitor its default source.
class SpeakersOnly : public Pulse {
 protected:
  void SetUp() override {
    Pulse::SetUp();
    if (IsSkipped()) return;
    root_ = std::filesystem::path(dir_) / ("dravo-speakers-only-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    sound_ = std::make_unique<testing::PrivateSoundServer>(
        root_, std::vector<std::string>{
                   "module-null-sink sink_name=only_speakers sink_properties=device.description=Only-Speakers"});
    ASSERT_TRUE(sound_->up()) << "the private sound server did not start";
    server_ = sound_->server();
    if (const char* old = std::getenv("PULSE_SERVER")) old_server_ = old;
    ::setenv("PULSE_SERVER", server_.c_str(), 1);
    set_audio_backend(make_pulse_backend());
  }
  void TearDown() override {
    set_audio_backend(nullptr);
    if (old_server_) ::setenv("PULSE_SERVER", old_server_->c_str(), 1);
    sound_.reset();
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }
  std::string pactl(const std::string& args) { return sound_->pactl(args); }

  // A dictation capture of `order` on this server: the failure it reports and whether
  // the server had a record stream open while it failed.
  struct Attempt {
    std::string failure;
    std::string result;
    std::string streams;
  };
  Attempt dictate(const DeviceOrder& order) {
    std::mutex mu;
    std::condition_variable cv;
    Attempt a;
    CaptureFailureWatch watch(nullptr, nullptr, [&](std::string text) {
      std::lock_guard lock(mu);
      a.failure = std::move(text);
      cv.notify_all();
    });
    auto handle = start_recording(std::nullopt, {}, order, std::nullopt, watch);
    if (!handle) {
      a.result = handle.error().to_string();
      return a;
    }
    {
      std::unique_lock lock(mu);
      cv.wait_for(lock, 10s, [&] { return !a.failure.empty(); });
    }
    a.streams = pactl("list short source-outputs");
    auto result = handle->stop_and_collect(250ms, 5s, 10s);
    a.result = result ? "recorded" : result.error().to_string();
    return a;
  }

  std::filesystem::path root_;
  std::unique_ptr<testing::PrivateSoundServer> sound_;
  std::string server_;
  std::optional<std::string> old_server_;
};

TEST_F(SpeakersOnly, AMonitorIsNeverADictationInput) {
  ASSERT_EQ(pactl("get-default-source"), "only_speakers.monitor");
  EXPECT_TRUE(list_devices(false).empty());
  const std::string no_mic = "no input device: no usable microphone was found";
  const DeviceOrder pinned{
      DeviceEntry{"pulse:only_speakers.monitor", "Monitor of Only-Speakers", InputTransport::Virtual, 0},
      InputDeviceEntry::system_default()};
  for (const DeviceOrder& order : {default_input_device_order(), pinned}) {
    SCOPED_TRACE(order.front().key());
    Attempt a = dictate(order);
    EXPECT_EQ(a.failure, no_mic);
    EXPECT_EQ(a.result, no_mic);
    EXPECT_EQ(a.streams, "");
  }
  // The monitor is refused even when named outright as an input.
  auto stream = audio_backend()->build_input_stream(
      PlatformDevice{"only_speakers.monitor", false}, StreamConfig{1, 16000, std::nullopt}, SampleFormat::F32,
      DataCallback{[](const void*, size_t, std::chrono::nanoseconds) { return true; }, [](size_t) {}},
      [](const StreamError&) {});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), "\"only_speakers.monitor\" records an output, not a microphone");

  // A microphone arriving while the monitor stays the server's default is the one used.
  ASSERT_FALSE(pactl("load-module module-null-sink sink_name=feed sink_properties=device.description=Feed").empty());
  ASSERT_FALSE(pactl("load-module module-remap-source master=feed.monitor source_name=only_mic "
                     "source_properties=device.description=Only-Mic")
                   .empty());
  for (int i = 0; i < 200 && pactl("list short sources").find("only_mic") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  pactl("set-default-source only_speakers.monitor");
  ASSERT_EQ(pactl("get-default-source"), "only_speakers.monitor");
  EXPECT_EQ(default_input_device_id(), "pulse:only_mic");
  const std::string wav = (root_ / "tone.wav").string();
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 " + wav + " synth 2 sine 440 vol 0.3").c_str()), 0);
  CaptureFailureWatch watch(nullptr, nullptr, [](std::string t) { ADD_FAILURE() << t; });
  auto handle = start_recording(std::nullopt, {}, default_input_device_order(), std::nullopt, watch);
  ASSERT_TRUE(handle);
  std::system(("paplay -s " + server_ + " --latency-msec=20 -d feed " + wav).c_str());
  auto result = handle->stop_and_collect(250ms, 5s, 10s);
  ASSERT_TRUE(result) << result.error().to_string();
  auto* finished = std::get_if<LiveFinished>(&*result);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->summary.name, "Only-Mic");
  EXPECT_FALSE(finished->summary.is_silent);
}

}  // namespace
}  // namespace dravo::capture
