#include "core/pipeline_runner/digit_guard.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/base/log.h"
#include "core/base/saturating.h"
#include "core/base/unicode.h"

namespace dravo::pipeline_runner {

namespace {

constexpr uint64_t kMaxMergeSegmentMs = 20000;
constexpr uint32_t kMergeSilencePrefixMs = 400;
constexpr int64_t kBoundaryReachMs = 3000;
constexpr int64_t kFallbackKeyLimit = 12002;
constexpr uint32_t kTailLeadInMs = 120;
// The engine's word times are off by a frame or two (80 ms each) either way, so a cut at
// a word's reported start can keep the end of the word before it or lose the start of
// its own. A boundary at a pause is preferred, and its tail is cut in the pause.
constexpr uint32_t kQuietFrameMs = 10;
constexpr uint32_t kQuietWindowFrames = 10;  // a pause lasts 100 ms at least
constexpr uint32_t kQuietReachBeforeMs = 320;
constexpr uint32_t kQuietReachAfterMs = 80;
// A word lasts this long at least: a quiet stretch nearer the previous word's reported
// start belongs to the boundary before it.
constexpr uint32_t kShortestWordMs = 150;
constexpr double kPauseEnergyRatio = 0.001;  // 30 dB below the audio's mean energy

bool is_accepted(MergeDecisionKind k) {
  return k == MergeDecisionKind::Accepted || k == MergeDecisionKind::AcceptedOnRetry;
}

bool is_numeric_word(std::string_view word) {
  const std::string n = normalize_word(word);
  return is_number_word(n) || std::any_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Word {
  size_t first_token;
  uint32_t start_ms;
  std::string text;
};

std::vector<Word> group_words(const std::vector<asr::TranscriptWord>& tokens) {
  std::vector<Word> words;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto& t = tokens[i];
    const bool opens =
        words.empty() || (!t.text.empty() && unicode::is_white_space(unicode::decode_at(t.text, 0).value));
    if (opens) words.push_back({i, t.start_ms, {}});
    words.back().text += t.text;
  }
  return words;
}

std::string joined_tokens(const std::vector<asr::TranscriptWord>& tokens, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += tokens[i].text;
  return std::string(trim_white_space(out));
}

// Energy of 10 ms frames of the samples.
class FrameEnergy {
 public:
  FrameEnergy(const std::vector<float>& samples, uint32_t rate)
      : step_(std::max<size_t>(1, rate * kQuietFrameMs / 1000)) {
    for (size_t at = 0; at < samples.size(); at += step_) {
      const size_t end = std::min(samples.size(), at + step_);
      double sum = 0;
      for (size_t i = at; i < end; ++i) sum += double{samples[i]} * samples[i];
      frames_.push_back(sum / static_cast<double>(end - at));
      total_ += sum;
    }
    mean_ = samples.empty() ? 0 : total_ / static_cast<double>(samples.size());
  }

  struct Quiet {
    uint32_t middle_ms;
    bool pause;
  };
  // The quietest window of 100 ms within [from_ms, to_ms) (the middle one of a
  // stretch of equally quiet ones): its middle, and whether it is quiet enough to be a
  // pause. None when no window fits.
  std::optional<Quiet> quietest(uint32_t from_ms, uint32_t to_ms) const {
    const size_t first = (from_ms + kQuietFrameMs - 1) / kQuietFrameMs;
    const size_t end = std::min<size_t>(frames_.size(), to_ms / kQuietFrameMs);
    std::optional<size_t> best;
    size_t best_last = 0;  // equally quiet windows right after the first are one stretch
    double best_energy = 0;
    for (size_t f = first; f + kQuietWindowFrames <= end; ++f) {
      double e = 0;
      for (size_t k = 0; k < kQuietWindowFrames; ++k) e += frames_[f + k];
      if (!best || e < best_energy) {
        best = best_last = f;
        best_energy = e;
      } else if (e == best_energy && f == best_last + 1) {
        best_last = f;
      }
    }
    if (!best) return std::nullopt;
    const size_t window = (*best + best_last) / 2;
    const auto middle = static_cast<uint32_t>(window * kQuietFrameMs + kQuietWindowFrames * kQuietFrameMs / 2);
    return Quiet{middle, best_energy / kQuietWindowFrames <= mean_ * kPauseEnergyRatio};
  }

 private:
  size_t step_;
  std::vector<double> frames_;
  double total_ = 0;
  double mean_ = 0;
};

// Where the tail of a split at word `i` begins: the quietest stretch from 320 ms before
// the word's reported start to 80 ms after it, and at least 150 ms after the previous
// word's.
std::optional<FrameEnergy::Quiet> quiet_at(const FrameEnergy& energy, const std::vector<Word>& words, size_t i) {
  const uint32_t b = words[i].start_ms;
  const uint32_t from = std::max(saturating_sub(b, kQuietReachBeforeMs), words[i - 1].start_ms + kShortestWordMs);
  return energy.quietest(from, b + kQuietReachAfterMs);
}

struct Boundary {
  size_t word;
  std::optional<uint32_t> tail_from_ms;  // the middle of the pause, when there is one
};

// The word index to split at, or none: nearest the target, preferring non-numeric
// neighbours and, among those, a pause; at equal distance the boundary at or before the
// target.
std::optional<Boundary> split_boundary(const std::vector<Word>& words, int64_t target, const FrameEnergy& energy) {
  std::optional<size_t> best_ok, best_any, best_pause;
  int64_t key_ok = 0, key_any = 0, key_pause = 0;
  std::vector<std::optional<FrameEnergy::Quiet>> quiet(words.size());
  for (size_t i = 1; i < words.size(); ++i) {
    const int64_t diff = static_cast<int64_t>(words[i].start_ms) - target;
    const int64_t key = 2 * std::llabs(diff) + (diff > 0 ? 1 : 0);
    if (!best_any || key < key_any) best_any = i, key_any = key;
    const bool ok =
        std::llabs(diff) <= kBoundaryReachMs && !is_numeric_word(words[i - 1].text) && !is_numeric_word(words[i].text);
    if (!ok) continue;
    if (!best_ok || key < key_ok) best_ok = i, key_ok = key;
    quiet[i] = quiet_at(energy, words, i);
    if (quiet[i] && quiet[i]->pause && (!best_pause || key < key_pause)) best_pause = i, key_pause = key;
  }
  std::optional<size_t> chosen = best_pause ? best_pause : best_ok;
  if (!chosen && best_any && key_any < kFallbackKeyLimit) chosen = best_any;
  if (!chosen) return std::nullopt;
  if (!quiet[*chosen]) quiet[*chosen] = quiet_at(energy, words, *chosen);
  const auto& q = quiet[*chosen];
  return Boundary{*chosen, q && q->pause ? std::optional<uint32_t>(q->middle_ms) : std::nullopt};
}

}  // namespace

void CutSuppressor::hold(Segment s, DecodedSegment d, CommitOutput& out) {
  if (!is_merge_candidate(d.text)) {
    out.emitted.push_back(std::move(d.text));
    return;
  }
  if (rate_ == 0 || samples_ms(s.samples.size(), rate_) <= hold_limit_ms_) {
    pending_ = Pending{std::move(s), std::move(d.text)};
    return;
  }
  const std::string trimmed(trim_white_space(d.text));
  if (d.tokens.empty() || joined_tokens(d.tokens, 0, d.tokens.size()) != trimmed) {
    out.emitted.push_back(std::move(d.text));
    return;
  }
  const uint64_t kept_ms = samples_ms(d.kept_samples.size(), rate_);
  Segment held;
  held.end_ms = s.end_ms;
  held.inside_speech = s.inside_speech;
  if (kept_ms <= hold_limit_ms_) {
    held.start_ms = saturating_sub(s.end_ms, kept_ms);
    held.samples = std::move(d.kept_samples);
    pending_ = Pending{std::move(held), trimmed};
    return;
  }
  const std::vector<Word> words = group_words(d.tokens);
  const auto boundary = words.size() < 2 ? std::nullopt
                                         : split_boundary(words, static_cast<int64_t>(kept_ms - hold_limit_ms_),
                                                          FrameEnergy(d.kept_samples, rate_));
  if (!boundary) {
    out.emitted.push_back(std::move(d.text));
    return;
  }
  const size_t first_tail_token = words[boundary->word].first_token;
  std::string head = joined_tokens(d.tokens, 0, first_tail_token);
  std::string tail = joined_tokens(d.tokens, first_tail_token, d.tokens.size());
  if (head.empty() || tail.empty()) {
    out.emitted.push_back(std::move(d.text));
    return;
  }
  const uint32_t b = words[boundary->word].start_ms;
  uint32_t h = 0;
  for (size_t i = 0; i < first_tail_token; ++i) h = std::max(h, d.tokens[i].end_ms);
  const uint64_t tail_ms = boundary->tail_from_ms
                               ? *boundary->tail_from_ms
                               : std::max<uint64_t>(saturating_sub(b, kTailLeadInMs), std::min(b, h));
  const size_t from = static_cast<size_t>(std::min<uint64_t>(tail_ms * rate_ / 1000, d.kept_samples.size()));
  held.samples.assign(d.kept_samples.begin() + static_cast<std::ptrdiff_t>(from), d.kept_samples.end());
  held.start_ms = saturating_sub(s.end_ms, samples_ms(held.samples.size(), rate_));
  out.emitted.push_back(std::move(head));
  pending_ = Pending{std::move(held), std::move(tail)};
}

Result<CommitOutput, SegmentationAbort> CutSuppressor::commit_with_failure(
    Segment segment, DecodedSegment decoded, AsrLifecycle& lifecycle, std::string_view model_id, asr::VadEngine& vad,
    uint32_t rate, uint32_t pad_ms, std::optional<EngineIdentity>& identity, bool after_release) {
  CommitOutput out;
  std::optional<Pending> pending = std::exchange(pending_, std::nullopt);
  if (!pending) {
    hold(std::move(segment), std::move(decoded), out);
    return out;
  }
  const std::string& p = pending->text;
  const std::string c = decoded.text;
  const bool short_enough = rate_ == 0 || samples_ms(segment.samples.size(), rate_) <= kMaxMergeSegmentMs;
  // After the release the user waits for every decode: a merge there is tried only where
  // it can mend a number cut in two (a long merge whose decode was refused cost seconds).
  const bool worth_the_wait = !after_release || number_may_be_cut(p, c, pending->segment.inside_speech);
  if (!is_merge_worth_attempting(p, c) || !short_enough || !worth_the_wait) {
    out.emitted.push_back(p);
    hold(std::move(segment), std::move(decoded), out);
    return out;
  }

  Segment merged;
  merged.samples = std::move(pending->segment.samples);
  merged.samples.insert(merged.samples.end(), segment.samples.begin(), segment.samples.end());
  merged.start_ms = pending->segment.start_ms;
  merged.end_ms = segment.end_ms;
  merged.inside_speech = segment.inside_speech;
  const uint64_t merge_input_ms = samples_ms(merged.samples.size(), rate_);

  const auto take_identity = [&](const DecodedSegment& d) {
    if (d.identity) identity = d.identity;
  };
  DecodedSegment first;
  if (!merged.samples.empty()) {
    std::vector<float> input(static_cast<size_t>(uint64_t{rate} * kMergeSilencePrefixMs / 1000), 0.0f);
    input.insert(input.end(), merged.samples.begin(), merged.samples.end());
    auto r = decode_samples_timed(lifecycle, model_id, std::move(input));
    if (!r) return Err(std::move(r.error()));
    first = std::move(*r);
    out.merge_decode_ms += first.decode_ms;
    take_identity(first);
  }

  const MergeDecisionKind d1 = judge_merge(p, c, first.text, false);
  MergeDecisionKind kind = d1;
  std::optional<DecodedSegment> accepted;
  if (d1 == MergeDecisionKind::Accepted) {
    accepted = std::move(first);
  } else {
    auto second = decode_segment_with_failure(lifecycle, model_id, vad, rate, merged, pad_ms);
    if (!second) return Err(std::move(second.error()));
    out.merge_decode_ms += second->decode_ms;
    take_identity(*second);
    const MergeDecisionKind d2 = judge_merge(p, c, second->text, true);
    if (is_accepted(d2)) {
      kind = MergeDecisionKind::AcceptedOnRetry;
      accepted = std::move(*second);
    } else if (d2 == MergeDecisionKind::RejectedValueDropped) {
      kind = d2;
    }
  }
  out.decision = MergeDecision{
      p, c, accepted ? accepted->text : first.text, merge_input_ms, d1 != MergeDecisionKind::Accepted, kind};

  if (accepted) {
    log::debug(kSegmentationTarget,
               "digit-aware cut suppression: bounded merge decode accepted, replacing the held window's text and "
               "the current segment's text",
               {{"runaway_signature", segment_runaway_reason(p).has_value() || segment_runaway_reason(c).has_value()},
                {"merge_input_ms", merge_input_ms}});
    hold(std::move(merged), std::move(*accepted), out);
  } else {
    log::debug(kSegmentationTarget,
               "digit-aware cut suppression: merge attempted but not accepted (value-aware gate); keeping both "
               "original texts",
               {{"merge_input_ms", merge_input_ms}});
    out.emitted.push_back(p);
    hold(std::move(segment), std::move(decoded), out);
  }
  return out;
}

std::optional<std::string> CutSuppressor::finish() {
  auto pending = std::exchange(pending_, std::nullopt);
  if (!pending) return std::nullopt;
  return std::move(pending->text);
}

}  // namespace dravo::pipeline_runner
