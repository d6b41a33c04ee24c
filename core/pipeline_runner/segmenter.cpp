/*
 * Audio blocks collect in one buffer, which is analysed at intervals and cut from the front, so
 * positions inside it are in ms from its current start while emitted_ms_ holds that start in
 * dictation time. Whatever shortens the buffer must therefore also move emitted_ms_ and set
 * last_analysis_ms_ anew. Cuts are tried from the most natural to the most forced: a pause,
 * trailing silence, a late start, the quietest point, and the hard limit. Each resulting segment
 * is then trimmed with the voice-activity engine and decoded with a tail of silence.
 */
#include "core/pipeline_runner/segmenter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/base/log.h"
#include "core/base/saturating.h"

namespace dravo::pipeline_runner {

namespace {

// Shared by the cut decision and the edge trim, so both judge short speech by the same minimum.
constexpr uint32_t kMinSpeechMs = 300;
constexpr uint32_t kEdgeTrimMergeGapMs = 200;
constexpr uint32_t kQuietSearchMs = 8000;
// The speech's first loud sample: the first at or above this level (about -36 dBFS)
// from half a second before the detector's first speech frame to 300 ms after its start.
constexpr float kOnsetLevel = 1.0f / 64.0f;
constexpr uint32_t kOnsetSearchBeforeMs = 500;
constexpr uint32_t kOnsetSearchAfterMs = 300;

}  // namespace

// The switch has no default, so a compiler can warn when a new Kind is left out. Dropped carries
// no text of its own and falls through to the fixed message.
std::string SegmentationAbort::to_string() const {
  switch (kind_) {
    case Kind::Vad: return "segmentation vad failure: " + text_;
    case Kind::Asr: return "segmentation asr failure: " + text_;
    case Kind::Dropped: break;
  }
  return "segmentation abandoned: the capture tap reported a dropped chunk (exact gap detection, not a "
         "tolerance heuristic)";
}

std::string_view SegmentationAbort::kind_label() const {
  switch (kind_) {
    case Kind::Vad: return "vad";
    case Kind::Asr: return "asr";
    case Kind::Dropped: break;
  }
  return "dropped";
}

// Rounds down: 1599 samples at 16 kHz give 99 ms.
uint64_t samples_ms(uint64_t samples, uint32_t rate) { return rate == 0 ? 0 : samples * 1000 / rate; }

LiveSegmenter::LiveSegmenter(SegmenterConfig config, uint32_t sample_rate) : config_(config), rate_(sample_rate) {}

// The hard limit is checked first and needs no analysis. Otherwise the whole buffer is analysed
// again each time it has grown by the interval, and not on every block.
Result<std::optional<Segment>, asr::AsrError> LiveSegmenter::push(asr::VadEngine& vad, std::span<const float> block) {
  buffer_.insert(buffer_.end(), block.begin(), block.end());
  const uint64_t b = samples_ms(buffer_.size(), rate_);
  // Only the first max_segment_ms leave the buffer. If one block brings it to 35 s, 30 s are
  // emitted and 5 s stay for the next segment.
  if (b >= config_.max_segment_ms) return std::optional<Segment>(cut(config_.max_segment_ms, true));
  if (saturating_sub(b, last_analysis_ms_) < config_.analysis_interval_ms) return std::optional<Segment>();
  // Noted before the analysis runs, so after an error the next attempt waits for another full
  // interval of audio.
  last_analysis_ms_ = b;
  auto analysis = vad.analyze(buffer_, rate_);
  if (!analysis) return Err(std::move(analysis.error()));
  if (lead_in_pending_ && let_lead_in_go(analysis->frames)) {
    // The frames start elsewhere now: analyse the buffer again from its new start.
    // The analyses from here on fall at whole intervals from the new start.
    const uint64_t kept = samples_ms(buffer_.size(), rate_);
    // Rounded down to a whole interval: with 1000 ms kept and an interval of 300 this is 900, so
    // the next analysis comes at 1200. An interval of 0 is handled apart because it cannot be a
    // divisor.
    last_analysis_ms_ = config_.analysis_interval_ms == 0 ? kept : kept - kept % config_.analysis_interval_ms;
    analysis = vad.analyze(buffer_, rate_);
    if (!analysis) return Err(std::move(analysis.error()));
    bool inside = false;
    auto at = decide_cut(analysis->frames, vad.name(), kept, &inside);
    if (!at) return std::optional<Segment>();
    return std::optional<Segment>(cut(*at, inside));
  }
  bool inside_speech = false;
  auto at = decide_cut(analysis->frames, vad.name(), b, &inside_speech);
  if (!at) return std::optional<Segment>();
  return std::optional<Segment>(cut(*at, inside_speech));
}

// Until speech is found the request stays pending and each analysis tries again. Once it is found
// the request is used up, even if there is nothing to drop. True means the buffer got shorter, so
// the caller's frames no longer match it.
bool LiveSegmenter::let_lead_in_go(std::span<const asr::SpeechFrame> frames) {
  auto first = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.is_speech; });
  if (first == frames.end() || rate_ == 0) return false;
  lead_in_pending_ = false;
  const auto sample_at = [&](uint64_t ms) { return std::min<uint64_t>(ms * rate_ / 1000, buffer_.size()); };
  // For a first speech frame at 1000 ms the search covers 500 to 1300 ms, samples 8000 to 20799 at
  // 16 kHz.
  const uint64_t from = sample_at(saturating_sub(uint64_t{first->start_ms}, kOnsetSearchBeforeMs));
  const uint64_t to = sample_at(uint64_t{first->start_ms} + kOnsetSearchAfterMs);
  uint64_t onset = sample_at(first->start_ms);  // a quiet start: the detector's frame
  for (uint64_t i = from; i < to; ++i) {
    if (std::fabs(buffer_[i]) >= kOnsetLevel) {
      onset = i;
      break;
    }
  }
  // With an onset at sample 16000 and a pad of 200 ms (3200 samples), 12800 samples go. An onset
  // within the pad gives 0, and the existing analysis stays valid.
  const uint64_t drop = saturating_sub(onset, uint64_t{config_.pad_ms} * rate_ / 1000);
  if (drop == 0) return false;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
  // The dropped 800 ms still count as dictation time, so later segments keep their true start.
  emitted_ms_ = saturating_cast<uint32_t>(uint64_t{emitted_ms_} + samples_ms(drop, rate_));
  return true;
}

// Returns the cut position in ms from the buffer's front, or nothing to keep collecting. The rules
// run in order and the first that applies wins; only the last one sets inside_speech.
std::optional<uint32_t> LiveSegmenter::decide_cut(std::span<const asr::SpeechFrame> frames, std::string_view engine,
                                                  uint64_t b, bool* inside_speech) const {
  const uint32_t c = saturating_cast<uint32_t>(b);
  // One less than the trailing silence, 899 at the default. The test for 0 keeps the unsigned
  // subtraction from wrapping round.
  asr::VadPolicy policy{config_.pad_ms, config_.pad_ms, kMinSpeechMs,
                        config_.trailing_silence_ms == 0 ? 0 : config_.trailing_silence_ms - 1, false};
  const asr::VadResult decision = asr::vad::decide(frames, b, policy, engine);
  *inside_speech = false;

  // A pause between two kept regions.
  if (decision.decision == asr::VadDecision::Trimmed && decision.kept.size() >= 2) {
    // Only the first kept region is cut off; the later ones stay buffered for later calls. A
    // position of 0 would give an empty segment, so the other rules get their turn.
    const uint32_t p = std::min(c, decision.kept.front().second);
    if (p != 0) return p;
  }

  // Trailing silence after the last speech.
  auto first_speech = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.is_speech; });
  if (first_speech != frames.end()) {
    uint32_t e = 0;
    for (auto it = first_speech; it != frames.end(); ++it)
      if (it->is_speech) e = std::max(e, it->end_ms);
    // With speech ending at 2000 ms and 2900 ms buffered, the cut falls at 2200 and the remaining
    // 700 ms open the next segment.
    if (saturating_sub(b, e) >= config_.trailing_silence_ms)
      return std::min<uint32_t>(c, saturating_cast<uint32_t>(uint64_t{e} + config_.pad_ms));
  }

  // Below the soft limit only a pause or trailing silence may cut.
  if (b < config_.soft_limit_ms) return std::nullopt;

  // A late start: the leading non-speech becomes a segment of its own.
  const uint32_t f = first_speech != frames.end() ? first_speech->start_ms : c;
  // At the defaults the threshold is 10000 ms. Speech starting at 12000 gives a cut at 11800,
  // which leaves the pad in front of it. With no speech at all f is the buffer's length, so 20000
  // ms of silence are cut at 19800.
  if (f >= saturating_sub(config_.max_segment_ms, config_.soft_limit_ms))
    return saturating_cast<uint32_t>(saturating_sub(f, config_.pad_ms));
  if (first_speech == frames.end()) return std::nullopt;

  // The quietest run of non-speech within the last 8 s.
  const uint64_t g = saturating_sub(c, kQuietSearchMs);
  std::optional<uint32_t> best_w;
  double best_score = 0;
  auto consider = [&](std::span<const asr::SpeechFrame> run) {
    const uint64_t u = std::max<uint64_t>(g, run.front().start_ms);
    const uint64_t s = std::min<uint64_t>(c, run.back().end_ms);
    const uint64_t v = saturating_sub(s, u);
    const uint64_t w = u + v / 2;
    // The run is clipped to the search window and cut at its middle. At 21000 ms buffered the
    // window starts at 13000, so a run from 12900 to 13400 counts as 400 ms with its middle at
    // 13200. Requiring u < s also keeps the division below from dividing by 0.
    if (!(u < s) || v < config_.min_quiet_ms || w > config_.soft_limit_ms) return;
    double sum = 0;
    for (const auto& fr : run) {
      const uint64_t overlap = saturating_sub(std::min<uint64_t>(s, fr.end_ms), std::max<uint64_t>(u, fr.start_ms));
      // A missing or non-finite probability counts as 1.0, so an unmeasured frame does not pass
      // for quiet.
      const double weight = fr.probability && std::isfinite(*fr.probability) ? *fr.probability : 1.0;
      sum += weight * static_cast<double>(overlap);
    }
    const double score = sum / static_cast<double>(v);
    // Lower average speech probability wins; on a tie the later point does, which makes the longer
    // segment.
    if (!best_w || score < best_score || (score == best_score && w > *best_w)) {
      best_w = static_cast<uint32_t>(w);
      best_score = score;
    }
  };
  // Starts behind the first speech frame, so silence before the speech is no candidate.
  size_t i = static_cast<size_t>(first_speech - frames.begin()) + 1;
  while (i < frames.size()) {
    if (frames[i].is_speech) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < frames.size() && !frames[j].is_speech) ++j;
    consider(frames.subspan(i, j - i));
    i = j;
  }
  // With no suitable run the buffer keeps growing, and later analyses try again until the hard
  // limit cuts.
  if (!best_w) return std::nullopt;
  *inside_speech = true;
  return best_w;
}

// The samples taken are limited to what is buffered, while end_ms follows the requested length.
// The next segment starts at this end_ms, so consecutive cuts leave no gap in time. The analysis
// mark returns to 0 because the buffer now has a new start.
Segment LiveSegmenter::cut(uint32_t ms, bool inside_speech) {
  const uint64_t want = rate_ == 0 ? 0 : uint64_t{ms} * rate_ / 1000;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(want, buffer_.size()));
  Segment seg;
  seg.samples.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  seg.start_ms = emitted_ms_;
  seg.end_ms = saturating_cast<uint32_t>(uint64_t{emitted_ms_} + ms);
  seg.inside_speech = inside_speech;
  last_analysis_ms_ = 0;
  emitted_ms_ = seg.end_ms;
  return seg;
}

// An empty buffer gives a segment without samples whose start and end are equal.
Segment LiveSegmenter::take_final() {
  Segment seg;
  seg.start_ms = emitted_ms_;
  seg.end_ms = saturating_cast<uint32_t>(uint64_t{emitted_ms_} + samples_ms(buffer_.size(), rate_));
  seg.samples = std::move(buffer_);
  // A moved-from vector has unspecified contents, so it is cleared before further use.
  buffer_.clear();
  last_analysis_ms_ = 0;
  emitted_ms_ = seg.end_ms;
  return seg;
}

Result<DecodedSegment, SegmentationAbort> decode_samples_timed(AsrLifecycle& lifecycle, std::string_view model_id,
                                                               std::vector<float> samples) {
  // The recogniser hears the segment followed by silence of its own, so that a sentence
  // ends as it does in a recording: with a pause of a few hundred ms after the last word
  // (the edge trim's pad, or a cut soon after the speech), the Standard model goes on
  // with a word nobody said (", and", ", but", ", said"). With 800 ms of silence after
  // the speech it still did on 4 of 6 segments the application recorded of one sentence;
  // with 1.2 s and more on none of them, nor in process in three voices at two levels.
  // The samples kept for merges stay as they were.
  std::vector<float> heard;
  heard.reserve(samples.size() + kDecodeTailSilenceSamples);
  heard.assign(samples.begin(), samples.end());
  heard.resize(samples.size() + kDecodeTailSilenceSamples, 0.0f);
  // The clock runs round the engine call alone, so copying and padding the samples do not count
  // towards decode_ms.
  const auto started = std::chrono::steady_clock::now();
  auto result = lifecycle.transcribe_samples(model_id, heard);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (!result) return Err(SegmentationAbort::asr(result.error().to_string()));
  DecodedSegment out;
  out.text = std::move(result->text);
  out.tokens = std::move(result->tokens);
  out.identity = std::move(result->identity);
  out.kept_samples = std::move(samples);
  out.decode_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return out;
}

namespace {

// Failure of the voice-activity engine is not an error here: it is logged and the segment is
// decoded anyway. An error returned from here therefore comes from the recogniser.
Result<DecodedSegment, SegmentationAbort> decode_trimmed(AsrLifecycle& lifecycle, std::string_view model_id,
                                                         asr::VadEngine& vad, uint32_t rate, const Segment& segment,
                                                         uint32_t pad_ms, bool only_with_speech) {
  if (segment.samples.empty()) return DecodedSegment{};
  const uint64_t length_ms = samples_ms(segment.samples.size(), rate);
  asr::VadResult trim;
  if (auto analysis = vad.analyze(segment.samples, rate); !analysis) {
    const std::string error = analysis.error().to_string();
    log::warn(kSegmentationTarget, "per-segment edge trim failed; preserving the complete untrimmed segment",
              {{"vad_engine", vad.name()}, {"error", error}});
    trim = asr::VadResult::degraded(vad.name(), length_ms, error);
  } else {
    // Applies only after a successful analysis. A final segment whose analysis failed is still
    // decoded, as speech in it cannot be ruled out.
    if (only_with_speech &&
        std::none_of(analysis->frames.begin(), analysis->frames.end(), [](const auto& f) { return f.is_speech; })) {
      return DecodedSegment{};
    }
    trim = asr::vad::decide(analysis->frames, length_ms,
                            asr::VadPolicy{pad_ms, pad_ms, kMinSpeechMs, kEdgeTrimMergeGapMs, true}, vad.name());
  }
  std::vector<float> kept = asr::vad::apply(segment.samples, rate, trim);
  // If the trim keeps nothing, the whole segment is decoded, so speech the detector missed still
  // reaches the recogniser.
  if (kept.empty()) kept = segment.samples;
  return decode_samples_timed(lifecycle, model_id, std::move(kept));
}

}  // namespace

Result<DecodedSegment, SegmentationAbort> decode_segment_with_failure(AsrLifecycle& lifecycle,
                                                                      std::string_view model_id, asr::VadEngine& vad,
                                                                      uint32_t rate, const Segment& segment,
                                                                      uint32_t pad_ms) {
  // False: a segment without any speech frame is decoded as well, whole if the trim keeps nothing.
  return decode_trimmed(lifecycle, model_id, vad, rate, segment, pad_ms, false);
}

Result<DecodedSegment, SegmentationAbort> decode_final_segment(AsrLifecycle& lifecycle, std::string_view model_id,
                                                               asr::VadEngine& vad, uint32_t rate,
                                                               const Segment& segment, uint32_t pad_ms) {
  return decode_trimmed(lifecycle, model_id, vad, rate, segment, pad_ms, true);
}

}  // namespace dravo::pipeline_runner
