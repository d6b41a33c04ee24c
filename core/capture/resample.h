// Streaming conversion of a device's mono stream to 16 kHz.
//
// FixedInConverter is a synchronous (fixed-ratio) converter: the rate ratio is reduced
// to a fraction, input is cut into sub-chunks of a whole multiple of it, and each
// output sample is the input under a Kaiser-windowed sinc low-pass taken at that
// sample's position (a polyphase filter, one tap table per output phase). It consumes
// one fixed chunk per call and answers the output of every sub-chunk completed, so its
// sizes and its delay are those of the transform-based converter the sub-chunk sizes
// are named after: an output sub-chunk of `fft_output_size` frames per input
// sub-chunk of `fft_input_size` frames, and a delay of half the output sub-chunk.
//
// StreamingResampler feeds it arbitrary amounts, drops the filter latency from the
// front and makes the total output length exact at `finish`. Neither is thread-safe:
// each belongs to one denoise chain on one worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/result.h"

namespace dravo::capture {

class FixedInConverter {
 public:
  // chunk: input frames per call; sub_chunks: how many pieces a chunk is aimed to split into.
  static Result<std::unique_ptr<FixedInConverter>, std::string> make(uint32_t in_rate, uint32_t out_rate, size_t chunk,
                                                                     size_t sub_chunks);
  ~FixedInConverter();
  FixedInConverter(const FixedInConverter&) = delete;

  size_t fft_input_size() const { return fft_in_; }
  size_t fft_output_size() const { return fft_out_; }
  size_t output_delay() const { return fft_out_ / 2; }
  size_t chunk() const { return chunk_; }
  // Filter taps per output sample.
  size_t taps() const;

  // Converts one chunk (`chunk()` frames, of which the first `real` are signal and the
  // rest are taken as zeros) and appends the output to `out`.
  Status<std::string> process(const float* input, size_t real, std::vector<float>& out);

 private:
  FixedInConverter() = default;
  struct Impl;
  size_t chunk_ = 0, fft_in_ = 0, fft_out_ = 0;
  std::unique_ptr<Impl> impl_;
};

class StreamingResampler {
 public:
  static constexpr uint32_t kOutputRate = 16000;
  static constexpr size_t kChunk = 1024;
  static constexpr size_t kSubChunks = 4;
  static constexpr int kMaxPumps = 64;

  // none: the rate is already 16000 (pass samples through).
  static Result<std::optional<StreamingResampler>, std::string> make(uint32_t input_rate_hz);

  Result<std::vector<float>, std::string> push(const float* samples, size_t n);
  Result<std::vector<float>, std::string> push(const std::vector<float>& s) { return push(s.data(), s.size()); }
  Result<std::vector<float>, std::string> finish();

  uint64_t frames_fed() const { return frames_fed_; }
  uint64_t frames_emitted() const { return frames_emitted_; }
  const FixedInConverter& converter() const { return *converter_; }

 private:
  StreamingResampler() = default;
  void drop_delay(std::vector<float>& out);
  std::shared_ptr<FixedInConverter> converter_;
  std::vector<float> pending_;
  uint64_t delay_left_ = 0;
  uint64_t input_rate_hz_ = 0;
  uint64_t output_rate_hz_ = kOutputRate;
  uint64_t frames_fed_ = 0;
  uint64_t frames_emitted_ = 0;
};

}  // namespace dravo::capture
