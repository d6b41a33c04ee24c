// Speech runs: what segmentation finds in a window of track audio, the decoding of the
// segmentation model's powerset frames into runs, and the tidying of a window's runs
// before they are embedded. Plain values and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dravo::speaker {

// A run of speech on a track, in absolute samples at 16 kHz (end exclusive). A
// single-voice run has a window-local `speaker` (0, 1 or 2); an overlap run has none.
struct SpeechRun {
  uint64_t start = 0;
  uint64_t end = 0;
  std::optional<uint8_t> speaker;
  bool overlap = false;
  bool operator==(const SpeechRun&) const = default;
};

// Equal overlap flags and, when both have one, equal speakers.
bool same_voice(const SpeechRun& a, const SpeechRun& b);
// end − start (0 when negative).
uint64_t run_samples(const SpeechRun& r);
// Milliseconds of a run: its samples / 16, rounded down.
uint64_t run_ms(const SpeechRun& r);

// The segmentation model's frame geometry: frame k of a window covers the 991 samples
// from 270k; its boundary in the window is at 855 + 270k.
inline constexpr size_t kSegmenterWindow = 160000;
inline constexpr size_t kFrameInput = 991;
inline constexpr size_t kFrameStep = 270;
inline constexpr size_t kFrameOffset = 855;

// Frames of a window of `samples` real samples: ceil((N − 990) / 270) from 991 on.
size_t complete_frames(size_t samples);

// Decodes powerset logits (`classes` values per frame, the last frame possibly short)
// into the runs of a window of `samples` real samples starting at `window_start`:
// class 0 silence, 1–3 single speakers 0–2, higher classes overlap.
std::vector<SpeechRun> decode_powerset(std::span<const float> logits, size_t classes, size_t samples,
                                       uint64_t window_start);

// Merges gaps below `max_gap` within one voice, then drops runs shorter than `min_len`
// (a dropped run may first extend its predecessor of the same voice). Sorted by start.
std::vector<SpeechRun> clean_runs(std::vector<SpeechRun> runs, uint64_t min_len, uint64_t max_gap);

}  // namespace dravo::speaker
