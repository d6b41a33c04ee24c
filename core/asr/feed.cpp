/*
 * Passes audio to a streaming engine in order and handles its failures. LiveStreamFeeder runs
 * feed_split and turns its first error into a lasting abandoned state that blocks further feeding.
 */
#include "core/asr/feed.h"

#include <algorithm>
#include <utility>

#include "core/base/log.h"

namespace dravo::asr {

Result<std::vector<StreamUpdate>, AsrError> feed_split(StreamingAsrEngine& engine, std::span<const float> samples,
                                                       size_t chunk) {
  std::vector<StreamUpdate> updates;
  // Zero needs its own path: the division below would be by zero. An empty buffer still makes one
  // call here, but none in the loop.
  if (chunk == 0) {
    auto update = engine.feed_chunk(samples);
    if (!update) return Err(update.error());
    updates.push_back(std::move(*update));
    return updates;
  }
  // Rounds up to the number of pieces: 20000 samples in chunks of 8960 give 2 + 1 = 3.
  updates.reserve(samples.size() / chunk + (samples.size() % chunk != 0 ? 1 : 0));
  while (!samples.empty()) {
    size_t n = std::min(chunk, samples.size());
    auto update = engine.feed_chunk(samples.first(n));
    if (!update) return Err(update.error());
    updates.push_back(std::move(*update));
    samples = samples.subspan(n);
  }
  return updates;
}

void LiveStreamFeeder::feed(StreamingAsrEngine& engine, std::span<const float> samples, size_t chunk) {
  if (abandoned_) return;
  auto result = feed_split(engine, samples, chunk);
  if (!result) {
    abandon("feed_chunk_failed", "streaming asr engine failed mid-capture-feed: " + result.error().to_string());
  }
}

void LiveStreamFeeder::abandon(std::string_view reason, const std::string& detail) {
  if (abandoned_) return;
  log::warn("dravo_core::asr::feed", detail + "; abandoning the live stream", {{"reason", reason}});
  abandoned_ = reason;
}

void notify_asr_failure(FailureNotifier& notifier, std::string failure) {
  if (!notifier) return;
  // Moved out and cleared before the call, so a callback that reaches the same notifier again
  // finds it empty.
  auto call = std::move(*notifier);
  notifier.reset();
  call(std::move(failure));
}

}  // namespace dravo::asr
