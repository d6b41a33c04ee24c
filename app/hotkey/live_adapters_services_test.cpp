// The whole dictation engine on the real pieces (scripts/with-services): the hotkey
// driver records the PulseAudio virtual microphone through the real capture while
// espeak-ng speech plays into it, and the real segmentation consumer decodes it with
// the Silero detector and the generated token-and-duration stand-in, which turns any
// clip with a run of loud frames into "the quick brown foxes".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/hotkey/live_capture.h"
#include "app/hotkey/live_recognizer.h"
#include "app/testing/app_process_test_support.h"
#include "asr/parakeet.h"
#include "asr/tdt_fixture_loader.h"
#include "asr/silero_vad.h"
#include "core/hotkey/driver.h"
#include "core/hotkey/driver_fakes.h"
#include "core/hotkey/test_fakes.h"
#include "core/pipeline_runner/speech_test_util.h"

namespace dravo::app::hotkey {
namespace {

namespace fs = std::filesystem;
namespace dh = ::dravo::hotkey;
using namespace std::chrono_literals;

constexpr const char* kSegModel = "parakeet-tdt-0.6b-v3-int8-prs";

std::shared_ptr<app::engines::RealAsrLifecycle> fixture_lifecycle() {
  auto real = std::make_shared<asr::AsrLifecycle>(
      asr::testing::tdt_folder_loader(fs::path(DRAVO_ASR_FIXTURES) / "parakeet" / "model"), std::nullopt);
  return std::make_shared<app::engines::RealAsrLifecycle>(real);
}

// Waits on the inbox in rounds, so a loaded machine gets a generous total.
template <typename Inbox>
bool wait_long(Inbox& inbox, size_t n) {
  for (int round = 0; round < 12; ++round)
    if (inbox.wait_for(n)) return true;
  return false;
}

TEST(LiveAdaptersServices, AHeldKeyRecordsTheMicrophoneAndRecognisesTheSpeech) {
  const char* mic_feed = std::getenv("DRAVO_TEST_MIC_FEED");
  if (!std::getenv("DRAVO_TEST_SERVICES") || !mic_feed) GTEST_SKIP() << "needs scripts/with-services";
  if (asr::embedded_silero_model().empty()) GTEST_SKIP() << "built without the Silero model";

  const fs::path dir = fs::path(::testing::TempDir()) / ("dravo-live-adapters-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto speech = pipeline_runner::test_speech::speak("Please send the report before Friday evening", dir, 0);
  ASSERT_FALSE(speech.empty()) << "espeak-ng or sox failed";
  const fs::path wav = dir / "phrase0.wav";  // what speak() synthesised

  auto [tx, rx] = rt::unbounded_channel<dh::HotkeyEvent>();
  auto coordinator = std::make_shared<dh::SharedCoordinator>(false);
  auto sink = std::make_shared<dh::testing::FakeSink>();
  auto ui = std::make_shared<dh::testing::FakeUi>();
  auto host = std::make_shared<dh::testing::FakeHost>();
  host->settings = dh::DictationSettings{false, std::string(kSegModel), {config::InputDeviceEntry::system_default()}};

  dh::DriverContext ctx;
  ctx.coordinator = coordinator;
  ctx.sender = tx;
  ctx.prewarmer = std::make_shared<dh::testing::FakePrewarmer>();
  ctx.sink = sink;
  ctx.recognizer = std::make_shared<RealLiveRecognizer>(fixture_lifecycle());
  ctx.capture = std::make_shared<RealDictationCapture>();
  ctx.remove_all_data = std::make_shared<std::atomic<bool>>(false);
  ctx.probe = std::make_shared<dh::HoldUiProbe>();
  ctx.background = dravo::OrphanGauge::create();
  ctx.keep_recording = std::make_shared<std::atomic<uint64_t>>(0);
  ctx.notifier = std::make_shared<dh::testing::FakeNotifier>();
  ctx.cancel_shortcut = std::make_shared<dh::testing::FakeCancelShortcut>();
  ctx.host = host;
  ctx.overlay = dh::OverlayContext{ui, std::make_shared<std::atomic<uint64_t>>(0), [](std::chrono::nanoseconds) {}};
  ctx.notice_sleep = [](std::chrono::nanoseconds) {};
  dh::HotkeyDriver driver(std::move(ctx));  // the test plays the driver thread

  const auto pressed = dh::Clock::now();
  driver.handle({std::nullopt, pressed, dh::HotkeyRole::Dictate, dh::HotkeyEdge::Pressed});
  ASSERT_EQ(coordinator->state(), dh::CoordinatorState::Recording);
  ASSERT_TRUE(driver.holds_capture());
  // The first level tick means the microphone delivers: the speech is not cut.
  bool ticking = false;
  for (int round = 0; round < 12 && !ticking; ++round) ticking = ui->wait_for("capture-level-tick", 1);
  ASSERT_TRUE(ticking);

  ASSERT_EQ(app::testing::play_into_microphone(wav), 0);
  driver.handle({std::nullopt, dh::Clock::now(), dh::HotkeyRole::Dictate, dh::HotkeyEdge::Released});
  const double held_s = std::chrono::duration<double>(dh::Clock::now() - pressed).count();
  fs::remove_all(dir);

  ASSERT_TRUE(wait_long(sink->records, 1));
  dh::CaptureRecord& record = sink->records.items()[0];
  EXPECT_FALSE(record.failure.failure()) << record.failure.failure()->second;
  EXPECT_EQ(record.model_id, kSegModel);
  EXPECT_EQ(record.engine_choice, 1);
  EXPECT_EQ(record.input_device_name, "Dravo-Microphone");
  auto* recorded = std::get_if<dh::CaptureRecorded>(&record.outcome.v);
  ASSERT_TRUE(recorded);
  // All of the speech, and no more than the time the key was held plus the stop's tail.
  EXPECT_GE(recorded->recording.sample_count, speech.size() * 95 / 100);
  EXPECT_LE(recorded->recording.sample_count, static_cast<uint64_t>((held_s + 0.25 + 1.0) * 16000));
  EXPECT_GT(recorded->recording.peak_dbfs, -40.0);

  ASSERT_TRUE(record.fast_path);
  auto* segmentation = std::get_if<dh::FastPathSegmentation>(&*record.fast_path);
  ASSERT_TRUE(segmentation);
  auto joined = segmentation->thread.join_for(120s);
  ASSERT_TRUE(joined) << "the segmentation consumer did not end";
  ASSERT_TRUE(*joined) << joined->error().to_string();
  ASSERT_TRUE(**joined) << (*joined)->error().to_string();
  EXPECT_EQ((**joined)->text, "the quick brown foxes");
  EXPECT_EQ(segmentation->dropped->load(), 0u);
}

}  // namespace
}  // namespace dravo::app::hotkey
