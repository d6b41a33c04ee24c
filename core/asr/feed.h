// Feeding a streaming engine: fixed-size pieces (`feed_split`), the live dictation
// feeder that gives up at its first failure (`LiveStreamFeeder`), and the one-shot
// failure notifier. All are used on the thread that owns the engine.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/asr/asr.h"

namespace dravo::asr {

// One grain of the streaming engine: 8,960 samples, 560 ms at 16 kHz.
inline constexpr size_t kGrainSamples = 8960;

// Feeds `samples` in pieces of `chunk` samples (chunk 0: the whole buffer in one
// call). The first error ends the call; the updates gathered so far are dropped.
Result<std::vector<StreamUpdate>, AsrError> feed_split(StreamingAsrEngine& engine, std::span<const float> samples,
                                                       size_t chunk);

class LiveStreamFeeder {
 public:
  void feed(StreamingAsrEngine& engine, std::span<const float> samples, size_t chunk);
  // Gives the stream up; only the first reason is kept (and logged).
  void abandon(std::string_view reason, const std::string& detail);
  const std::optional<std::string_view>& abandoned() const { return abandoned_; }

 private:
  std::optional<std::string_view> abandoned_;  // reason codes are static texts
};

using FailureNotifier = std::optional<std::function<void(std::string)>>;

// Calls the notifier with `failure` and consumes it; later failures are dropped.
void notify_asr_failure(FailureNotifier& notifier, std::string failure);

}  // namespace dravo::asr
