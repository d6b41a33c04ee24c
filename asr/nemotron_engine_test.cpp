/*
 * Runs the engine against a fake backend that can be told to fail, and checks pairing, the
 * fallback to single grains and shutdown. Submitting blocks until the reply, so a test reads the
 * stats after its replies have come back. The fake returns a number derived from the grain's own
 * cache length, which shows up a reply that went to the wrong grain. The deadline calculation is
 * tested apart, as a pure function of a given time.
 */
#include "asr/nemotron_engine.h"

#include <barrier>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/log_capture.h"

namespace dravo::asr {
namespace {

using std::chrono::milliseconds;

// A backend whose "tokens" name the grain: each output carries the grain's
// cache length, which advances by one per encode.
class FakeBackend : public Backend {
 public:
  bool fail_pairs = false;
  bool fail_warm_up = false;
  // Not owned: the counter must outlive the engine, whose thread increments it. The pairing test
  // therefore declares it before the engine.
  std::atomic<int>* encodes_of_two = nullptr;

  NemotronResult<std::vector<EncoderOutput>> encode(std::span<const GrainInput* const> g) override {
    if (g.size() == 2) {
      // Counted before the failure is returned, so a failed pair still shows up in the counter.
      if (encodes_of_two) ++*encodes_of_two;
      if (fail_pairs) return Err(NemotronError::ort("pair failed"));
    }
    std::vector<EncoderOutput> out;
    for (const GrainInput* in : g) {
      EncoderOutput o;
      o.last_channel_len_next = in->state.encoder.last_channel_len + 1;
      o.encoded_len = in->valid_frames;
      out.push_back(o);
    }
    return out;
  }
  NemotronResult<std::vector<uint64_t>> decode(const EncoderOutput& o, DecoderState&) override {
    // A grain built with cache length 4 yields the single token 5, whether it was encoded alone or
    // in a pair.
    return std::vector<uint64_t>{static_cast<uint64_t>(o.last_channel_len_next)};
  }
  Status<NemotronError> warm_up() override {
    if (fail_warm_up) return Err(NemotronError::ort("warm-up failed"));
    return {};
  }
};

// The default of 65 valid frames is a full window, the kind that may be paired; tests pass 20 to
// get a short one.
GrainInput grain(int64_t cache_len, int64_t valid = 65) {
  GrainInput g;
  g.state.encoder.last_channel_len = cache_len;
  g.valid_frames = valid;
  return g;
}

std::shared_ptr<Engine> start(std::unique_ptr<FakeBackend> b, bool pairing,
                              std::shared_ptr<SharedStats> stats = std::make_shared<SharedStats>()) {
  // Set before the engine thread exists, so the write needs no lock.
  stats->stats.mode = pairing ? EngineMode::Batch2 : EngineMode::Batch1;
  return Engine::start(std::move(b), PairingPolicy::with_pairing(pairing), stats).value();
}

TEST(PartnerDeadline, FollowsTheStreamsRhythm) {
  auto policy = PairingPolicy::with_pairing(true);
  const auto now = Clock::now();
  struct Case {
    // An empty replied_at means no reply has been sent yet. The last case shows that a
    // back-to-back stream without a reply gets no deadline, since there is no time to count from.
    History h;
    std::optional<Clock::duration> expected;  // relative to now
  } cases[] = {
      {{now - milliseconds(500), {}, false}, milliseconds(100)},  // due at +60, +40 slack capped
      {{now - milliseconds(530), {}, false}, milliseconds(70)},   // due at +30, +40 slack
      {{now - milliseconds(400), {}, false}, std::nullopt},       // due at +160: beyond the cap
      {{now, now - milliseconds(5), true}, milliseconds(60)},     // catching up: reply + 25 + 40
      {{now, std::nullopt, true}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = partner_deadline(now, c.h, policy);
    ASSERT_EQ(d.has_value(), c.expected.has_value());
    if (d) {
      EXPECT_EQ(*d - now, *c.expected);
    }
  }
}

TEST(Engine, OneStreamNeverWaits) {
  auto engine = start(std::make_unique<FakeBackend>(), true);
  // Pairing is on, but there is no second stream to wait for, so three grains give three single
  // calls and no waits.
  for (int64_t i = 0; i < 3; ++i) {
    auto reply = engine->submit(grain(i), 1);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->outcome.value(), std::vector<uint64_t>{static_cast<uint64_t>(i + 1)});
    EXPECT_EQ(reply->state.encoder.last_channel_len, i + 1);
    EXPECT_FALSE(reply->paired);
  }
  auto s = engine->stats();
  EXPECT_EQ(s.calls_b1, 3u);
  EXPECT_EQ(s.pair_waits, 0u);
  EXPECT_EQ(s.report().mode, "batch2");
}

// Two streams submitting back to back pair up; short grains and one stream's
// own jobs never do.
TEST(Engine, PairsTwoStreamsAndFallsBackAfterAFailedPair) {
  for (bool fail : {false, true}) {
    // Captured anew for each run, so the count of events below belongs to one engine.
    log::ScopedCapture capture;
    std::atomic<int> pairs{0};
    auto backend = std::make_unique<FakeBackend>();
    backend->fail_pairs = fail;
    backend->encodes_of_two = &pairs;
    auto engine = start(std::move(backend), true);
    // Reused for every round, and again by streams 3 and 4. Both threads must make all 8 arrivals,
    // or the one left would block for good.
    std::barrier lockstep(2);  // both streams send each grain at about the same time
    auto feed = [&](uint64_t id, int64_t valid) {
      uint64_t paired = 0;
      for (int64_t i = 0; i < 8; ++i) {
        lockstep.arrive_and_wait();
        auto r = engine->submit(grain(i, valid), id);
        // A non-fatal check, so the loop goes on and keeps its appointments at the barrier even
        // after a failure.
        EXPECT_TRUE(r && r->outcome);
        if (r && r->outcome) {
          EXPECT_EQ(r->outcome->at(0), static_cast<uint64_t>(i + 1));
        }
        paired += r && r->paired;
      }
      return paired;
    };
    auto a = std::async(std::launch::async, feed, 1, 65);
    auto b = std::async(std::launch::async, feed, 2, 65);
    uint64_t paired_a = a.get(), paired_b = b.get();
    auto s = engine->stats();
    // Two streams of 8 grains make 16, and a pair counts for two. In the failing run the broken
    // pair is not counted, and its two grains appear as single calls, so the sum still holds.
    EXPECT_EQ(s.calls_b1 + 2 * s.calls_b2, 16u);
    if (!fail) {
      // How often the streams meet depends on thread timing, so one pair is enough; the counters
      // are printed to explain a miss.
      EXPECT_GE(s.calls_b2, 1u) << s.calls_b1 << " " << s.pair_waits << " " << s.pair_wait_hits;
      // A pair takes one grain from each stream, so both streams must have seen as many paired
      // replies as there were pair calls.
      EXPECT_EQ(paired_a, s.calls_b2);
      EXPECT_EQ(paired_b, s.calls_b2);
      EXPECT_EQ(s.report().mode, "batch2");
    } else {
      EXPECT_EQ(pairs.load(), 1);  // pairing is off after the first failure
      EXPECT_EQ(s.calls_b2, 0u);
      EXPECT_EQ(s.report().mode, "batch1_fallback");
      EXPECT_EQ(s.fallback, (AsrEngineFallback{"runtime", "ONNX Runtime error: pair failed"}));
      // The switch to single grains is reported once, not again for the grains that follow.
      EXPECT_EQ(capture->events().size(), 1u);
      EXPECT_TRUE(capture->contains_message("a batch-2 encoder call failed; decoding one grain per call from here on"));
    }
    // Grains that are not full are never paired.
    pairs = 0;
    // Fresh stream ids keep the earlier rhythm of streams 1 and 2 out of this check.
    auto c = std::async(std::launch::async, feed, 3, 20);
    auto d = std::async(std::launch::async, feed, 4, 20);
    EXPECT_EQ(c.get() + d.get(), 0u);
    EXPECT_EQ(pairs.load(), 0);
  }
}

TEST(Engine, FailedWarmUpFallsBackBeforeTheFirstJob) {
  log::ScopedCapture capture;
  auto backend = std::make_unique<FakeBackend>();
  backend->fail_warm_up = true;
  auto engine = start(std::move(backend), true);
  // The reply arrives after the warm-up has failed, so the stats read next already hold the
  // fallback, and the grain itself still succeeds.
  ASSERT_TRUE(engine->submit(grain(0), 1));
  auto s = engine->stats();
  EXPECT_EQ(s.report().mode, "batch1_fallback");
  EXPECT_EQ(s.fallback->detail, "ONNX Runtime error: warm-up failed");
  EXPECT_EQ(s.calls_b1, 1u);
}

TEST(Engine, DroppingTheLastHolderJoinsQuietly) {
  log::ScopedCapture capture;
  {
    auto engine = start(std::make_unique<FakeBackend>(), false);
    // This id never submitted a grain; closing it must be harmless.
    engine->close_stream(5);
  }
  // Checked after the block, when the engine has been destroyed, so messages logged during
  // shutdown would be seen too.
  EXPECT_TRUE(capture->events().empty());
}

}  // namespace
}  // namespace dravo::asr
