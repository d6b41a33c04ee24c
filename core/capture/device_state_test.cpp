/*
 * Checks the monitor's transitions, the mapping from error kinds to events, and device listing
 * against a fake backend. The monitor tests push errors through on_stream_error or
 * classify_stream_error and need no backend, while the listing tests install a FakeAudioBackend as
 * the global one for the length of each test.
 */
#include "core/capture/device_state.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/capture/fake_audio_backend.h"

namespace dravo::capture {
namespace {

using State = DeviceMonitor::State;

// One monitor lives through all the steps, so their order is part of the test: Live, then Failed,
// then Lost.
TEST(DeviceMonitor, TransitionTable) {
  SharedMonitor m;
  auto err = [&](StreamErrorKind k, std::optional<std::string> msg = std::nullopt) {
    on_stream_error(m, {k, std::move(msg)});
    return std::pair{m.monitor.state(), m.monitor.text()};
  };
  EXPECT_EQ(err(StreamErrorKind::Rerouted).first, State::Live);
  // Without a message the text falls back to the standard text of the kind.
  EXPECT_EQ(err(StreamErrorKind::Xrun),
            std::pair(State::Failed, std::string(stream_error_text(StreamErrorKind::Xrun))));
  // A reroute does not bring a failed monitor back to Live.
  EXPECT_EQ(err(StreamErrorKind::Rerouted).first, State::Failed);
  EXPECT_EQ(err(StreamErrorKind::DeviceBusy, "busy now"), std::pair(State::Failed, std::string("busy now")));
  EXPECT_EQ(err(StreamErrorKind::DeviceNotAvailable, "gone"), std::pair(State::Lost, std::string("gone")));
  // The state would be Lost either way; the unchanged text "gone" shows that the second loss was
  // ignored.
  EXPECT_EQ(err(StreamErrorKind::HostUnavailable, "host"), std::pair(State::Lost, std::string("gone")));
  EXPECT_EQ(err(StreamErrorKind::Unknown, "x"), std::pair(State::Lost, std::string("gone")));
}

TEST(DeviceMonitor, ClassifiesKinds) {
  struct Case {
    StreamErrorKind kind;
    DeviceEventKind event;
  } cases[] = {
      {StreamErrorKind::Rerouted, DeviceEventKind::Rerouted},
      {StreamErrorKind::DeviceNotAvailable, DeviceEventKind::DeviceGone},
      {StreamErrorKind::InvalidConfig, DeviceEventKind::DeviceGone},
      {StreamErrorKind::HostUnavailable, DeviceEventKind::HostGone},
      {StreamErrorKind::PermissionDenied, DeviceEventKind::StreamFailed},
      {StreamErrorKind::BackendSpecific, DeviceEventKind::StreamFailed},
      {StreamErrorKind::RealtimeDenied, DeviceEventKind::NotPromoted},
  };
  // No message is given, so the prefix test cannot match and the kind alone decides.
  for (const auto& c : cases) EXPECT_EQ(classify_stream_error({c.kind, std::nullopt}).kind, c.event);
}

TEST(DeviceMonitor, NotPromotedMessageLeavesStateAndWarns) {
  log::ScopedCapture logs;
  SharedMonitor m;
  on_stream_error(m, {StreamErrorKind::BackendSpecific, "Failed to promote audio thread to real-time priority: EPERM"});
  EXPECT_EQ(m.monitor.state(), State::Live);
  auto events = logs->events();
  // Exactly one entry is expected: the warning comes from classification, and applying the event
  // to the monitor logs nothing.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "the audio stream's own thread was not promoted; capture continues at normal priority");
  EXPECT_EQ(events[0].field("message"), "\"Failed to promote audio thread to real-time priority: EPERM\"");
  // A shorter message with the same start is an ordinary failure.
  on_stream_error(m, {StreamErrorKind::BackendSpecific, "Failed to promote"});
  EXPECT_EQ(m.monitor.state(), State::Failed);
}

// The backend is global to the process, so TearDown takes the fake out again to keep its devices
// from reaching other tests.
class FakeBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_shared<FakeAudioBackend>();
    set_audio_backend(fake);
  }
  void TearDown() override { set_audio_backend(nullptr); }
  std::shared_ptr<FakeAudioBackend> fake;
};

TEST_F(FakeBackendTest, EnumerationAndDefaults) {
  fake->add_device("mic_usb", false, "USB Mic", InputTransport::Usb);
  fake->add_device("speakers", true, "Speakers", InputTransport::BuiltIn);
  fake->add_device("mic_unnamed", false, std::nullopt, InputTransport::Virtual);
  fake->set_default(false, PlatformDevice{"mic_usb", false});

  auto inputs = list_devices(false);
  // The speakers are filtered out by direction, while the microphone without a name stays, because
  // only an empty uid excludes a device.
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].id, "pulse:mic_usb");
  EXPECT_EQ(inputs[1].name, std::nullopt);
  auto outputs = list_devices(true);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].id, "pulse:speakers");

  EXPECT_EQ(default_input_device_id(), "pulse:mic_usb");
  // Only an input default was set, so the output side has none even though an output device
  // exists.
  EXPECT_EQ(default_output_device_id(), std::nullopt);
  EXPECT_EQ(RealDeviceEnumerator(false).default_device_transport(), InputTransport::Usb);
  EXPECT_EQ(RealDeviceEnumerator(true).default_device_transport(), InputTransport::Other);
  // A default with an empty uid counts as no default for the transport.
  fake->set_default(false, PlatformDevice{"", false});
  EXPECT_EQ(RealDeviceEnumerator(false).default_device_transport(), InputTransport::Other);

  // The entry has the id of the second microphone but the text "x", which no device carries, so
  // the pinned result comes from the id.
  auto snap = snapshot_input_devices({DeviceEntry{"pulse:mic_unnamed", "x", InputTransport::Virtual, 0}});
  EXPECT_EQ(snap.devices.size(), 2u);
  EXPECT_EQ(snap.choice.device, DeviceResolution(ResolvedPinned{"pulse:mic_unnamed"}));
}

TEST_F(FakeBackendTest, EnumeratorCachesFirstListing) {
  fake->add_device("a", false, "A");
  RealDeviceEnumerator en(false);
  EXPECT_EQ(en.enumerate().size(), 1u);
  fake->add_device("b", false, "B");
  // Still 1 after "b" was added, because this enumerator answers from its first listing; the new
  // one below sees both devices.
  EXPECT_EQ(en.enumerate().size(), 1u);
  EXPECT_EQ(RealDeviceEnumerator(false).enumerate().size(), 2u);
}

}  // namespace
}  // namespace dravo::capture
