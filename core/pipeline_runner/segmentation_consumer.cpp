#include "core/pipeline_runner/segmentation_consumer.h"

#include <exception>

#include "core/base/thread.h"
#include "core/base/unicode.h"

namespace dravo::pipeline_runner {

namespace {

constexpr uint32_t kRate = 16000;
constexpr size_t kPushSamples = kRate * 20 / 1000;  // 20 ms

bool starts_lower(std::string_view text) {
  if (text.empty()) return false;
  const char32_t c = unicode::decode_at(text, 0).value;
  return (c >= U'a' && c <= U'z') || unicode::is_lowercase(c);
}

// Steps of the consumer over one dictation; every abort is returned as is.
class Consumer {
 public:
  Consumer(AsrLifecycle& lifecycle, const std::string& model_id, asr::VadEngine& vad, SegmenterConfig config)
      : lifecycle_(lifecycle),
        model_id_(model_id),
        vad_(vad),
        config_(config),
        segmenter_(config, kRate),
        suppressor_(config.hold_limit_ms, kRate) {}

  Result<std::optional<Segment>, SegmentationAbort> push(std::span<const float> block) {
    auto r = segmenter_.push(vad_, block);
    if (!r) return Err(SegmentationAbort::vad("vad inference failed: " + r.error().to_string()));
    return std::move(*r);
  }

  // Decodes and commits one segment; returns the decode time and the commit's merge time.
  Result<std::pair<uint64_t, uint64_t>, SegmentationAbort> take(Segment segment) {
    auto decoded = decode_segment_with_failure(lifecycle_, model_id_, vad_, kRate, segment, config_.pad_ms);
    if (!decoded) return Err(std::move(decoded.error()));
    if (decoded->identity) identity_ = decoded->identity;
    const uint64_t decode_ms = decoded->decode_ms;
    if (trim_white_space(decoded->text).empty()) return std::pair<uint64_t, uint64_t>{decode_ms, 0};
    auto out = suppressor_.commit_with_failure(std::move(segment), std::move(*decoded), lifecycle_, model_id_, vad_,
                                               kRate, config_.pad_ms, identity_);
    if (!out) return Err(std::move(out.error()));
    for (auto& t : out->emitted) texts_.push_back(std::move(t));
    if (out->decision) decisions_.push_back(std::move(*out->decision));
    return std::pair<uint64_t, uint64_t>{decode_ms, out->merge_decode_ms};
  }

  Result<SegmentationOutcome, SegmentationAbort> finish() {
    auto tail = take(segmenter_.take_final());
    if (!tail) return Err(std::move(tail.error()));
    if (auto held = suppressor_.finish()) texts_.push_back(std::move(*held));
    SegmentationOutcome out;
    out.text = join_segment_texts(texts_);
    out.merge_decisions = std::move(decisions_);
    out.identity = identity_;
    out.segment_count = texts_.size();
    out.tail_decode_ms = tail->first + tail->second;
    return out;
  }

 private:
  AsrLifecycle& lifecycle_;
  const std::string& model_id_;
  asr::VadEngine& vad_;
  SegmenterConfig config_;
  LiveSegmenter segmenter_;
  CutSuppressor suppressor_;
  std::vector<std::string> texts_;
  std::vector<MergeDecision> decisions_;
  std::optional<EngineIdentity> identity_;
};

SegmentationResult consume(rt::Receiver<std::vector<float>>& blocks, const std::atomic<uint64_t>& dropped,
                           AsrLifecycle& lifecycle, const std::string& model_id, VadFactory& vad_factory,
                           SegmenterConfig config) {
  auto vad = vad_factory();
  if (!vad) return Err(SegmentationAbort::vad(vad.error()));
  Consumer consumer(lifecycle, model_id, **vad, config);
  // The segmenter is fed in pieces of a fixed length at fixed places of the dictation, so
  // its analyses, and so its cuts, follow the audio and not the sizes in which the
  // capture happened to deliver it.
  std::vector<float> piece;
  piece.reserve(kPushSamples);
  const auto feed = [&](std::span<const float> samples) -> Status<SegmentationAbort> {
    auto segment = consumer.push(samples);
    if (!segment) return Err(std::move(segment.error()));
    if (!*segment) return {};
    if (auto taken = consumer.take(std::move(**segment)); !taken) return Err(std::move(taken.error()));
    return {};
  };
  while (auto block = blocks.recv_blocking()) {
    if (dropped.load(std::memory_order_acquire) != 0) return Err(SegmentationAbort::dropped());
    for (size_t at = 0; at < block->size();) {
      const size_t n = std::min(kPushSamples - piece.size(), block->size() - at);
      piece.insert(piece.end(), block->begin() + static_cast<std::ptrdiff_t>(at),
                   block->begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      if (piece.size() < kPushSamples) break;
      if (auto fed = feed(piece); !fed) return Err(std::move(fed.error()));
      piece.clear();
    }
  }
  if (dropped.load(std::memory_order_acquire) != 0) return Err(SegmentationAbort::dropped());
  if (!piece.empty()) {
    if (auto fed = feed(piece); !fed) return Err(std::move(fed.error()));
  }
  return consumer.finish();
}

}  // namespace

std::string join_segment_texts(std::span<const std::string> texts) {
  std::string out;
  for (const auto& raw : texts) {
    const std::string_view t = trim_white_space(raw);
    if (t.empty()) continue;
    if (!out.empty()) {
      const bool one_dot = out.back() == '.' && !(out.size() >= 2 && out[out.size() - 2] == '.');
      if (one_dot && starts_lower(t)) out.pop_back();
      out += ' ';
    }
    out += t;
  }
  return out;
}

SegmentationResult run_segmentation_consumer(rt::Receiver<std::vector<float>> blocks,
                                             const std::shared_ptr<std::atomic<uint64_t>>& dropped,
                                             AsrLifecycle& lifecycle, const std::string& model_id,
                                             VadFactory vad_factory, SegmenterConfig config,
                                             asr::FailureNotifier& observer) {
  SegmentationResult result = Err(SegmentationAbort::asr("segmentation consumer panicked"));
  try {
    result = consume(blocks, *dropped, lifecycle, model_id, vad_factory, config);
  } catch (...) {
    asr::notify_asr_failure(observer, "segmentation consumer panicked");
    lifecycle.unload_after_consumer_panic();
    return Err(SegmentationAbort::asr("segmentation consumer panicked"));
  }
  if (!result) asr::notify_asr_failure(observer, result.error().to_string());
  return result;
}

Result<rt::JoinHandle<SegmentationResult>, Error> spawn_segmentation_consumer_inner(
    rt::Receiver<std::vector<float>> blocks, std::shared_ptr<std::atomic<uint64_t>> dropped,
    std::shared_ptr<AsrLifecycle> lifecycle, std::string model_id, VadFactory vad_factory, SegmenterConfig config,
    asr::FailureNotifier observer) {
  lifecycle->in_use().fetch_add(1, std::memory_order_acq_rel);
  auto body = [blocks = std::move(blocks), dropped, lifecycle, model_id = std::move(model_id),
               vad_factory = std::move(vad_factory), config, observer = std::move(observer)]() mutable {
    struct InUse {
      AsrLifecycle& l;
      ~InUse() { l.in_use().fetch_sub(1, std::memory_order_acq_rel); }
    } in_use{*lifecycle};
    return run_segmentation_consumer(std::move(blocks), dropped, *lifecycle, model_id, std::move(vad_factory), config,
                                     observer);
  };
  auto handle = spawn_thread(std::string(kSegmentationThreadName), std::move(body));
  if (!handle) lifecycle->in_use().fetch_sub(1, std::memory_order_acq_rel);
  return handle;
}

}  // namespace dravo::pipeline_runner
