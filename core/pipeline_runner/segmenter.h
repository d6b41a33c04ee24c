// Live segmentation of dictation audio: `LiveSegmenter` cuts 16 kHz audio into speech
// segments as it arrives (after a pause, at a late start, at the quietest point once
// the buffer grows long, or at a hard limit), and `decode_segment_with_failure` trims a
// segment's silent edges and decodes it. `SegmentationAbort` is why a dictation's
// segmentation gave up. A segmenter belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/asr/asr.h"
#include "core/asr/vad.h"
#include "core/base/result.h"
#include "core/pipeline_runner/live_asr.h"

namespace dravo::pipeline_runner {

inline constexpr std::string_view kSegmentationTarget = "dravo_core::segmentation";

// Durations in ms; the defaults are the dictation's values.
struct SegmenterConfig {
  uint32_t trailing_silence_ms = 900;
  uint32_t pad_ms = 200;
  uint32_t analysis_interval_ms = 300;
  uint32_t soft_limit_ms = 20000;
  uint32_t max_segment_ms = 30000;
  uint32_t min_quiet_ms = 150;
  uint32_t hold_limit_ms = 10000;  // read by the cut suppressor
};

// One cut, in dictation time. `inside_speech` is true for cuts forced where speech may
// go on (hard limit, quiet point).
struct Segment {
  std::vector<float> samples;
  uint32_t start_ms = 0;
  uint32_t end_ms = 0;
  bool inside_speech = false;
};

struct DecodedSegment {
  std::string text;
  std::vector<asr::TranscriptWord> tokens;
  std::vector<float> kept_samples;
  std::optional<EngineIdentity> identity;
  uint64_t decode_ms = 0;
};

class SegmentationAbort {
 public:
  enum class Kind : uint8_t { Vad, Asr, Dropped };
  static SegmentationAbort vad(std::string text) { return {Kind::Vad, std::move(text)}; }
  static SegmentationAbort asr(std::string text) { return {Kind::Asr, std::move(text)}; }
  static SegmentationAbort dropped() { return {Kind::Dropped, {}}; }
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string to_string() const;
  std::string_view kind_label() const;  // "vad", "asr", "dropped"
  bool operator==(const SegmentationAbort&) const = default;

 private:
  SegmentationAbort(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Length in ms of `samples` at `rate` (0 when the rate is 0).
uint64_t samples_ms(uint64_t samples, uint32_t rate);

class LiveSegmenter {
 public:
  LiveSegmenter(SegmenterConfig config, uint32_t sample_rate);

  // Appends a block; at most one segment per call. An analysis error is returned as is
  // (the block stays buffered).
  Result<std::optional<Segment>, asr::AsrError> push(asr::VadEngine& vad, std::span<const float> block);
  // Dictation: once the first speech is found, the silence before it is let go (no
  // segment; it holds no speech) up to `pad_ms` before the speech's first loud sample,
  // so every later analysis frame and cut sits at the same place of the speech however
  // long the capture ran before it. Without it, the moment the microphone opened moved
  // the cuts and the recogniser's text with them.
  void drop_lead_in() { lead_in_pending_ = true; }
  // Takes `ms` of the front of the buffer; the segment spans the requested length.
  Segment cut(uint32_t ms, bool inside_speech);
  // The whole open buffer as the final segment (`inside_speech` false).
  Segment take_final();

  uint32_t emitted_ms() const { return emitted_ms_; }
  size_t buffered_samples() const { return buffer_.size(); }

 private:
  // Lets the lead-in go when this analysis found the first speech; true when it did.
  bool let_lead_in_go(std::span<const asr::SpeechFrame> frames);
  std::optional<uint32_t> decide_cut(std::span<const asr::SpeechFrame> frames, std::string_view engine,
                                     uint64_t buffered_ms, bool* inside_speech) const;

  SegmenterConfig config_;
  uint32_t rate_;
  std::vector<float> buffer_;
  uint64_t last_analysis_ms_ = 0;
  uint32_t emitted_ms_ = 0;
  bool lead_in_pending_ = false;
};

// Edge-trims and decodes one segment with the resident engine for `model_id`.
Result<DecodedSegment, SegmentationAbort> decode_segment_with_failure(AsrLifecycle& lifecycle,
                                                                      std::string_view model_id, asr::VadEngine& vad,
                                                                      uint32_t rate, const Segment& segment,
                                                                      uint32_t pad_ms);

// The final segment of a dictation: as `decode_segment_with_failure`, except that a
// segment in which the voice-activity engine finds no speech frame at all is not decoded
// (an empty result, no engine call). The pause before the release is otherwise decoded
// whole, and the recogniser hears words in silence ("Thank you.").
Result<DecodedSegment, SegmentationAbort> decode_final_segment(AsrLifecycle& lifecycle, std::string_view model_id,
                                                               asr::VadEngine& vad, uint32_t rate,
                                                               const Segment& segment, uint32_t pad_ms);

// Silence the recogniser hears after every decoded segment: 1.5 s at 16 kHz (with the
// edge trim's 200 ms pad, 1.7 s after the speech).
inline constexpr size_t kDecodeTailSilenceSamples = 16000 * 1500 / 1000;

// Transcribes `samples` (no trim) followed by `kDecodeTailSilenceSamples` of digital
// silence, timed; the result keeps `samples` unpadded. An engine error becomes `Asr`.
Result<DecodedSegment, SegmentationAbort> decode_samples_timed(AsrLifecycle& lifecycle, std::string_view model_id,
                                                               std::vector<float> samples);

}  // namespace dravo::pipeline_runner

DRAVO_FORMAT_AS_STRING(dravo::pipeline_runner::SegmentationAbort);
