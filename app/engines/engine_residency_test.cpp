/*
 * Follows the residency record through a real `AsrLifecycle` and through a wrapped streaming
 * loader, with scripted engines in place of models. `Rig` collects each observer call in
 * `changes`; the tests clear that list before a step, so the next comparison shows that step's
 * calls alone and in order. The scripted loaders also ask the record for its phase in the middle
 * of a load. The last test lets an engine outlive its record.
 */
#include "app/engines/engine_residency.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace dravo::app::engines {
namespace {

// Puts the sample count into its text, so a test can tell that a call through the wrapper reached
// this engine with its samples intact.
class ScriptedEngine : public asr::AsrEngine {
 public:
  explicit ScriptedEngine(std::string id) : id_(std::move(id)) {}
  std::string_view name() const override { return "fake"; }
  std::string model_id() const override { return id_; }
  asr::BackendReport backend_report() const override { return asr::BackendReport::cpu(); }
  std::optional<uint32_t> model_size_mib() const override { return 7; }
  uint8_t engine_class() const override { return 1; }
  Result<asr::Transcript, asr::AsrError> transcribe(std::span<const float> s) override {
    return asr::Transcript{"heard " + std::to_string(s.size()), {}, "fake", id_, asr::AsrBackend()};
  }

 private:
  std::string id_;
};

// A live stream's own engine: it hears what it is fed.
class ScriptedStream : public asr::StreamingAsrEngine {
 public:
  explicit ScriptedStream(std::string id) : id_(std::move(id)) {}
  std::string_view name() const override { return "fake-stream"; }
  std::string model_id() const override { return id_; }
  asr::BackendReport backend_report() const override { return asr::BackendReport::cpu(); }
  std::optional<uint32_t> model_size_mib() const override { return 5; }
  uint8_t engine_class() const override { return 2; }
  Result<asr::Transcript, asr::AsrError> transcribe(std::span<const float>) override {
    return Err(asr::AsrError::inference_failed("streams only"));
  }
  Result<asr::StreamUpdate, asr::AsrError> feed_chunk(std::span<const float> s) override {
    // The count runs across chunks until `reset_stream`, so `finalize_stream` shows which earlier
    // calls arrived.
    fed_ += s.size();
    return asr::StreamUpdate{"partial", fed_, 1};
  }
  Result<asr::Transcript, asr::AsrError> finalize_stream() override {
    return asr::Transcript{"streamed " + std::to_string(fed_), {}, "fake-stream", id_, asr::AsrBackend()};
  }
  void reset_stream() override { fed_ = 0; }
  std::chrono::nanoseconds stream_queue_wait() const override { return std::chrono::nanoseconds(3); }
  uint64_t stream_paired_grains() const override { return 4; }

 private:
  std::string id_;
  uint64_t fed_ = 0;
};

// One observer call; an empty `phase` means that the model has no engine, after a drop or a failed
// load.
struct Change {
  std::string model_id;
  std::optional<EnginePhase> phase;
  bool operator==(const Change&) const = default;
};

// The record over a real lifecycle whose loader fails for the model "broken".
struct Rig {
  // Declared before `residency` and `lifecycle`, so destroyed after them: an engine dropped while
  // the rig is torn down still reports into a live list. The lambdas below hold `this`, so a rig
  // must stay where it was built.
  std::vector<Change> changes;
  std::optional<EnginePhase> seen_while_loading;
  std::shared_ptr<EngineResidency> residency =
      std::make_shared<EngineResidency>([this](const std::string& id, std::optional<EnginePhase> p) {
        changes.push_back({id, p});
      });
  asr::AsrLifecycle lifecycle{
      residency->wrap([this](const std::string& id) -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
        // Runs inside the wrapped load, after Loading was set. It would deadlock if the record
        // kept its mutex locked while loading.
        seen_while_loading = residency->phase_of(id);
        if (id == "broken") return Err(asr::AsrError::inference_failed("no files"));
        return std::unique_ptr<asr::AsrEngine>(std::make_unique<ScriptedEngine>(id));
      }),
      std::chrono::minutes(10)};
  Result<asr::ClipTranscription, asr::AsrError> dictate(const std::string& id) {
    // 160 samples make the engine answer "heard 160".
    const std::vector<float> samples(160, 0.0f);
    return lifecycle.transcribe_samples(id, samples, {});
  }
};

constexpr auto kLoading = EnginePhase::Loading;
constexpr auto kReady = EnginePhase::Ready;

TEST(EngineResidency, FollowsLoadsSwitchesFailuresAndIdleUnloads) {
  Rig rig;
  auto heard = rig.dictate("standard");
  ASSERT_TRUE(heard) << heard.error().to_string();
  EXPECT_EQ(heard->transcript.text, "heard 160");  // the wrapped engine still transcribes
  EXPECT_EQ(rig.seen_while_loading, kLoading);
  EXPECT_EQ(rig.residency->phase_of("standard"), kReady);
  // The record holds one model at a time, so a model that was not asked for has no phase.
  EXPECT_EQ(rig.residency->phase_of("instant"), std::nullopt);
  EXPECT_EQ(rig.changes, (std::vector<Change>{{"standard", kLoading}, {"standard", kReady}}));

  // Another model: the old engine goes before the new one loads.
  rig.changes.clear();
  ASSERT_TRUE(rig.dictate("instant"));
  // The drop of "standard" comes first and still carries the current load number, 1, so it is
  // recorded; the load of "instant" then takes number 2.
  EXPECT_EQ(rig.changes, (std::vector<Change>{{"standard", std::nullopt}, {"instant", kLoading}, {"instant", kReady}}));
  EXPECT_EQ(rig.residency->phase_of("standard"), std::nullopt);

  // An idle unload drops the engine, and the record says so.
  rig.changes.clear();
  // The clock is passed in: one hour ahead is past the ten-minute timeout, so the unload happens
  // without waiting.
  ASSERT_TRUE(rig.lifecycle.maybe_idle_unload_with_timeout_at(std::chrono::steady_clock::now() + std::chrono::hours(1),
                                                              std::chrono::minutes(10)));
  EXPECT_EQ(rig.changes, (std::vector<Change>{{"instant", std::nullopt}}));
  EXPECT_EQ(rig.residency->phase_of("instant"), std::nullopt);

  // A load that fails leaves nothing loading.
  rig.changes.clear();
  EXPECT_FALSE(rig.dictate("broken"));
  // No drop comes before these two, because the idle unload above had already emptied the
  // lifecycle.
  EXPECT_EQ(rig.changes, (std::vector<Change>{{"broken", kLoading}, {"broken", std::nullopt}}));
  EXPECT_EQ(rig.residency->phase_of("broken"), std::nullopt);
}

// Instant: the hold's prewarm loads it as the lifecycle's engine, and the dictation's
// live stream drops that one and loads its own, which the record follows until the
// stream's session ends.
TEST(EngineResidency, FollowsALiveStreamsOwnEngine) {
  Rig rig;
  ASSERT_TRUE(rig.dictate("instant"));
  std::optional<EnginePhase> while_loading;
  auto load = rig.residency->wrap_streaming(
      [&](const std::filesystem::path&,
          const std::string& id) -> Result<std::unique_ptr<asr::StreamingAsrEngine>, asr::AsrError> {
        while_loading = rig.residency->phase_of(id);
        if (id == "broken") return Err(asr::AsrError::inference_failed("no files"));
        return std::unique_ptr<asr::StreamingAsrEngine>(std::make_unique<ScriptedStream>(id));
      });
  rig.changes.clear();
  {
    // The inner block releases the lifecycle's lock before the stream loads. The unload destroys
    // the wrapper, so its drop is reported at once on this thread.
    auto guard = rig.lifecycle.lock_state();  // as the stream's start does
    (void)asr::unload_locked(*guard, asr::UnloadReason::Released);
  }
  auto stream = load("/models/instant", "instant");
  ASSERT_TRUE(stream) << stream.error().to_string();
  EXPECT_EQ(while_loading, kLoading);
  // The first change comes from the unload above, the other two from the stream's own load.
  EXPECT_EQ(rig.changes, (std::vector<Change>{{"instant", std::nullopt}, {"instant", kLoading}, {"instant", kReady}}));
  EXPECT_EQ(rig.residency->phase_of("instant"), kReady);

  // The wrapped engine is the stream's engine in every call.
  const std::vector<float> chunk(320, 0.0f);
  // The first star opens the `Result`, the second the `unique_ptr`; the reference is to the
  // wrapper, not to `ScriptedStream`.
  asr::StreamingAsrEngine& engine = **stream;
  EXPECT_EQ(engine.model_id(), "instant");
  EXPECT_EQ(engine.engine_class(), 2);
  EXPECT_EQ(engine.feed_chunk(chunk)->samples_fed, 320u);
  EXPECT_EQ(engine.finalize_stream()->text, "streamed 320");
  // The count falls from 320 to 0 only if the wrapper passes the reset on, which the next line
  // shows.
  engine.reset_stream();
  EXPECT_EQ(engine.finalize_stream()->text, "streamed 0");
  EXPECT_EQ(engine.stream_queue_wait(), std::chrono::nanoseconds(3));
  EXPECT_EQ(engine.stream_paired_grains(), 4u);

  // The session ends: nothing is loaded any more; a stream that cannot load leaves nothing.
  rig.changes.clear();
  // Resets the `unique_ptr` inside the result, which destroys the wrapper and with it the engine.
  stream->reset();
  EXPECT_EQ(rig.changes, (std::vector<Change>{{"instant", std::nullopt}}));
  EXPECT_FALSE(load("/models/broken", "broken"));
  EXPECT_EQ(rig.residency->phase_of("broken"), std::nullopt);
}

// At exit the record may go before the lifecycle drops its engine.
TEST(EngineResidency, AnEngineOutlivingItsRecordDropsQuietly) {
  // Declared outside the block so that the engine outlives the record; it starts as an error
  // because there is no engine yet.
  Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> engine = Err(asr::AsrError::inference_failed("unset"));
  {
    // This is the record's one owner, as the wrapped loader keeps only a weak pointer, so the end
    // of the block destroys it.
    auto residency = std::make_shared<EngineResidency>();
    engine = residency->wrap([](const std::string& id) -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
      return std::unique_ptr<asr::AsrEngine>(std::make_unique<ScriptedEngine>(id));
    })("standard");
  }
  ASSERT_TRUE(engine);
  EXPECT_EQ((*engine)->model_id(), "standard");
  // The drop finds the weak pointer expired and returns without touching the record.
  engine->reset();
}

}  // namespace
}  // namespace dravo::app::engines
