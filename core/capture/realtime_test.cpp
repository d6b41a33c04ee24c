#include "core/capture/realtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/base/log_capture.h"
#include "core/capture/fake_audio_backend.h"

namespace dravo::capture {
namespace {

TEST(CaptureRing, Sizing) {
  struct Case {
    uint32_t rate;
    uint16_t ch;
    size_t samples, descriptors;
  } cases[] = {
      {48000, 2, 48000, 3000},    {44100, 1, 22050, 2756}, {16000, 1, 8000, 1000}, {8000, 1, 4096, 512},
      {192000, 8, 768000, 12000}, {48000, 0, 24000, 3000}, {1000, 1, 4096, 512},   {768000, 1, 384000, 16384},
  };
  for (const auto& c : cases) {
    auto s = ring_sizes(c.rate, c.ch);
    EXPECT_EQ(s.samples, c.samples) << c.rate << "x" << c.ch;
    EXPECT_EQ(s.descriptors, c.descriptors) << c.rate << "x" << c.ch;
  }
}

TEST(CaptureRing, SampleConversions) {
  struct Case {
    SampleFormat format;
    uint16_t raw;
    float want;
  } cases[] = {
      {SampleFormat::I16, 0x8000, -1.0f}, {SampleFormat::I16, 0x7fff, 32767.0f / 32768.0f},
      {SampleFormat::I16, 0, 0.0f},       {SampleFormat::U16, 0, -1.0f},
      {SampleFormat::U16, 32768, 0.0f},   {SampleFormat::U16, 65535, 32767.0f / 32768.0f},
  };
  for (const auto& c : cases) {
    float out = 99;
    convert_samples(c.format, &c.raw, std::span<float>(&out, 1), 0);
    EXPECT_EQ(out, c.want) << sample_format_name(c.format) << " " << c.raw;
  }
  float f = -0.25f, out = 0;
  convert_samples(SampleFormat::F32, &f, std::span<float>(&out, 1), 0);
  EXPECT_EQ(out, -0.25f);
}

struct RingFixture : ::testing::Test {
  std::shared_ptr<std::atomic<uint64_t>> overruns = std::make_shared<std::atomic<uint64_t>>(0);
  std::pair<RingProducer, RingConsumer> ring = capture_ring(8000, 1, overruns);  // 4096 samples, 512 descriptors
  std::shared_ptr<WakeToken> wake = std::make_shared<WakeToken>();
  CallbackState state{ring.first, wake, SampleFormat::F32, 0};

  void push(size_t n, float v = 0.5f) {
    std::vector<float> buf(n, v);
    on_device_buffer(state, buf.data(), n * 4);
  }
};

TEST_F(RingFixture, DropsWholeBuffersAndShowsTheGap) {
  push(1000);
  push(1000);
  push(1000);
  push(1000);  // 4000 of 4096
  push(200);   // does not fit: dropped whole
  push(90);    // fits (4090)
  EXPECT_EQ(overruns->load(), 1u);
  push(50);  // ring full again
  EXPECT_EQ(overruns->load(), 2u);

  std::vector<float> out;
  uint64_t expected = 0;
  uint64_t gap = 0;
  while (auto d = ring.second.pop_chunk(out)) {
    EXPECT_EQ(out.size(), d->len);
    if (d->start > expected) gap += d->start - expected;
    expected = d->start + d->len;
  }
  EXPECT_EQ(gap, 200u);
  push(10);
  auto d = ring.second.pop_chunk(out);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->start, expected + 50);  // the second drop
}

// A sound server keeps what is not taken and offers it again: a buffer that does not
// fit is refused (no loss, no gap) until the worker has drained; one larger than the
// whole ring could never fit and is dropped as from any source; a loss the source
// reports itself is counted, and the audio after it keeps its place.
TEST_F(RingFixture, ASourceThatKeepsItsBuffersIsRefusedInsteadOfDropped) {
  state.source_keeps = true;
  auto offer = [&](size_t n) {
    std::vector<float> buf(n, 0.25f);
    return on_device_buffer(state, buf.data(), n * 4);
  };
  EXPECT_TRUE(offer(4000));
  ring.first.signals().wake_requested = true;
  EXPECT_FALSE(offer(200));  // 96 free
  EXPECT_FALSE(ring.first.signals().wake_requested.load()) << "the worker is woken to drain";
  EXPECT_EQ(overruns->load(), 0u);
  EXPECT_EQ(state.delivered, 4000u);
  std::vector<float> out;
  ASSERT_TRUE(ring.second.pop_chunk(out));
  EXPECT_TRUE(offer(200));
  auto d = ring.second.pop_chunk(out);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->start, 4000u);  // no gap
  EXPECT_EQ(out, std::vector<float>(200, 0.25f));
  EXPECT_TRUE(offer(5000));  // more than the ring holds
  EXPECT_EQ(overruns->load(), 1u);
  ring.first.signals().wake_requested = true;
  on_source_lost(state, 300 * 4);
  EXPECT_EQ(overruns->load(), 2u);
  EXPECT_FALSE(ring.first.signals().wake_requested.load());
  EXPECT_EQ(state.delivered, 4000u + 200 + 5000 + 300);
  EXPECT_TRUE(offer(10));
  d = ring.second.pop_chunk(out);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->start, 4000u + 200 + 5000 + 300);  // after the lost audio, not in its place
}

// Less than one whole sample, an empty buffer with no data pointer among them (what an
// empty std::vector<float> hands over), changes nothing: no count, no wake.
TEST_F(RingFixture, EmptyBuffersChangeNothing) {
  ring.first.signals().wake_requested = true;
  uint8_t byte = 0;
  std::vector<float> empty;
  EXPECT_TRUE(on_device_buffer(state, &byte, 3));  // less than one f32 sample
  EXPECT_TRUE(on_device_buffer(state, empty.data(), empty.size() * 4));
  EXPECT_TRUE(on_device_buffer(state, nullptr, 0));
  EXPECT_EQ(state.delivered, 0u);
  EXPECT_EQ(overruns->load(), 0u);
  EXPECT_FALSE(ring.second.has_chunk());
  EXPECT_TRUE(ring.first.signals().wake_requested.load());
}

// A buffer's recorded instant is its capture instant less the age its source gives.
TEST_F(RingFixture, ABufferKeepsTheInstantItsSourceSaysItWasRecorded) {
  std::vector<float> buf(100, 0.5f);
  auto before = std::chrono::steady_clock::now();
  on_device_buffer(state, buf.data(), buf.size() * 4, std::chrono::milliseconds(700));
  on_device_buffer(state, buf.data(), buf.size() * 4);
  std::vector<float> out;
  auto held = ring.second.pop_chunk(out);
  auto live = ring.second.pop_chunk(out);
  ASSERT_TRUE(held && live);
  EXPECT_GE(held->captured_at, before);
  EXPECT_EQ(held->captured_at - held->recorded_at, std::chrono::milliseconds(700));
  EXPECT_EQ(live->recorded_at, live->captured_at);
}

TEST_F(RingFixture, WakeRequestClearedEvenWhenDropped) {
  push(4096);
  ring.first.signals().wake_requested = true;
  push(10);  // dropped
  EXPECT_EQ(overruns->load(), 1u);
  EXPECT_FALSE(ring.first.signals().wake_requested.load());
  auto t0 = std::chrono::steady_clock::now();
  wake->park_for(std::chrono::seconds(5));  // the token was set: returns at once
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
}

TEST_F(RingFixture, DescriptorAheadOfSamplesIsNotConsumed) {
  log::ScopedCapture logs;
  auto& r = ring.first.ring();
  r.descriptors.push(ChunkDescriptor{{}, 0, 10, {}});  // samples never committed
  std::vector<float> out{1, 2};
  EXPECT_FALSE(ring.second.pop_chunk(out));
  EXPECT_TRUE(ring.second.has_chunk());
  EXPECT_TRUE(logs->contains_message("capture ring desync: a published chunk length outran its samples"));
}

TEST(BuildInputStream, RefusesUnsupportedFormatsAndReportsBuildFailures) {
  FakeAudioBackend fake;
  auto overruns = std::make_shared<std::atomic<uint64_t>>(0);
  auto ring = capture_ring(48000, 1, overruns);
  auto monitor = std::make_shared<SharedMonitor>();
  auto r = build_input_stream(fake, {"m", false}, {1, 48000, {}}, SampleFormat::I24, monitor,
                              CallbackState{ring.first, nullptr});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "audio device error: unsupported input sample format: I24");
  EXPECT_EQ(fake.streams_built(), 0u);

  fake.build_error = "no such source";
  r = build_input_stream(fake, {"m", false}, {1, 48000, {}}, SampleFormat::I16, monitor,
                         CallbackState{ring.first, nullptr});
  EXPECT_EQ(r.error().to_string(), "audio device error: failed to build input stream: no such source");

  fake.build_error.reset();
  r = build_input_stream(fake, {"m", false}, {1, 48000, {}}, SampleFormat::I16, monitor,
                         CallbackState{ring.first, nullptr});
  ASSERT_TRUE(r);
  ASSERT_TRUE((*r)->start());
  int16_t samples[3] = {-32768, 0, 16384};
  fake.latest_stream()->deliver(samples, sizeof samples);
  std::vector<float> out;
  ASSERT_TRUE(ring.second.pop_chunk(out));
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.0f, 0.5f}));
  fake.latest_stream()->error({StreamErrorKind::DeviceNotAvailable, std::nullopt});
  EXPECT_EQ(monitor->monitor.state(), DeviceMonitor::State::Lost);
}

}  // namespace
}  // namespace dravo::capture
