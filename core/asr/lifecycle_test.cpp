/*
 * Drives AsrLifecycle through a fake engine whose reported identity, backend and failures come
 * from a Script. The fixture's loader records requested ids in `loads`, copies the current
 * `script` into the engine it builds and points that engine at `drops`, so a test can tell reuse,
 * reload and destruction apart. Changing `script` therefore affects engines loaded afterwards, not
 * one already resident. Idle tests pass in their own time points instead of sleeping.
 */
#include "core/asr/lifecycle.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/base/log_capture.h"

namespace dravo::asr {
namespace {

using namespace std::chrono_literals;

// An engine whose identity and answers a test sets.
struct Script {
  std::string reported_id;  // empty: the id it was loaded for
  AsrBackend result_backend = AsrBackend::Kind::Cpu;
  bool throw_in_transcribe = false;
  bool fail_transcribe = false;
  // Null when nobody counts, as for an engine a test builds by hand.
  int* drops = nullptr;
};

class FakeEngine : public AsrEngine {
 public:
  FakeEngine(std::string id, Script s) : id_(std::move(id)), s_(s) {}
  ~FakeEngine() override {
    if (s_.drops) ++*s_.drops;
  }
  std::string_view name() const override { return "fake"; }
  // An empty reported_id makes the engine honest: it answers with the id the loader was given.
  std::string model_id() const override { return s_.reported_id.empty() ? id_ : s_.reported_id; }
  BackendReport backend_report() const override { return BackendReport::cpu(); }
  std::optional<uint32_t> model_size_mib() const override { return 7; }
  uint8_t engine_class() const override { return 1; }
  Result<Transcript, AsrError> transcribe(std::span<const float> samples) override {
    if (s_.throw_in_transcribe) throw std::runtime_error("engine blew up");
    if (s_.fail_transcribe) return Err(AsrError::inference_failed("no"));
    // The text is the sample count, so the fixture's clip of 5 samples yields "5". The backend
    // comes from the script while backend_report stays on cpu, which is how a test makes the two
    // disagree.
    return Transcript{std::to_string(samples.size()), {}, "fake", model_id(), s_.result_backend};
  }

 private:
  std::string id_;
  Script s_;
};

class Lifecycle : public ::testing::Test {
 protected:
  AsrLifecycle make(std::optional<AsrLifecycle::Duration> idle = 10min) {
    // Returned as a temporary and so built in place in the caller; the lifecycle holds a mutex and
    // cannot be moved.
    return AsrLifecycle(
        [this](const std::string& id) -> Result<std::unique_ptr<AsrEngine>, AsrError> {
          loads.push_back(id);
          // This id fails in the loader itself, before an engine exists.
          if (id == "broken") return Err(AsrError(AsrError::Kind::ModelNotFound, "nope"));
          Script s = script;
          s.drops = &drops;
          return std::unique_ptr<AsrEngine>(new FakeEngine(id, s));
        },
        idle);
  }
  std::vector<std::string> loads;
  Script script;
  int drops = 0;
  std::vector<std::string> observed;
  MismatchObserver observer = [this](const std::string& t) { observed.push_back(t); };
  std::vector<float> clip = std::vector<float>(5);
};

TEST_F(Lifecycle, LoadsOnceAndKeepsTheEngineResident) {
  auto lc = make();
  auto first = lc.transcribe_samples("a", clip, observer);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->transcript.text, "5");
  EXPECT_EQ(first->model_id, "a");
  auto second = lc.transcribe_samples("a", clip, observer);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->load_ms, 0u);
  // The loader's call count proves the reuse; a load_ms of 0 alone could also come from a load
  // shorter than a millisecond.
  EXPECT_EQ(loads.size(), 1u);
  auto d = lc.descriptor();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->model_id, "a");
  EXPECT_EQ(d->engine, "fake");
  EXPECT_EQ(d->model_size_mib, 7u);
  EXPECT_EQ(d->engine_class, 1);
  EXPECT_EQ(d->load_ms, 0u);
}

TEST_F(Lifecycle, AnotherModelReplacesTheResidentOneFirst) {
  auto lc = make();
  ASSERT_TRUE(lc.transcribe_samples("a", clip, observer));
  auto failed = lc.transcribe_samples("broken", clip, observer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "asr model not found: nope");
  EXPECT_EQ(drops, 1);  // a went before broken's loader ran
  EXPECT_FALSE(lc.descriptor());
}

TEST_F(Lifecycle, IdentityMismatchesDiscardTheEngine) {
  struct Case {
    Script script;
    const char* text;
  };
  // The first case is caught right after loading. The second passes that check, since an empty id
  // reports "b", and is caught when the result names metal while the engine reported cpu.
  const Case cases[] = {
      {{"other"}, "asr engine identity mismatch: requested model b, loader returned other"},
      {{"", AsrBackend::Kind::Metal},
       "asr engine identity mismatch: requested model b; loaded model b on cpu; result reported model b on metal"},
  };
  for (const auto& c : cases) {
    script = c.script;
    observed.clear();
    auto lc = make();
    auto r = lc.transcribe_samples("b", clip, observer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AsrError::Kind::IdentityMismatch);
    EXPECT_EQ(r.error().to_string(), c.text);
    EXPECT_EQ(observed, std::vector<std::string>{c.text});
    EXPECT_FALSE(lc.descriptor());
  }
}

TEST_F(Lifecycle, ResidentEngineThatChangedItsIdIsDropped) {
  auto lc = make();
  {
    // The guard sits in its own block because transcribe_samples takes the same mutex, which is
    // not recursive.
    auto guard = lc.lock_state();
    Script s;
    s.reported_id = "z";
    guard->engine = std::make_unique<FakeEngine>("a", s);
    guard->resident_model_id = "a";
  }
  auto r = lc.transcribe_samples("a", clip, observer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), "requested model a, resident engine reported z");
  // A resident engine with the wrong id ends in an error at once; the same call does not try a
  // reload.
  EXPECT_TRUE(loads.empty());
}

TEST_F(Lifecycle, FailedTranscriptionKeepsTheEngine) {
  script.fail_transcribe = true;
  auto lc = make();
  EXPECT_FALSE(lc.transcribe_samples("a", clip, observer));
  EXPECT_TRUE(lc.descriptor());
  EXPECT_EQ(drops, 0);
}

TEST_F(Lifecycle, StreamingResidencyRefusesPrewarmAndTranscription) {
  auto lc = make();
  lc.streaming_owns_residency()->store(true);
  auto t = lc.transcribe_samples("a", clip, observer);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_string(), "asr engine busy: a standalone streaming engine still owns residency");
  // Passing the current generation gets the prewarm past the superseded check, so the refusal
  // comes from the streaming flag.
  auto p = lc.prewarm_if_current("a", lc.generation().load());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), AsrError::Kind::Busy);
  EXPECT_TRUE(loads.empty());
}

TEST_F(Lifecycle, OnlyTheLatestPrewarmRuns) {
  auto lc = make();
  uint64_t first = ++lc.generation();
  uint64_t second = ++lc.generation();
  // The counter stands at 2 here, so the request numbered 1 is stale. That is a success holding an
  // empty optional, not an error, hence the two separate checks.
  auto superseded = lc.prewarm_if_current("a", first);
  ASSERT_TRUE(superseded);
  EXPECT_FALSE(superseded->has_value());
  EXPECT_TRUE(loads.empty());
  auto ran = lc.prewarm_if_current("a", second);
  ASSERT_TRUE(ran && ran->has_value());
  EXPECT_EQ((*ran)->descriptor.model_id, "a");
  EXPECT_EQ(loads.size(), 1u);
}

TEST_F(Lifecycle, IdleUnloadAtTheTimeout) {
  auto lc = make();
  // Nothing has been used yet, so there is no last use to measure from.
  EXPECT_FALSE(lc.maybe_idle_unload_with_timeout_at(std::chrono::steady_clock::now(), 10min));
  ASSERT_TRUE(lc.transcribe_samples("a", clip, observer));
  // The temporary guard lives until the end of this statement, which frees the mutex for the calls
  // below.
  auto last = *lc.lock_state()->last_used;
  EXPECT_FALSE(lc.maybe_idle_unload_with_timeout_at(last + 10min - 1ms, 10min));
  EXPECT_FALSE(lc.maybe_idle_unload_with_timeout_at(last + 100h, std::nullopt));
  auto report = lc.maybe_idle_unload_with_timeout_at(last + 10min, 10min);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->model_id, "a");
  EXPECT_EQ(report->reason, UnloadReason::Idle);
  EXPECT_FALSE(lc.descriptor());
  auto guard = lc.lock_state();
  // The idle unload already took the model id, so a second unload has nothing to report.
  EXPECT_FALSE(unload_locked(*guard, UnloadReason::Released));
}

TEST_F(Lifecycle, RecoversFromAnEngineThatThrew) {
  script.throw_in_transcribe = true;
  auto lc = make();
  EXPECT_THROW((void)lc.transcribe_samples("a", clip, observer), std::runtime_error);
  EXPECT_FALSE(lc.try_descriptor());  // poisoned: reports nothing, recovers nothing
  log::ScopedCapture capture;
  // The first blocking lock after the exception does the recovery: it drops the engine, which
  // brings `drops` to 1, and logs.
  EXPECT_FALSE(lc.descriptor());
  EXPECT_TRUE(capture->contains_message("ASR lifecycle recovered from an engine panic; discarded resident state"));
  EXPECT_EQ(drops, 1);
  // Takes effect because the recovery left no engine, so the next call loads one with the changed
  // script.
  script.throw_in_transcribe = false;
  EXPECT_TRUE(lc.transcribe_samples("a", clip, observer));
}

TEST_F(Lifecycle, TryDescriptorNeverWaits) {
  auto lc = make();
  ASSERT_TRUE(lc.transcribe_samples("a", clip, observer));
  EXPECT_TRUE(lc.try_descriptor());
  auto guard = lc.lock_state();
  EXPECT_FALSE(lc.try_descriptor());
}

}  // namespace
}  // namespace dravo::asr
