// The streaming model's feature front end: 16 kHz samples to natural-log mel
// features (128 bands, 10 ms hop), and the cutting of features into encoder
// windows of 9 context frames plus 56 new ones.
//
// A filterbank is read-only once built and may be shared between threads; a
// `StreamFrontEnd` belongs to its stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dravo::asr {

inline constexpr size_t kMelBands = 128;
inline constexpr size_t kFftBins = 257;
inline constexpr size_t kHop = 160;
inline constexpr size_t kWindowLength = 400;
inline constexpr size_t kChunkFrames = 56;
inline constexpr size_t kContextFrames = 9;
inline constexpr size_t kWindowFrames = kContextFrames + kChunkFrames;  // 65
// Encoder frames of a full window: the 56 new frames after 8x subsampling.
inline constexpr size_t kEncoderFramesPerWindow = kChunkFrames / 8;  // 7
inline constexpr size_t kChunkSamples = kChunkFrames * kHop;         // 8,960
inline constexpr size_t kFirstChunkNeed = 55 * kHop + 144;           // 8,944
inline constexpr size_t kTrimTrigger = 21760;
inline constexpr size_t kTrimKeep = 10880;
inline constexpr size_t kTrimKeepBeforeChunk = 1760;

// 128 x 257 weights, row-major (row = mel band).
struct MelFilterbank {
  std::vector<float> weights;
  // Per band, the first and one-past-last bin with a non-zero weight.
  std::vector<std::pair<size_t, size_t>> support;
  float at(size_t band, size_t bin) const { return weights[band * kFftBins + bin]; }
};

std::shared_ptr<const MelFilterbank> build_mel_filterbank();

// The Slaney mel scale in double precision and its inverse.
double slaney_mel(double hz);
double slaney_hz(double mel);

// Log-mel features: 128 rows x `frames` columns, row-major.
struct LogMel {
  size_t frames = 0;
  std::vector<float> values;
  float at(size_t band, size_t frame) const { return values[band * frames + frame]; }
};

// Where the 400-sample window lies in each 512-sample frame: at its start (the streaming
// model's features) or centred in it (the whole-clip models', as their training computed
// them: 56 samples of zeros either side).
enum class WindowPlacement : uint8_t { Start, Centred };

struct FeatureFrontEnd {
  static LogMel compute(const MelFilterbank& filterbank, std::span<const float> samples,
                        WindowPlacement placement = WindowPlacement::Start);
};

// One encoder window: 128 x 65 (row = band, column = frame) and its valid frames.
struct FeatureWindow {
  std::vector<float> features = std::vector<float>(kMelBands * kWindowFrames, 0.0f);
  int64_t valid_frames = kWindowFrames;
  // Copies `count` frames of `mel` starting at `first` into columns from `column`.
  void copy_frames(const LogMel& mel, size_t first, size_t count, size_t column);
};

// The whole-clip cutting: windows of up to 56 new frames, the last one short.
std::vector<FeatureWindow> clip_windows(const MelFilterbank& filterbank, std::span<const float> samples);

// The front-end state of one live stream.
class StreamFrontEnd {
 public:
  // Appends `block` and returns the next window when enough audio is buffered.
  std::optional<FeatureWindow> push(const MelFilterbank& filterbank, std::span<const float> block);
  // The window returned by the last push was accepted by the engine: advance, trim.
  void accept();
  void clear();

  const std::vector<float>& buffer() const { return buffer_; }
  uint64_t next_position() const { return next_position_; }
  uint64_t chunks_done() const { return chunks_done_; }

 private:
  std::vector<float> buffer_;
  uint64_t next_position_ = 0;
  uint64_t chunks_done_ = 0;
};

}  // namespace dravo::asr
