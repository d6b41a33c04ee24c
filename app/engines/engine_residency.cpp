#include "app/engines/engine_residency.h"

namespace dravo::app::engines {
namespace {

// The loaded engine as the lifecycle holds it; tells the record when it goes.
class ResidentEngine final : public asr::AsrEngine {
 public:
  ResidentEngine(std::unique_ptr<asr::AsrEngine> inner, std::function<void()> on_drop)
      : inner_(std::move(inner)), on_drop_(std::move(on_drop)) {}
  ~ResidentEngine() override {
    inner_.reset();
    on_drop_();
  }
  std::string_view name() const override { return inner_->name(); }
  std::string model_id() const override { return inner_->model_id(); }
  asr::BackendReport backend_report() const override { return inner_->backend_report(); }
  std::optional<uint32_t> model_size_mib() const override { return inner_->model_size_mib(); }
  uint8_t engine_class() const override { return inner_->engine_class(); }
  Result<asr::Transcript, asr::AsrError> transcribe(std::span<const float> samples) override {
    return inner_->transcribe(samples);
  }

 private:
  std::unique_ptr<asr::AsrEngine> inner_;
  std::function<void()> on_drop_;
};

}  // namespace

std::string_view phase_word(EnginePhase phase) { return phase == EnginePhase::Loading ? "loading" : "ready"; }

asr::EngineLoader EngineResidency::wrap(asr::EngineLoader inner) {
  std::weak_ptr<EngineResidency> weak = weak_from_this();
  return [weak, inner = std::move(inner)](const std::string& model_id)
             -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
    auto self = weak.lock();
    if (!self) return inner(model_id);
    uint64_t load = 0;
    {
      std::lock_guard lock(self->mu_);
      load = ++self->load_;
    }
    self->set(model_id, EnginePhase::Loading);
    auto engine = inner(model_id);
    if (!engine) {
      self->set(model_id, std::nullopt);
      return engine;
    }
    self->set(model_id, EnginePhase::Ready);
    return std::unique_ptr<asr::AsrEngine>(std::make_unique<ResidentEngine>(
        std::move(*engine), [weak, model_id, load] {
          if (auto s = weak.lock()) s->dropped(model_id, load);
        }));
  };
}

std::optional<EnginePhase> EngineResidency::phase_of(std::string_view model_id) const {
  std::lock_guard lock(mu_);
  if (model_id_ != model_id) return std::nullopt;
  return phase_;
}

void EngineResidency::set(const std::string& model_id, std::optional<EnginePhase> phase) {
  {
    std::lock_guard lock(mu_);
    model_id_ = model_id;
    phase_ = phase;
  }
  if (observer_) observer_(model_id, phase);
}

void EngineResidency::dropped(const std::string& model_id, uint64_t load) {
  {
    std::lock_guard lock(mu_);
    if (load != load_) return;  // a newer load has taken over the record
    phase_.reset();
  }
  if (observer_) observer_(model_id, std::nullopt);
}

}  // namespace dravo::app::engines
