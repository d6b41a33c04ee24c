/*
 * Runs one live recognition on its own thread and hands the still open engine to whoever joins
 * that thread. The start claims a shared flag by compare-exchange, the spawn moves every input
 * into the thread body, and the body unloads the resident engine before it loads its own and reads
 * the tap. A failure before the feed loop gives an error outcome and lowers the flag. A feed
 * abandoned midway still gives a session: it carries the reason, refuses to finalise, and keeps
 * the flag raised until its hold is released or dropped.
 */
#include "asr/live_consumer.h"

#include <fmt/format.h>

#include "asr/load_engine.h"
#include "asr/nemotron_stream.h"
#include "asr/registry.h"

namespace dravo::asr {
namespace {

constexpr std::string_view kTapGapDetail =
    "capture-tap dropped a chunk before this streaming feed consumer could read it";

// Steps 2 to 5 of the thread: resolve, load, check, feed. The engine is left in
// `engine` even on failure so the caller drops it.
Result<std::optional<std::string_view>, std::string> run_feed(const std::string& model_id, const TapReceiver& tap,
                                                              const LossCounter& losses, const StreamingLoader& loader,
                                                              std::unique_ptr<StreamingAsrEngine>& engine) {
  // The id must equal a registry id exactly; unlike `load_engine`, no legacy id is translated
  // here. Both registry checks come before `model_folder`, which may download.
  const AsrModelSpec* row = nullptr;
  for (const auto& r : registry()) {
    if (r.id == model_id) row = &r;
  }
  if (!row) return Err(fmt::format("{} is not a registry entry", model_id));
  if (!row->enabled) return Err(fmt::format("{} is disabled in the registry", model_id));
  auto folder = model_folder(*row);
  if (!folder) return Err(fmt::format("nemotron artifact resolution failed: {}", folder.error()));
  auto loaded = loader(*folder, model_id);
  if (!loaded) return Err(fmt::format("nemotron engine load failed: {}", loaded.error()));
  engine = std::move(*loaded);
  // Checked before the first block, so audio never reaches an engine that reports another id than
  // the one asked for.
  if (std::string loaded_id = engine->model_id(); loaded_id != model_id) {
    return Err(fmt::format("streaming engine identity mismatch: requested {}, loaded {}", model_id, loaded_id));
  }
  engine->reset_stream();
  LiveStreamFeeder feeder;
  drive_live_capture_feed(tap, losses, *engine, feeder);
  // An abandoned feed is a success of this function that carries a reason; an empty optional means
  // the tap closed with nothing lost. The feeder dies on return, so the reason must view text that
  // outlives it, as `kTapGapReason` does.
  return feeder.abandoned();
}

}  // namespace

ResidencyHold& ResidencyHold::operator=(ResidencyHold&& o) noexcept {
  if (this != &o) {
    // Lowers the flag held so far; overwriting the pointer alone would leave that flag raised. The
    // moved-from hold ends up null, so its destructor stores nothing. Without the self-check,
    // assigning a hold to itself would give up its own flag.
    release();
    flag_ = std::move(o.flag_);
  }
  return *this;
}

void ResidencyHold::release() {
  // The release store pairs with the compare-exchange in `start_live_streaming_consumer`, so the
  // next owner sees what was done before the flag fell. The reset makes a second call do nothing,
  // even if someone else has raised the flag since.
  if (flag_) flag_->store(false, std::memory_order_release);
  flag_.reset();
}

Result<Transcript, std::string> StreamingConsumerSession::finalize_streamed() {
  if (abandon_reason) return Err(fmt::format("live stream abandoned ({})", *abandon_reason));
  const std::string id = engine->model_id();
  const BackendReport report = engine->backend_report();
  auto t = engine->finalize_stream();
  if (!t) return Err(t.error().to_string());
  // The same id fills both id arguments, since `run_feed` has already refused an engine whose id
  // differs from the requested one.
  if (!result_matches(id, id, report, *t)) {
    return Err(fmt::format("loaded model {} on {}; result reported model {} on {}", id, report.in_force, t->model_id,
                           t->backend));
  }
  return std::move(*t);
}

StreamingLoader nemotron_streaming_loader() {
  return [](const std::filesystem::path& folder,
            const std::string& id) -> Result<std::unique_ptr<StreamingAsrEngine>, AsrError> {
    auto engine = NemotronAsrEngine::load(folder, id);
    if (!engine) return Err(engine.error());
    return std::unique_ptr<StreamingAsrEngine>(std::move(*engine));
  };
}

void drive_live_capture_feed(const TapReceiver& tap, const LossCounter& losses, StreamingAsrEngine& engine,
                             LiveStreamFeeder& feeder) {
  for (;;) {
    auto block = tap.recv_blocking();
    if (!block) {  // the capture has ended and closed the tap
      // A loss after the last block has no later block to reveal it, so the counter is read once
      // more at the close.
      if (losses->load(std::memory_order_acquire) != 0) feeder.abandon(kTapGapReason, std::string(kTapGapDetail));
      return;
    }
    // Read after the receive and before the feed: a block that follows a gap must not be joined to
    // audio it does not continue. Any count but zero ends the feed, including one already there at
    // the start.
    if (losses->load(std::memory_order_acquire) != 0) {
      feeder.abandon(kTapGapReason, std::string(kTapGapDetail));
      return;
    }
    if (!block->empty()) feeder.feed(engine, *block, kGrainSamples);
    if (feeder.abandoned()) return;
  }
}

Result<rt::JoinHandle<ConsumerOutcome>, Error> spawn_live_streaming_consumer_inner(
    std::string model_id, TapReceiver tap, LossCounter losses, std::shared_ptr<AsrLifecycle> lifecycle,
    std::shared_ptr<std::atomic<bool>> flag, FailureNotifier notifier, StreamingLoader loader) {
  // The hold travels with the thread's inputs: if the thread never starts, dropping
  // them lowers the flag.
  auto body = [model_id = std::move(model_id), tap = std::move(tap), losses = std::move(losses),
               lifecycle = std::move(lifecycle), hold = ResidencyHold(std::move(flag)), notifier = std::move(notifier),
               loader = std::move(loader)]() mutable -> ConsumerOutcome {
    {
      // The resident engine goes first, so the two models need not be in memory together. The
      // inner scope frees the lock before the load, which may take as long as a download.
      auto guard = lifecycle->lock_state();
      (void)unload_locked(*guard, UnloadReason::Released);
    }
    std::unique_ptr<StreamingAsrEngine> engine;
    Result<std::optional<std::string_view>, std::string> fed = Err(std::string());
    // A throw becomes an ordinary failure here, so it too is notified, drops the engine and lowers
    // the flag.
    try {
      fed = run_feed(model_id, tap, losses, loader, engine);
    } catch (...) {
      fed = Err(std::string("streaming consumer panicked"));
    }
    if (!fed) {
      notify_asr_failure(notifier, fed.error());
      // The engine is destroyed before the flag falls, since a lowered flag lets another consumer
      // start loading at once.
      engine.reset();
      hold.release();
      return Err(fed.error());
    }
    std::optional<std::string> reason;
    if (*fed) {
      reason = std::string(**fed);
      notify_asr_failure(notifier, fmt::format("streaming consumer failed: {}", *reason));
    }
    return StreamingConsumerSession{std::move(engine), std::move(hold), std::move(reason), std::move(notifier)};
  };
  return spawn_thread(std::string(kFeedThreadName), std::move(body));
}

Result<rt::JoinHandle<ConsumerOutcome>, std::string> start_live_streaming_consumer(
    std::string model_id, TapReceiver tap, LossCounter losses, std::shared_ptr<AsrLifecycle> lifecycle,
    FailureNotifier notifier, StreamingLoader loader) {
  auto flag = lifecycle->streaming_owns_residency();
  bool expected = false;
  // Of two racing starts only one sees false and wins. The loser returns before any
  // `ResidencyHold` exists, so it cannot lower the winner's flag.
  if (!flag->compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    AsrError busy(AsrError::Kind::Busy, "another standalone streaming engine is still active");
    return Err(fmt::format("standalone ASR residency is occupied: {}", busy));
  }
  auto handle = spawn_live_streaming_consumer_inner(std::move(model_id), std::move(tap), std::move(losses),
                                                    std::move(lifecycle), flag, std::move(notifier), std::move(loader));
  if (!handle) return Err(fmt::format("streaming consumer failed to spawn: {}", handle.error()));
  return std::move(*handle);
}

}  // namespace dravo::asr
