/*
 * Decodes per-frame class scores into speech runs in absolute sample positions, then joins close
 * runs of one voice and drops short ones. `decode_powerset` makes the runs that `clean_runs` can
 * take, and `same_voice` decides which may be joined.
 */
#include "core/speaker/speech_run.h"

#include <algorithm>

namespace dravo::speaker {

bool same_voice(const SpeechRun& a, const SpeechRun& b) {
  if (a.overlap != b.overlap) return false;
  // A run with no speaker matches any run that has the same overlap flag.
  if (a.speaker && b.speaker) return *a.speaker == *b.speaker;
  return true;
}

uint64_t run_samples(const SpeechRun& r) { return r.end > r.start ? r.end - r.start : 0; }

// The factor is 1/16, milliseconds at 16 kHz, rounded down: 64000 samples give 4000.
uint64_t run_ms(const SpeechRun& r) { return run_samples(r) * 125 / 2000; }

size_t complete_frames(size_t samples) {
  if (samples < kFrameInput) return 0;
  // Counts the frames whose whole input fits: exactly `kFrameInput` samples give 1, and
  // `kFrameStep` more give 2.
  return (samples - (kFrameInput - 1) + kFrameStep - 1) / kFrameStep;
}

namespace {
// A frame's label: 0 silence, 1 + speaker for a single voice, 4 for any overlap.
uint8_t label_of(std::span<const float> frame) {
  size_t best = 0;
  // The strict comparison lets the lower class win a tie.
  for (size_t c = 1; c < frame.size(); ++c)
    if (frame[c] > frame[best]) best = c;
  return static_cast<uint8_t>(best <= 3 ? best : 4);
}
}  // namespace

std::vector<SpeechRun> decode_powerset(std::span<const float> logits, size_t classes, size_t samples,
                                       uint64_t window_start) {
  std::vector<SpeechRun> out;
  if (classes == 0) return out;
  // Rounded up, so 10 logits in 7 classes make 2 frames, the second judged on its 3 values.
  size_t frames = (logits.size() + classes - 1) / classes;
  size_t used = std::min(frames, complete_frames(samples));
  if (used == 0) return out;
  std::vector<uint8_t> labels(used);
  for (size_t f = 0; f < used; ++f) {
    size_t begin = f * classes;
    labels[f] = label_of(logits.subspan(begin, std::min(classes, logits.size() - begin)));
  }
  auto boundary = [&](size_t frame) { return window_start + kFrameOffset + kFrameStep * frame; };
  size_t i = 0;
  while (i < used) {
    size_t j = i + 1;
    while (j < used && labels[j] == labels[i]) ++j;
    if (labels[i] != 0) {
      uint64_t start = boundary(i);
      // Speech in the last used frame extends to the window's end, covering samples that no
      // complete frame reaches.
      uint64_t end = j == used ? window_start + samples : boundary(j);
      if (end > start) {
        SpeechRun r{start, end, std::nullopt, labels[i] == 4};
        if (!r.overlap) r.speaker = static_cast<uint8_t>(labels[i] - 1);
        out.push_back(r);
      }
    }
    i = j;
  }
  return out;
}

std::vector<SpeechRun> clean_runs(std::vector<SpeechRun> runs, uint64_t min_len, uint64_t max_gap) {
  std::stable_sort(runs.begin(), runs.end(), [](const SpeechRun& a, const SpeechRun& b) { return a.start < b.start; });
  std::vector<SpeechRun> merged;
  merged.reserve(runs.size());
  for (const auto& r : runs) {
    if (!merged.empty()) {
      auto& last = merged.back();
      // Touching or overlapping runs stay separate, as does a gap of exactly `max_gap`.
      if (same_voice(last, r) && r.start > last.end && r.start - last.end < max_gap) {
        last.end = std::max(last.end, r.end);
        continue;
      }
    }
    merged.push_back(r);
  }
  size_t pos = 0;
  while (pos < merged.size()) {
    const SpeechRun& r = merged[pos];
    if (run_samples(r) >= min_len) {
      ++pos;
      continue;
    }
    // Dropping a run can bring two of one voice together. With `min_len` 100 and `max_gap` 50, A
    // 0-200, B 200-210, A 210-250 loses B, then the short A extends the first to 250.
    if (pos > 0) {
      SpeechRun& prev = merged[pos - 1];
      bool successor_holds =
          pos + 1 < merged.size() && same_voice(merged[pos + 1], r) && merged[pos + 1].start <= r.end;
      if (same_voice(prev, r) && prev.end < r.start && r.start - prev.end < max_gap && !successor_holds)
        prev.end = std::max(prev.end, r.end);
    }
    // `pos` stays put, as the next run has moved into this slot.
    merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  return merged;
}

}  // namespace dravo::speaker
