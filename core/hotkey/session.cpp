/*
 * Carries a dictation session's failure from the thread that hits it to the driver, and discards
 * live recognisers that were not used. A reporter checks that its epoch is current, latches the
 * failure, which also sets the stop flag, and then sends an Ended edge. The latch's state sits
 * under one mutex, while the stop flag is a separate atomic that can be polled without it. Reaping
 * joins a consumer thread and so blocks, which is why the background route empties the slot and
 * moves the join to the blocking pool.
 */
#include "core/hotkey/session.h"

#include <fmt/format.h>

#include "core/base/log.h"

namespace dravo::hotkey {

namespace {
constexpr std::string_view kTarget = "dravo_core::hotkey";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

SessionFailure::SessionFailure()
    : state_(std::make_shared<State>()), stop_flag_(std::make_shared<std::atomic<bool>>(false)) {}

bool SessionFailure::report(SessionFailureCause cause, std::string message) {
  std::lock_guard lock(state_->mu);
  // An earlier cancel also refuses the report, so the reporter gets false and sends no Ended edge.
  if (state_->failure || state_->cancelled) return false;
  state_->failure.emplace(cause, std::move(message));
  stop_flag_->store(true, std::memory_order_release);
  return true;
}

void SessionFailure::cancel() {
  {
    std::lock_guard lock(state_->mu);
    state_->cancelled = true;
  }
  stop_flag_->store(true, std::memory_order_release);
}

std::optional<std::pair<SessionFailureCause, std::string>> SessionFailure::failure() const {
  std::lock_guard lock(state_->mu);
  if (state_->cancelled) return std::nullopt;
  return state_->failure;
}

std::optional<std::string> SessionFailure::claim_notification() {
  std::lock_guard lock(state_->mu);
  if (state_->cancelled || state_->notified || !state_->failure) return std::nullopt;
  // Check and set share one lock, so of several threads claiming at once only one gets the
  // message.
  state_->notified = true;
  return state_->failure->second;
}

bool SessionFailure::was_notified() const {
  std::lock_guard lock(state_->mu);
  return state_->notified;
}

void SessionFailureReporter::operator()(SessionFailureCause cause, std::string message) const {
  if (counter_->load(std::memory_order_acquire) != epoch_) return;
  // report() is not const, so a copy is used; it shares its state and stop flag with failure_.
  SessionFailure latch = failure_;
  if (!latch.report(cause, std::move(message))) return;
  // The driver may have moved on since the first load; the failure then stays latched but no Ended
  // is sent.
  if (counter_->load(std::memory_order_acquire) != epoch_) return;
  (void)sender_.try_send(HotkeyEvent{epoch_, Clock::now(), role_, HotkeyEdge::Ended});
}

FailureReporter SessionFailureReporter::as_callback() const {
  return [self = *this](uint8_t cause, std::string message) {
    self(cause == 0 ? SessionFailureCause::Capture : SessionFailureCause::Asr, std::move(message));
  };
}

void reap_fast_path(FastPath fast_path) {
  // Each reason is a string literal, so the view outlives the reset of fast_path below.
  std::string_view reason = std::visit(
      Overloaded{
          [](FastPathUnavailable&) -> std::string_view { return "unavailable fast path had no consumer to discard"; },
          [](FastPathSegmentation& s) -> std::string_view {
            // Two levels of failure: the join fails if the thread threw, and a joined result may
            // itself hold an error.
            auto r = s.thread.join();
            if (!r) return "segmentation consumer panic discarded";
            return *r ? "segmentation outcome discarded" : "segmentation abort discarded";
          },
          [](FastPathStreaming& s) -> std::string_view {
            auto r = s.thread.join();
            if (!r) return "streaming consumer panic discarded";
            return *r ? "streaming engine/feeder discarded without finalize" : "streaming load failure discarded";
          },
      },
      fast_path);
  fast_path = FastPathUnavailable{};  // drops the thread handle and the progress counter
  log::debug(kTarget, "fast-path consumer reaped after cancel/failure; nothing delivered", {{"reason", reason}});
}

void start_background_reap(FastPath fast_path, std::shared_ptr<OrphanGauge> pending, rt::Handle runtime) {
  pending->raise();
  // The job owns the fast path; the count is lowered when the job is done with it, even
  // when the job is dropped before it ran.
  OrphanGauge* raw = pending.get();
  // Used only for its deleter, which lowers the gauge when the last copy goes and keeps it alive
  // until then; raw is not freed here.
  std::shared_ptr<OrphanGauge> lower(raw, [pending = std::move(pending)](OrphanGauge*) { pending->lower(); });
  auto holder = std::make_shared<std::optional<FastPath>>(std::move(fast_path));
  (void)runtime.spawn_blocking([holder, lower]() mutable {
    if (*holder) reap_fast_path(std::move(**holder));
    // The fast path goes before the guard, so the count cannot fall while the job still holds it.
    holder->reset();
    lower.reset();
  });
}

void reap_slot_in_background(FastPathSlot& slot, const std::shared_ptr<OrphanGauge>& pending, rt::Handle runtime) {
  if (auto fp = slot.take()) start_background_reap(std::move(*fp), pending, std::move(runtime));
}

std::optional<std::string> CaptureOutcome::input_device_name() const {
  // The generic lambda catches the two variants that hold no recording; the exact overloads win
  // for the others.
  return std::visit(Overloaded{
                        [](const CaptureRecorded& r) { return r.recording.device_name; },
                        [](const CaptureDeviceLost& r) { return r.partial.device_name; },
                        [](const CaptureDiscarded& r) { return r.recording.device_name; },
                        [](const auto&) { return std::optional<std::string>(); },
                    },
                    v);
}

}  // namespace dravo::hotkey
