// What the far side explains on the microphone track. The far side, played by the
// loudspeakers, reaches the microphone; the echo canceller removes most of it, and what
// is left (its residue) still passes voice detection and recognition. A microphone line
// made of that residue is the other side's words, not the user's.
//
// `FarSideAccount` keeps, in 100 ms bins of track samples, the microphone's energy as
// captured and as it left the echo stage, and the system track's energy. A microphone
// range is explained by the far side when most of the microphone's energy in it lies
// where the system track sounds (in the bin or up to `kEchoTailBins` before: the echo
// comes late and rings on) and the canceller took at least `kResidueDb` off the
// microphone's energy over the whole range: speech from the room passes the canceller nearly untouched, so a range that
// holds any of it keeps most of its energy. A line whose words match a far-side line of
// the same moment while the system track is louder than the microphone is explained
// too (the canceller may be bypassed or not yet converged).
//
// Thread promises: the microphone track's thread adds the microphone's energies, the
// system track's thread the system's, any thread asks; one mutex guards the bins.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "core/meeting_records/transcript.h"

namespace dravo::meeting {

inline constexpr uint64_t kFarSideBin = 1600;  // 100 ms
inline constexpr double kResidueDb = 8.0;
// Mean square of a bin in which the system track sounds (-50 dBFS).
inline constexpr double kFarSideActive = 1e-5;
inline constexpr uint64_t kEchoTailBins = 3;

struct FarSideLevels {
  double mic_raw = 0;  // sum of squares as captured
  double mic_out = 0;  // as the echo stage released it
  double system = 0;   // sum of squares of the system track
  double far_raw = 0;  // of `mic_raw`, what lies where the system track sounds
};

class FarSideAccount {
 public:
  enum class Side : uint8_t { MicRaw, MicOut, System };
  void add(Side side, uint64_t start_sample, std::span<const float> samples);
  FarSideLevels levels(Range samples) const;
  // The residue test alone.
  bool residue(Range samples) const;
  // The residue test, or words matching `far_text` (a far-side line overlapping the
  // range) while the system track is the louder one.
  bool explains(Range samples, std::string_view text, std::string_view far_text) const;

 private:
  struct Bin {
    double e[3] = {0, 0, 0};
    uint32_t n[3] = {0, 0, 0};
  };
  mutable std::mutex mu_;
  std::vector<Bin> bins_;
};

// The share of `text`'s words (letters and digits, case folded) found in `other`.
double shared_words(std::string_view text, std::string_view other);

}  // namespace dravo::meeting
