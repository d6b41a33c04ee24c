/*
 * Holds the small steps that the capture sink and the runs have in common. Each one pairs or
 * contains an effect: a raised gauge is lowered when its handle goes, a throwing trace sink ends
 * in a log line, and a run's return to idle happens once, through `finish` or the destructor.
 */
#include "app/hotkey/pipeline_shared.h"

#include <limits>

#include "core/base/log.h"
#include "core/hotkey/watchdog.h"

namespace dravo::app::hotkey {
namespace {

namespace hk = dravo::hotkey;
namespace pr = dravo::pipeline_runner;

constexpr std::string_view kTarget = "dravo_app::hotkey::pipeline";

}  // namespace

std::shared_ptr<void> hold_in_flight(const std::shared_ptr<dravo::OrphanGauge>& runs) {
  if (!runs) return nullptr;
  runs->raise();
  // The deleter frees nothing; it lowers the gauge, and its captured copy keeps the gauge alive
  // until then.
  return std::shared_ptr<void>(runs.get(), [runs](void*) { runs->lower(); });
}

uint64_t captured_ms(uint64_t samples, uint32_t sample_rate) {
  if (sample_rate == 0) return 0;
  const unsigned __int128 product = static_cast<unsigned __int128>(samples) * 1000u;
  // The product is clamped before the division: 48000 samples at 16000 Hz give 48000000 / 16000 =
  // 3000 ms.
  const uint64_t saturated = product > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                                            : static_cast<uint64_t>(product);
  return saturated / sample_rate;
}

void record_trace_guarded(pr::TraceSink& sink, pr::DictationTrace trace, std::string_view message) {
  // Copied first, because `trace` is moved into the sink before a failure can be reported.
  const std::string trace_id = trace.trace_id;
  auto report = [&](std::string_view panic) {
    log::error(kTarget, message, {{"trace_id", trace_id}, {"panic", panic}});
  };
  try {
    sink.record(std::move(trace));
  } catch (const std::exception& e) {
    report(e.what());
  } catch (const std::string& s) {
    report(s);
  } catch (const char* s) {
    report(s ? s : "non-string panic payload");
  } catch (...) {
    report("non-string panic payload");
  }
}

FinishGuard::FinishGuard(hk::OverlayContext overlay, std::shared_ptr<hk::SharedCoordinator> coordinator)
    : overlay_(std::move(overlay)), coordinator_(std::move(coordinator)) {}

FinishGuard::~FinishGuard() {
  try {
    finish();
  } catch (...) {
    // Nothing left to undo; the overlay's own watchdog still hides it.
  }
}

void FinishGuard::finish() {
  if (finished_) return;
  // Set before the calls, so a throw from them does not make the destructor repeat them.
  finished_ = true;
  coordinator_->finish_processing();
  if (!final_stage_.load()) hk::spawn_overlay_hide_watchdog(overlay_, hk::DictationStatePayload::idle());
}

}  // namespace dravo::app::hotkey
