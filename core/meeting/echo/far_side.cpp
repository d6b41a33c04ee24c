/*
 * Sums squared samples per side into fixed time bins, then judges a sample range from those sums.
 * `add` fills the bins and `levels` folds them into totals, each under the mutex; `residue` and
 * `explains` work on the returned copy and take no lock themselves, as the mutex is not recursive.
 */
#include "core/meeting/echo/far_side.h"

#include <cctype>
#include <cmath>
#include <set>
#include <string>

namespace dravo::meeting {

void FarSideAccount::add(Side side, uint64_t start_sample, std::span<const float> samples) {
  const size_t k = static_cast<size_t>(side);
  std::lock_guard lock(mu_);
  uint64_t at = start_sample;
  size_t i = 0;
  while (i < samples.size()) {
    const uint64_t bin = at / kFarSideBin;
    // Splits a block at bin edges: 320 samples starting at 1500 put 100 into bin 0 and 220 into
    // bin 1.
    const size_t take = std::min<size_t>(samples.size() - i, kFarSideBin - at % kFarSideBin);
    if (bin >= bins_.size()) bins_.resize(bin + 1);
    double e = 0;
    for (size_t j = i; j < i + take; ++j) e += double(samples[j]) * samples[j];
    Bin& b = bins_[bin];
    b.e[k] += e;
    b.n[k] += static_cast<uint32_t>(take);
    i += take;
    at += take;
  }
}

FarSideLevels FarSideAccount::levels(Range samples) const {
  FarSideLevels out;
  if (samples.empty()) return out;
  std::lock_guard lock(mu_);
  auto sounds = [&](uint64_t bin) {
    const Bin& b = bins_[bin];
    return b.n[2] > 0 && b.e[2] / b.n[2] >= kFarSideActive;
  };
  // `end` is exclusive, so {0, 1600} reads bin 0 alone. Bins count whole, even where the range
  // covers only part of one.
  const uint64_t last = (samples.end - 1) / kFarSideBin;
  for (uint64_t bin = samples.start / kFarSideBin; bin <= last && bin < bins_.size(); ++bin) {
    const Bin& b = bins_[bin];
    out.mic_raw += b.e[0];
    out.mic_out += b.e[1];
    out.system += b.e[2];
    bool far = false;
    // Bin 5 looks at bins 2 to 5; the clamp to 0 keeps the unsigned subtraction from wrapping.
    for (uint64_t k = bin >= kEchoTailBins ? bin - kEchoTailBins : 0; k <= bin && !far; ++k) far = sounds(k);
    if (far) out.far_raw += b.e[0];
  }
  return out;
}

namespace {

bool far_over_most(const FarSideLevels& lv) { return lv.mic_raw > 0 && lv.far_raw * 2 >= lv.mic_raw; }

std::set<std::string> words_of(std::string_view text) {
  std::set<std::string> out;
  std::string word;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up count as letters, which keeps UTF-8 characters whole; only ASCII is case
    // folded.
    if (std::isalnum(u) || u >= 0x80) {
      word += static_cast<char>(u < 0x80 ? std::tolower(u) : u);
    } else if (!word.empty()) {
      out.insert(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.insert(std::move(word));
  return out;
}

}  // namespace

bool FarSideAccount::residue(Range samples) const {
  const FarSideLevels lv = levels(samples);
  if (!far_over_most(lv)) return false;
  // Nothing left of the microphone counts as full removal and avoids dividing by zero.
  if (lv.mic_out <= 0) return true;
  return 10 * std::log10(lv.mic_raw / lv.mic_out) >= kResidueDb;
}

bool FarSideAccount::explains(Range samples, std::string_view text, std::string_view far_text) const {
  if (residue(samples)) return true;
  if (far_text.empty()) return false;
  const FarSideLevels lv = levels(samples);
  // Two of three words match (0.67) is enough, one of two (0.5) is not.
  return far_over_most(lv) && lv.system > lv.mic_raw && shared_words(text, far_text) >= 0.6;
}

double shared_words(std::string_view text, std::string_view other) {
  const std::set<std::string> mine = words_of(text);
  if (mine.empty()) return 0;
  const std::set<std::string> theirs = words_of(other);
  size_t found = 0;
  for (const std::string& w : mine) found += theirs.count(w);
  return double(found) / double(mine.size());
}

}  // namespace dravo::meeting
