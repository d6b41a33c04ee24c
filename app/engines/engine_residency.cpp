/*
 * Wraps engine loaders so that a load, and later the loss of its engine, change one shared record
 * and are told to an observer. Both wrappers run `track`, which marks the model loading, calls the
 * real loader, then marks it ready or clears it. The engine handed out is a `Resident`, which
 * forwards calls to the real one and reports its own destruction. A load number ties that report
 * to its load.
 */
#include "app/engines/engine_residency.h"

namespace dravo::app::engines {
namespace {

// A loaded engine as its holder keeps it (`Base`: the lifecycle's engine, or a live
// stream's); tells the record when it goes.
template <typename Base>
class Resident : public Base {
 public:
  Resident(std::unique_ptr<Base> inner, std::function<void()> on_drop)
      : inner_(std::move(inner)), on_drop_(std::move(on_drop)) {}
  ~Resident() override {
    // The inner engine is destroyed first, so the drop is reported once the engine is gone. Left
    // to member destruction, it would still exist while `on_drop_` runs.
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

 protected:
  std::unique_ptr<Base> inner_;

 private:
  std::function<void()> on_drop_;
};

using ResidentEngine = Resident<asr::AsrEngine>;

// The streaming engine a live stream loads for itself (Instant), kept until the
// stream's session ends.
class ResidentStreamingEngine final : public Resident<asr::StreamingAsrEngine> {
 public:
  using Resident::Resident;
  Result<asr::StreamUpdate, asr::AsrError> feed_chunk(std::span<const float> samples) override {
    return inner_->feed_chunk(samples);
  }
  Result<asr::Transcript, asr::AsrError> finalize_stream() override { return inner_->finalize_stream(); }
  void reset_stream() override { inner_->reset_stream(); }
  std::chrono::nanoseconds stream_queue_wait() const override { return inner_->stream_queue_wait(); }
  uint64_t stream_paired_grains() const override { return inner_->stream_paired_grains(); }
};

}  // namespace

std::string_view phase_word(EnginePhase phase) { return phase == EnginePhase::Loading ? "loading" : "ready"; }

template <typename Wrapped, typename Engine, typename Load>
Result<std::unique_ptr<Engine>, asr::AsrError> EngineResidency::track(const std::weak_ptr<EngineResidency>& weak,
                                                                      const std::string& model_id, const Load& load) {
  auto self = weak.lock();
  // With the record gone the load still happens, but the engine comes back unwrapped. Otherwise
  // `self` keeps the record alive until the load is over.
  if (!self) return load();
  uint64_t number = 0;
  {
    std::lock_guard lock(self->mu_);
    // Say load 1 made an engine and load 2 has begun: when engine 1 goes, its number 1 differs
    // from `load_` at 2, and `dropped` leaves the record alone.
    number = ++self->load_;
  }
  self->set(model_id, EnginePhase::Loading);
  // `mu_` is free here, so `phase_of` can answer during a long load, even when the loader itself
  // asks.
  auto engine = load();
  if (!engine) {
    self->set(model_id, std::nullopt);
    return engine;
  }
  self->set(model_id, EnginePhase::Ready);
  // The weak pointer lets the engine outlive the record without keeping it alive.
  return std::unique_ptr<Engine>(std::make_unique<Wrapped>(std::move(*engine), [weak, model_id, number] {
    if (auto s = weak.lock()) s->dropped(model_id, number);
  }));
}

asr::EngineLoader EngineResidency::wrap(asr::EngineLoader inner) {
  // `weak_from_this` needs a record owned by a `shared_ptr`; without one, loads go unrecorded.
  return [weak = weak_from_this(), inner = std::move(inner)](const std::string& model_id) {
    return track<ResidentEngine, asr::AsrEngine>(weak, model_id, [&] { return inner(model_id); });
  };
}

asr::StreamingLoader EngineResidency::wrap_streaming(asr::StreamingLoader inner) {
  return [weak = weak_from_this(), inner = std::move(inner)](const std::filesystem::path& folder,
                                                             const std::string& model_id) {
    return track<ResidentStreamingEngine, asr::StreamingAsrEngine>(weak, model_id,
                                                                   [&] { return inner(folder, model_id); });
  };
}

std::optional<EnginePhase> EngineResidency::phase_of(std::string_view model_id) const {
  std::lock_guard lock(mu_);
  // The id stays after a failure or a drop, so a match can still give an empty phase.
  if (model_id_ != model_id) return std::nullopt;
  return phase_;
}

void EngineResidency::set(const std::string& model_id, std::optional<EnginePhase> phase) {
  {
    std::lock_guard lock(mu_);
    model_id_ = model_id;
    phase_ = phase;
  }
  // Called unlocked, so an observer may call `phase_of`, which takes the same non-recursive mutex.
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
