/*
 * Adapts the push-to-talk state to the interface other areas call, reading the state's members at
 * each query instead of caching them. The adapter shares ownership of the state, so holding the
 * adapter keeps the state alive. A null state gives a null adapter, which is why the methods can
 * dereference the state without a check.
 */
#include "app/services/dictation_side.h"

#include "app/hotkey/hotkey_state.h"
#include "app/services/local_server.h"

namespace dravo::app::services {
namespace {

class PushToTalkSide final : public commands::DictationSide {
 public:
  explicit PushToTalkSide(std::shared_ptr<hotkey::HotkeyState> state) : state_(std::move(state)) {}

  bool holds_activity() const override {
    // A state with no coordinator counts as holding nothing.
    if (!state_->coordinator) return false;
    return state_->coordinator->with([](dravo::hotkey::Coordinator& c) { return c.holds_activity(); });
  }
  bool coordinator_busy() const override {
    return state_->coordinator && state_->coordinator->state() != dravo::hotkey::CoordinatorState::Idle;
  }
  std::shared_ptr<asr::AsrLifecycle> asr() const override { return state_->asr; }
  std::shared_ptr<config::KeyStore> keys() const override { return state_->keys; }
  std::shared_ptr<llm::LlmGateway> gateway() const override { return state_->gateway; }
  std::shared_ptr<llm::SidecarSupervisor> local_server() const override {
    // `dynamic_cast` gives null both for an empty supervisor and for one of another type, so
    // callers get a core only from a `LocalServerSupervisor`.
    auto* local = dynamic_cast<LocalServerSupervisor*>(state_->supervisor.get());
    return local ? local->core() : nullptr;
  }
  std::shared_ptr<pipeline_runner::TraceSink> trace_sink() const override { return state_->trace_sink; }
  void record_usage(const pipeline_runner::UsageSignalRecord& signal) const override {
    (void)hotkey::record_usage_signal(state_.get(), signal);
  }
  std::shared_ptr<std::atomic<uint64_t>> overlay_generation() const override { return state_->overlay_generation; }
  bool wiping() const override { return state_->remove_all_data->load(); }

 private:
  std::shared_ptr<hotkey::HotkeyState> state_;
};

}  // namespace

std::shared_ptr<commands::DictationSide> dictation_side(std::shared_ptr<hotkey::HotkeyState> state) {
  if (!state) return nullptr;
  return std::make_shared<PushToTalkSide>(std::move(state));
}

}  // namespace dravo::app::services
