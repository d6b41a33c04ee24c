/*
 * Turns speech flags into time ranges and sample copies. The frames are first joined into ordered
 * regions; frames out of order end the decision early, with the whole clip kept. Otherwise the
 * regions are taken as one span, or merged, filtered by length and padded one by one, and the
 * totals are summed from the ranges kept. Cutting the samples is a later, separate step that needs
 * only the kept ranges and their total.
 */
#include "core/asr/vad.h"

#include <algorithm>
#include <limits>

#include "core/base/saturating.h"

namespace dravo::asr {

std::string_view to_string(VadDecision decision) {
  switch (decision) {
    case VadDecision::Trimmed: return "trimmed";
    case VadDecision::Silence: return "silence";
    case VadDecision::Dropped: return "dropped";
    case VadDecision::Degraded: return "degraded";
  }
  return "degraded";
}

namespace {

// Speech regions from frames; none when the frames are out of order.
std::optional<std::vector<TimeRange>> regions_of(std::span<const SpeechFrame> frames) {
  std::vector<TimeRange> regions;
  std::optional<uint32_t> previous_start;
  for (const auto& f : frames) {
    // Quiet frames take part in this check too, and equal starts pass: quiet 32-64 followed by
    // speech 32-64 is in order.
    if (previous_start && f.start_ms < *previous_start) return std::nullopt;
    previous_start = f.start_ms;
    if (!f.is_speech) continue;
    // Touching counts as joined, so 0-32 and 32-64 give 0-64. The max keeps the longer end when a
    // frame lies inside the region.
    if (!regions.empty() && f.start_ms <= regions.back().second) {
      regions.back().second = std::max(regions.back().second, f.end_ms);
    } else {
      regions.emplace_back(f.start_ms, f.end_ms);
    }
  }
  return regions;
}

// A reversed range has length 0; a plain unsigned subtraction would wrap to a huge value.
uint32_t length(const TimeRange& r) { return r.second > r.first ? r.second - r.first : 0; }

}  // namespace

VadResult VadResult::degraded(std::string_view engine, uint64_t duration_ms, std::string reason) {
  VadResult r;
  r.decision = VadDecision::Degraded;
  r.kept = {{0, saturating_cast<uint32_t>(duration_ms)}};
  r.input_ms = duration_ms;
  r.kept_ms = duration_ms;
  r.engine = std::string(engine);
  r.degraded_reason = std::move(reason);
  return r;
}

namespace vad {

VadResult decide(std::span<const SpeechFrame> frames, uint64_t duration_ms, const VadPolicy& policy,
                 std::string_view engine) {
  auto regions = regions_of(frames);
  if (!regions) {
    return VadResult::degraded(engine, duration_ms,
                               "vad engine reported non-monotonic speech frames (out-of-order regions); degrading to "
                               "untrimmed passthrough rather than risk silently corrupting/dropping a region");
  }
  const uint32_t limit = saturating_cast<uint32_t>(duration_ms);
  auto pad = [&](TimeRange r) {
    // Comparing before subtracting stops the start from wrapping: 50 with a pad of 100 gives 0.
    // The end is added in 64 bits for the same reason, then capped at the clip's end.
    uint32_t start = r.first > policy.pad_before_ms ? r.first - policy.pad_before_ms : 0;
    uint64_t end = static_cast<uint64_t>(r.second) + policy.pad_after_ms;
    return TimeRange{start, std::min<uint32_t>(saturating_cast<uint32_t>(end), limit)};
  };
  VadResult result;
  if (policy.single_span) {
    if (regions->empty()) {
      result.decision = VadDecision::Silence;
    } else {
      TimeRange span{regions->front().first, regions->back().second};
      // The silence between regions counts here, and padding does not: 1000-1200 and 5000-5200
      // measure 4200 ms together.
      if (length(span) < policy.min_speech_ms) {
        result.decision = VadDecision::Dropped;
        result.dropped_regions = 1;
      } else {
        result.decision = VadDecision::Trimmed;
        result.kept = {pad(span)};
      }
    }
  } else {
    std::vector<TimeRange> merged;
    for (const auto& r : *regions) {
      if (!merged.empty()) {
        uint32_t gap = r.first > merged.back().second ? r.first - merged.back().second : 0;
        // Merging comes before the length filter so that close bursts count as one. With a merge
        // gap of 200 and a minimum of 300, 0-200 and 300-500 become 0-500 and survive, though each
        // alone is too short.
        if (gap <= policy.merge_gap_ms) {
          merged.back().second = std::max(merged.back().second, r.second);
          continue;
        }
      }
      merged.push_back(r);
    }
    std::vector<TimeRange> long_enough;
    for (const auto& r : merged) {
      if (length(r) >= policy.min_speech_ms) long_enough.push_back(r);
    }
    if (long_enough.empty()) {
      result.decision = merged.empty() ? VadDecision::Silence : VadDecision::Dropped;
      result.dropped_regions = merged.size();
    } else {
      for (const auto& r : long_enough) {
        TimeRange p = pad(r);
        // Padding can make neighbours overlap. Joining them here keeps shared samples from being
        // copied twice and counted twice in kept_ms.
        if (!result.kept.empty() && p.first <= result.kept.back().second) {
          result.kept.back().second = std::max(result.kept.back().second, p.second);
        } else {
          result.kept.push_back(p);
        }
      }
      result.decision = VadDecision::Trimmed;
      result.dropped_regions = merged.size() - long_enough.size();
    }
  }
  for (const auto& r : result.kept) result.kept_ms += length(r);
  result.input_ms = duration_ms;
  result.trimmed_ms = duration_ms > result.kept_ms ? duration_ms - result.kept_ms : 0;
  result.engine = std::string(engine);
  return result;
}

std::vector<float> apply(std::span<const float> samples, uint32_t sample_rate, const VadResult& result) {
  std::vector<float> out;
  out.reserve(static_cast<size_t>(static_cast<uint64_t>(sample_rate) * result.kept_ms / 1000));
  for (const auto& [start, end] : result.kept) {
    // At 16000 Hz, 10-20 ms is samples 160 to 320. Only the end is capped to the samples, so a
    // range starting beyond them has from at or above to and is skipped.
    uint64_t from = static_cast<uint64_t>(sample_rate) * start / 1000;
    uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(sample_rate) * end / 1000, samples.size());
    if (from < to)
      out.insert(out.end(), samples.begin() + static_cast<ptrdiff_t>(from),
                 samples.begin() + static_cast<ptrdiff_t>(to));
  }
  return out;
}

}  // namespace vad
}  // namespace dravo::asr
