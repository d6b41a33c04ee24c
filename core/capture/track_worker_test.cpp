#include "core/capture/track_worker.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"

namespace dravo::capture {
namespace {

using namespace std::chrono_literals;

// A worker over a ring the test fills by hand (descriptor start and capture instant
// chosen freely), a chain without the model, and a consumer channel it drains.
struct Rig {
  std::shared_ptr<std::atomic<uint64_t>> overruns = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<worker::CaptureOpen> open = std::make_shared<worker::CaptureOpen>();
  std::optional<RingProducer> producer;
  std::optional<Receiver<StampedChunk>> rx;
  std::unique_ptr<TrackWorker> w;
  std::vector<StampedChunk> got;

  Rig(uint32_t rate, uint16_t channels, uint64_t origin = 0) {
    auto [p, c] = capture_ring(rate, channels, overruns);
    producer.emplace(std::move(p));
    auto [tx, r] = make_channel<StampedChunk>(4096);
    rx.emplace(std::move(r));
    auto chain = StreamingDenoiser::make(rate, true);
    EXPECT_TRUE(chain) << chain.error();
    TrackedDenoiser tracked{std::move(*chain)};
    if (origin) {
      EXPECT_TRUE(tracked.reset_at(origin));
    }
    w = std::make_unique<TrackWorker>(std::move(tx), std::nullopt, std::move(tracked), channels, std::move(c), open,
                                      rate, origin);
  }
  // One device buffer at ring position `start`, captured `at_ms` after the start; its
  // source says it recorded it `held_ms` before that.
  void push(uint64_t start, size_t len, uint64_t at_ms, float value = 0.1f, uint64_t held_ms = 0) {
    auto& ring = producer->ring();
    auto [a, b] = ring.samples.write_chunk(len);
    std::fill(a.begin(), a.end(), value);
    std::fill(b.begin(), b.end(), value);
    ring.samples.commit_write(len);
    auto captured = open->started + std::chrono::milliseconds(at_ms);
    ring.descriptors.push(
        ChunkDescriptor{captured, start, static_cast<uint32_t>(len), captured - std::chrono::milliseconds(held_ms)});
  }
  const std::vector<StampedChunk>& chunks() {
    while (auto c = rx->try_recv()) got.push_back(std::move(*c));
    return got;
  }
  // Every chunk starts where the previous one ended; returns the end.
  uint64_t check_contiguous(uint64_t origin) {
    uint64_t at = origin;
    for (const auto& c : chunks()) {
      EXPECT_EQ(c.start_sample, at);
      at += c.samples.size();
    }
    return at;
  }
};

TEST(TrackWorker, ContiguousChunksFromTheOriginWithoutLosses) {
  Rig rig(16000, 1, 48000);
  rig.push(0, 1600, 100);
  rig.push(1600, 1600, 200);
  rig.w->drain(210);
  rig.push(3200, 1600, 300);
  rig.w->drain(310);
  ASSERT_FALSE(rig.chunks().empty());
  EXPECT_EQ(rig.chunks().front().start_sample, 48000u);
  // Stamped with its capture instant, not the later drain that processed it.
  EXPECT_EQ(rig.chunks().front().at_ms, 100u);
  uint64_t end = rig.check_contiguous(48000);
  EXPECT_EQ(end, 48000u + 4800u);
  auto r = rig.w->report(std::nullopt);
  EXPECT_TRUE(r.losses.empty());
  EXPECT_EQ(r.end.kind, TrackEnd::Kind::Finished);
  EXPECT_EQ(r.end_sample, end);
  EXPECT_EQ(r.denoised_samples, 4800u);
  EXPECT_TRUE(rig.open->first_buffer().has_value());
}

TEST(TrackWorker, EndSampleIsTheOriginWithoutOutput) {
  Rig rig(16000, 1, 48000);
  EXPECT_EQ(rig.w->report(std::nullopt).end_sample, 48000u);
}

TEST(TrackWorker, DroppedBufferBecomesCaptureLossSilence) {
  log::ScopedCapture logs;
  Rig rig(48000, 2);
  rig.push(0, 960, 10);
  rig.push(1920, 960, 30);  // the buffer at 960 was dropped
  rig.w->drain(31);
  const log::CapturedEvent* dropped = nullptr;
  auto events = logs->events();
  for (const auto& e : events)
    if (e.message.starts_with("the capture ring dropped device buffers")) dropped = &e;
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(dropped->field("lost_native_samples"), "960");
  EXPECT_EQ(dropped->field("filled_16k_samples"), "160");
  auto r = rig.w->report(std::nullopt);
  ASSERT_EQ(r.losses.size(), 1u);
  EXPECT_EQ(r.losses[0].kind, TrackLossKind::CaptureLoss);
  EXPECT_EQ(r.losses[0].end_sample - r.losses[0].start_sample, 160u);
  const StampedChunk* synth = nullptr;
  for (const auto& c : rig.chunks())
    if (c.synthesized) synth = &c;
  ASSERT_NE(synth, nullptr);
  EXPECT_EQ(synth->start_sample, r.losses[0].start_sample);
  EXPECT_EQ(synth->samples, std::vector<float>(160, 0.0f));
  EXPECT_TRUE(synth->counted);  // as long as the audio lost: what follows keeps its time
  rig.check_contiguous(0);
  // The chain was restarted after the fill: the interval is open at the loss's end or later.
  EXPECT_GE(rig.w->chain().position, r.losses[0].end_sample);
}

TEST(TrackWorker, StallIsSilenceOfTheSameLengthInOneLoss) {
  Rig rig(16000, 1);
  rig.push(0, 1600, 100);
  rig.w->drain(100);
  for (uint64_t now : {360, 620, 880, 1140}) rig.w->drain(now);
  auto r = rig.w->report(std::nullopt);
  ASSERT_EQ(r.losses.size(), 1u);
  EXPECT_EQ(r.losses[0], (TrackLoss{1600, 1600 + 1040 * 16, TrackLossKind::Silent}));
  size_t slices = 0;
  for (const auto& c : rig.chunks())
    if (c.synthesized) {
      ++slices;
      EXPECT_GE(c.samples.size(), 4000u);
      EXPECT_FALSE(c.counted);  // measured by the clock
    }
  EXPECT_EQ(slices, 4u);
  // Audio returns: the buffer captured at 1300 ms ends at the position of 1300 ms.
  rig.push(1600, 1600, 1300);
  rig.w->drain(1301);
  r = rig.w->report(std::nullopt);
  ASSERT_EQ(r.losses.size(), 1u);
  EXPECT_EQ(r.losses[0].end_sample, 1300u * 16 - 1600);
  EXPECT_EQ(rig.check_contiguous(0), 1300u * 16);
}

// A track's first buffer comes late: the wait is filled up to its capture instant,
// whether or not the worker ran meanwhile (on a loaded machine it may not). At a track's
// start that is silence; on a track opened again after its capture ended (the sound
// server away and back) nothing was captured meanwhile, so it is a capture loss.
TEST(TrackWorker, LateFirstBufferStartsWithFillUpToItsCaptureInstant) {
  for (auto [origin, kind] :
       {std::pair{uint64_t{0}, TrackLossKind::Silent}, std::pair{uint64_t{48000}, TrackLossKind::CaptureLoss}})
    for (bool worker_ran : {true, false}) {
      SCOPED_TRACE(::testing::Message() << origin << (worker_ran ? " worker ran" : " worker held up"));
      Rig rig(16000, 1, origin);
      if (worker_ran) rig.w->drain(300);
      rig.push(0, 1600, 500);
      rig.w->drain(505);
      // A stall once audio flows is silence on either track.
      rig.w->drain(905);
      rig.push(1600, 1600, 1000);
      rig.w->drain(1001);
      auto r = rig.w->report(std::nullopt);
      ASSERT_EQ(r.losses.size(), 2u);
      EXPECT_EQ(r.losses[0], (TrackLoss{origin, origin + 500 * 16 - 1600, kind}));
      EXPECT_EQ(r.losses[1], (TrackLoss{origin + 500 * 16, origin + 905 * 16 - 80, TrackLossKind::Silent}));
      ASSERT_TRUE(rig.chunks().front().synthesized);
      EXPECT_EQ(rig.check_contiguous(origin), origin + 905u * 16 - 80 + 1600);
    }
}

// A source that holds back what it recorded hands its first audio over late: that audio
// takes the place the source's own timing gives it, and only the time no audio covers
// is filled. Until the first buffer (or the first after a move) a stall is filled only
// as far as the source could not still be holding audio of it (2.5 s behind the
// clock), and up to the end once the stream is gone.
TEST(TrackWorker, AStreamsFirstAudioTakesThePlaceItsOwnTimingGives) {
  struct Case {
    const char* name;
    std::vector<uint64_t> idle_drains;  // worker runs before the buffer
    uint64_t at_ms, held_ms;            // the first buffer (100 ms of audio)
    std::vector<TrackLoss> losses;
  };
  const std::vector<Case> cases = {
      {"held 1.6 s, recorded from the start", {300, 1000, 1650}, 1700, 1600, {}},
      {"held 1.6 s, recorded from 300 ms", {300, 1000, 1900}, 2000, 1600, {{0, 4800, TrackLossKind::Silent}}},
      {"late, not held", {300, 1000}, 1200, 0, {{0, 1100 * 16, TrackLossKind::Silent}}},
      {"past the hold window", {3000}, 3100, 2200, {{0, 800 * 16, TrackLossKind::Silent}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(16000, 1);
    for (uint64_t at : c.idle_drains) rig.w->drain(at);
    if (c.idle_drains.back() >= 3000) {
      ASSERT_EQ(rig.w->losses().size(), 1u);
      EXPECT_EQ(rig.w->losses()[0].end_sample, 500u * 16) << "filled only to 2.5 s behind the clock";
    } else {
      EXPECT_TRUE(rig.chunks().empty()) << "nothing filled inside the hold window";
    }
    rig.push(0, 1600, c.at_ms, 0.1f, c.held_ms);
    rig.push(1600, 1600, c.at_ms + 1, 0.1f, c.held_ms - 99);
    rig.w->drain(c.at_ms + 2);
    rig.w->drain(c.at_ms + 100);  // audio held back is gathered for 100 ms before it is placed
    EXPECT_EQ(rig.w->report(std::nullopt).losses, c.losses);
    const uint64_t audio_from = c.losses.empty() ? 0 : c.losses.back().end_sample;
    EXPECT_EQ(rig.check_contiguous(0), audio_from + 3200);
  }
}

// A source that held its first audio back and knew only part of it hands the rest over
// as a burst, faster than real time: the burst shows where its first sample belongs.
// 1.5 s recorded from 100 ms come within 15 ms, 1.6 s after their start; the source
// says 100 ms of each.
TEST(TrackWorker, ABurstOfHeldAudioShowsWhereItBegan) {
  Rig rig(16000, 1);
  for (uint64_t i = 0; i < 15; ++i) rig.push(i * 1600, 1600, 1700 + i, 0.1f, 100);
  rig.w->drain(1715);
  EXPECT_TRUE(rig.chunks().empty()) << "gathered until the burst is seen";
  rig.w->drain(1800);
  // The last buffer, recorded by 1614 ms, ends 1.5 s of audio after the first began.
  EXPECT_EQ(rig.w->report(std::nullopt).losses, (std::vector<TrackLoss>{{0, 114 * 16, TrackLossKind::Silent}}));
  EXPECT_EQ(rig.check_contiguous(0), 114u * 16 + 15 * 1600);
  // Each block is stamped with when its audio was recorded, not with the drain that
  // placed the burst: the echo stage pairs the tracks by these stamps.
  std::vector<uint64_t> stamps;
  for (const auto& c : rig.chunks())
    if (!c.synthesized) stamps.push_back(c.at_ms);
  ASSERT_FALSE(stamps.empty());
  EXPECT_EQ(stamps.front(), 1600u);
  EXPECT_EQ(stamps.back(), 1614u);
}

// A stream that never delivers: the final drain, once the stream is gone, fills its
// whole wait; after a move, the wait for the new device's audio is lost audio, however
// long it takes.
TEST(TrackWorker, AWaitNoAudioEndedIsFilledAtTheEndAndAfterAMoveIsALoss) {
  {
    Rig rig(16000, 1);
    rig.w->drain(1000);
    EXPECT_TRUE(rig.chunks().empty());
    rig.w->drain(1200, true);
    EXPECT_EQ(rig.w->report(std::nullopt).losses, (std::vector<TrackLoss>{{0, 1200 * 16, TrackLossKind::Silent}}));
  }
  Rig rig(16000, 1);
  auto reroutes = std::make_shared<std::atomic<uint64_t>>(0);
  rig.w->watch_reroutes(reroutes);
  rig.push(0, 1600, 100);
  rig.w->drain(100);
  reroutes->fetch_add(1);
  rig.w->drain(400);
  rig.w->drain(3100);                      // held back 2.5 s: filled to 600 ms
  rig.push(1600, 1600, 3200, 0.1f, 2400);  // recorded 700..800 ms
  rig.w->drain(3201);
  rig.w->drain(3300);
  EXPECT_EQ(rig.w->report(std::nullopt).losses, (std::vector<TrackLoss>{{1600, 700 * 16, TrackLossKind::CaptureLoss}}));
  EXPECT_EQ(rig.check_contiguous(0), 800u * 16);
}

// The stream's device or sound server went away: the stall filled since the last
// buffer is audio the capture lost; a stall before that buffer stays silence.
TEST(TrackWorker, FillSinceTheLastBufferOfAGoneDeviceIsACaptureLoss) {
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone);
    Rig rig(16000, 1);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    rig.w->watch_device_gone(flag);
    rig.push(0, 1600, 100);
    rig.w->drain(100);
    rig.w->drain(400);  // a stall, then audio again
    rig.push(1600, 1600, 500);
    rig.w->drain(500);
    rig.w->drain(800);  // the device goes quiet for good
    flag->store(gone);
    const auto losses = rig.w->report(std::nullopt).losses;
    ASSERT_EQ(losses.size(), 2u);
    EXPECT_EQ(losses[0].kind, TrackLossKind::Silent);
    EXPECT_EQ(losses[1].kind, gone ? TrackLossKind::CaptureLoss : TrackLossKind::Silent);
    EXPECT_EQ(losses[1].start_sample, 500u * 16);
  }
}

TEST(TrackWorker, FillsOfOneKindBackToBackMergeOthersDoNot) {
  Rig rig(16000, 1);
  rig.w->fill_silence(100, 1, TrackLossKind::Silent);
  rig.w->fill_silence(50, 2, TrackLossKind::Silent);
  rig.w->fill_silence(30, 3, TrackLossKind::CaptureLoss);
  EXPECT_EQ(rig.w->losses(),
            (std::vector<TrackLoss>{{0, 150, TrackLossKind::Silent}, {150, 180, TrackLossKind::CaptureLoss}}));
}

// A stream moved to another device (the default output changed): the time no buffer
// covers around the move is a capture loss; the same gap without a move is not one, and
// a stall filled before the last buffer stays silence.
TEST(TrackWorker, AudioAMoveLostIsACaptureLoss) {
  struct Case {
    const char* name;
    bool moved;
    bool earlier_stall;  // a stall filled (and audio back) before the move
    bool stall_in_move;  // the move took long enough for a stall fill
    std::vector<TrackLoss> losses;
  };
  const std::vector<Case> cases = {
      {"gap after a move", true, false, false, {{1600, 3200, TrackLossKind::CaptureLoss}}},
      {"same gap, no move", false, false, false, {}},
      {"stall during the move", true, false, true, {{1600, 6400, TrackLossKind::CaptureLoss}}},
      {"stall before, gap after a move",
       true,
       true,
       false,
       {{1600, 6400, TrackLossKind::Silent}, {8000, 9600, TrackLossKind::CaptureLoss}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(16000, 1);
    auto reroutes = std::make_shared<std::atomic<uint64_t>>(0);
    rig.w->watch_reroutes(reroutes);
    uint64_t at = 100, pos = 0;
    rig.push(pos, 1600, at);
    pos += 1600;
    rig.w->drain(at);
    if (c.earlier_stall) {  // 300 ms without buffers, then audio again
      rig.w->drain(400);
      rig.push(pos, 1600, 500);
      pos += 1600;
      rig.w->drain(500);
      at = 500;
    }
    if (c.stall_in_move) rig.w->drain(at + 300);
    const size_t before_move = rig.chunks().size();
    if (c.moved) reroutes->fetch_add(1);
    // The next buffer (100 ms of audio) is captured 200 ms after the last one, or
    // 100 ms after the stall fill.
    rig.push(pos, 1600, c.stall_in_move ? at + 400 : at + 200);
    rig.w->drain(c.stall_in_move ? at + 401 : at + 201);
    EXPECT_EQ(rig.w->report(std::nullopt).losses, c.losses);
    EXPECT_EQ(rig.w->report(std::nullopt).end.kind, TrackEnd::Kind::Finished);
    rig.check_contiguous(0);
    // The first block delivered after the move says so (the echo stage measures the
    // system track's new path from there on), and no other.
    for (size_t i = 0; i < rig.chunks().size(); ++i) EXPECT_EQ(rig.chunks()[i].moved, c.moved && i == before_move) << i;
  }
}

TEST(TrackWorker, ChunkOnAnInvalidIntervalFailsTheTrack) {
  Rig rig(16000, 1);
  rig.w->chain().interval = IntervalState::Invalid;
  rig.push(0, 160, 1);
  rig.w->drain(2);
  auto r = rig.w->report(std::nullopt);
  EXPECT_EQ(r.end.kind, TrackEnd::Kind::Failed);
  EXPECT_EQ(r.end.failure, "the transform interval is closed or invalid; reset before feeding audio");
  EXPECT_TRUE(rig.chunks().empty());
}

TEST(TrackWorker, ClosedConsumerWarnsOnceAndEndsTheRun) {
  log::ScopedCapture logs;
  Rig rig(16000, 1);
  rig.rx.reset();
  rig.push(0, 160, 1);
  rig.push(160, 160, 2);
  std::atomic<bool> stop{false};
  WakeToken wake;
  auto r = run_track(*rig.w, stop, wake);
  EXPECT_EQ(r.end.kind, TrackEnd::Kind::ConsumerClosed);
  EXPECT_EQ(r.denoised_samples, 160u);
  size_t warnings = 0;
  for (const auto& e : logs->events())
    if (e.message.starts_with("a meeting track's consumer channel closed")) {
      ++warnings;
      EXPECT_EQ(e.field("at_sample"), "0");
    }
  EXPECT_EQ(warnings, 1u);
}

TEST(TrackWorker, StopDrainsOnceMoreAndFlushes) {
  Rig rig(16000, 1);
  rig.push(0, 320, 0);
  std::atomic<bool> stop{true};
  WakeToken wake;
  auto r = run_track(*rig.w, stop, wake);
  EXPECT_EQ(r.end.kind, TrackEnd::Kind::Finished);
  EXPECT_EQ(r.end_sample, 320u);
  EXPECT_EQ(rig.w->chain().interval, IntervalState::Drained);
}

}  // namespace
}  // namespace dravo::capture
