#include "app/engines/engine_residency.h"

#include <gtest/gtest.h>

#include <vector>

namespace dravo::app::engines {
namespace {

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

struct Change {
  std::string model_id;
  std::optional<EnginePhase> phase;
  bool operator==(const Change&) const = default;
};

// The record over a real lifecycle whose loader fails for the model "broken".
struct Rig {
  std::vector<Change> changes;
  std::optional<EnginePhase> seen_while_loading;
  std::shared_ptr<EngineResidency> residency =
      std::make_shared<EngineResidency>([this](const std::string& id, std::optional<EnginePhase> p) {
        changes.push_back({id, p});
      });
  asr::AsrLifecycle lifecycle{residency->wrap([this](const std::string& id)
                                                   -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
                                seen_while_loading = residency->phase_of(id);
                                if (id == "broken") return Err(asr::AsrError::inference_failed("no files"));
                                return std::unique_ptr<asr::AsrEngine>(std::make_unique<ScriptedEngine>(id));
                              }),
                              std::chrono::minutes(10)};
  Result<asr::ClipTranscription, asr::AsrError> dictate(const std::string& id) {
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
  EXPECT_EQ(rig.residency->phase_of("instant"), std::nullopt);
  EXPECT_EQ(rig.changes, (std::vector<Change>{{"standard", kLoading}, {"standard", kReady}}));

  // Another model: the old engine goes before the new one loads.
  rig.changes.clear();
  ASSERT_TRUE(rig.dictate("instant"));
  EXPECT_EQ(rig.changes,
            (std::vector<Change>{{"standard", std::nullopt}, {"instant", kLoading}, {"instant", kReady}}));
  EXPECT_EQ(rig.residency->phase_of("standard"), std::nullopt);

  // An idle unload drops the engine, and the record says so.
  rig.changes.clear();
  ASSERT_TRUE(rig.lifecycle.maybe_idle_unload_with_timeout_at(std::chrono::steady_clock::now() + std::chrono::hours(1),
                                                              std::chrono::minutes(10)));
  EXPECT_EQ(rig.changes, (std::vector<Change>{{"instant", std::nullopt}}));
  EXPECT_EQ(rig.residency->phase_of("instant"), std::nullopt);

  // A load that fails leaves nothing loading.
  rig.changes.clear();
  EXPECT_FALSE(rig.dictate("broken"));
  EXPECT_EQ(rig.changes, (std::vector<Change>{{"broken", kLoading}, {"broken", std::nullopt}}));
  EXPECT_EQ(rig.residency->phase_of("broken"), std::nullopt);
}

// At exit the record may go before the lifecycle drops its engine.
TEST(EngineResidency, AnEngineOutlivingItsRecordDropsQuietly) {
  Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> engine = Err(asr::AsrError::inference_failed("unset"));
  {
    auto residency = std::make_shared<EngineResidency>();
    engine = residency->wrap([](const std::string& id) -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
      return std::unique_ptr<asr::AsrEngine>(std::make_unique<ScriptedEngine>(id));
    })("standard");
  }
  ASSERT_TRUE(engine);
  EXPECT_EQ((*engine)->model_id(), "standard");
  engine->reset();
}

}  // namespace
}  // namespace dravo::app::engines
