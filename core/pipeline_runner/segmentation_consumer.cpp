#include "core/pipeline_runner/segmentation_consumer.h"

#include <exception>
#include <mutex>
#include <stdexcept>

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

// The voice-activity engine of a dictation, shared by the thread that feeds the
// segmenter and the one that decodes (edge trims): one analysis at a time. Each analysis
// starts from a fresh state, so the order of the two threads' calls does not matter.
class SharedVad : public asr::VadEngine {
 public:
  explicit SharedVad(asr::VadEngine& inner) : inner_(inner) {}
  std::string_view name() const override { return inner_.name(); }
  Result<asr::VadAnalysis, asr::AsrError> analyze(std::span<const float> samples, uint32_t rate) override {
    std::lock_guard lock(mu_);
    return inner_.analyze(samples, rate);
  }

 private:
  asr::VadEngine& inner_;
  std::mutex mu_;
};

// Decoding and committing the segments in the order they were cut; every abort is
// returned as is. Used by one thread.
class Decoder {
 public:
  Decoder(AsrLifecycle& lifecycle, const std::string& model_id, asr::VadEngine& vad, SegmenterConfig config)
      : lifecycle_(lifecycle),
        model_id_(model_id),
        vad_(vad),
        config_(config),
        suppressor_(config.hold_limit_ms, kRate) {}

  // Decodes and commits one segment; returns the decode time and the commit's merge time.
  // The final segment is decoded only when it holds speech.
  Result<std::pair<uint64_t, uint64_t>, SegmentationAbort> take(Segment segment, bool final) {
    auto decoded = final ? decode_final_segment(lifecycle_, model_id_, vad_, kRate, segment, config_.pad_ms)
                         : decode_segment_with_failure(lifecycle_, model_id_, vad_, kRate, segment, config_.pad_ms);
    if (!decoded) return Err(std::move(decoded.error()));
    if (decoded->identity) identity_ = decoded->identity;
    const uint64_t decode_ms = decoded->decode_ms;
    if (trim_white_space(decoded->text).empty()) return std::pair<uint64_t, uint64_t>{decode_ms, 0};
    auto out = suppressor_.commit_with_failure(std::move(segment), std::move(*decoded), lifecycle_, model_id_, vad_,
                                               kRate, config_.pad_ms, identity_, final);
    if (!out) return Err(std::move(out.error()));
    for (auto& t : out->emitted) texts_.push_back(std::move(t));
    if (out->decision) decisions_.push_back(std::move(*out->decision));
    return std::pair<uint64_t, uint64_t>{decode_ms, out->merge_decode_ms};
  }

  // After the final segment's `take`, with its times.
  SegmentationOutcome finish(std::pair<uint64_t, uint64_t> tail) {
    if (auto held = suppressor_.finish()) texts_.push_back(std::move(*held));
    SegmentationOutcome out;
    out.text = join_segment_texts(texts_);
    out.merge_decisions = std::move(decisions_);
    out.identity = identity_;
    out.segment_count = texts_.size();
    out.tail_decode_ms = tail.first + tail.second;
    out.texts = std::move(texts_);
    return out;
  }

 private:
  AsrLifecycle& lifecycle_;
  const std::string& model_id_;
  asr::VadEngine& vad_;
  SegmenterConfig config_;
  CutSuppressor suppressor_;
  std::vector<std::string> texts_;
  std::vector<MergeDecision> decisions_;
  std::optional<EngineIdentity> identity_;
};

struct DecodeJob {
  Segment segment;
  bool final = false;
};

constexpr std::string_view kStopped = "segment decoding stopped";

// The decoding thread's body: the jobs in order until the final one; ends at the first
// abort, or without a result once told to stop.
SegmentationResult decode_jobs(const rt::Receiver<DecodeJob>& jobs, Decoder& decoder, std::atomic<bool>& failed,
                               const std::atomic<bool>& cancelled) {
  while (auto job = jobs.recv_blocking()) {
    if (cancelled.load(std::memory_order_acquire)) break;
    auto taken = decoder.take(std::move(job->segment), job->final);
    if (!taken) {
      failed.store(true, std::memory_order_release);
      return Err(std::move(taken.error()));
    }
    if (job->final) return decoder.finish(*taken);
  }
  return Err(SegmentationAbort::asr(std::string(kStopped)));
}

// The decoding thread of one dictation; always joined before the feeding thread leaves
// (told to stop first unless it was given the final segment).
class DecodeThread {
 public:
  DecodeThread(AsrLifecycle& lifecycle, const std::string& model_id, asr::VadEngine& vad, SegmenterConfig config)
      : decoder_(lifecycle, model_id, vad, config) {
    auto [tx, rx] = rt::unbounded_channel<DecodeJob>();
    jobs_ = std::move(tx);
    auto spawned = spawn_thread(std::string(kSegmentDecodeThreadName), [this, rx = std::move(rx)]() {
      return decode_jobs(rx, decoder_, failed_, cancelled_);
    });
    if (spawned) {
      handle_.emplace(std::move(*spawned));
    } else {
      start_error_ = spawned.error().to_string();
    }
  }
  ~DecodeThread() {
    if (!handle_) return;
    cancelled_.store(true, std::memory_order_release);
    jobs_ = rt::Sender<DecodeJob>();
    (void)handle_->join();
  }
  DecodeThread(const DecodeThread&) = delete;
  DecodeThread& operator=(const DecodeThread&) = delete;

  const std::optional<std::string>& start_error() const { return start_error_; }
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  void submit(Segment segment, bool final = false) { (void)jobs_.send_blocking(DecodeJob{std::move(segment), final}); }

  // Tells the thread to drop what is queued and waits for it.
  void stop() {
    cancelled_.store(true, std::memory_order_release);
    (void)join();
  }
  // Waits for the thread's result; a fault of the thread is raised again here, on the
  // consumer's thread, which reports it as its own.
  SegmentationResult join() {
    jobs_ = rt::Sender<DecodeJob>();
    auto handle = std::exchange(handle_, std::nullopt);
    if (!handle) return Err(SegmentationAbort::asr(std::string(kStopped)));
    auto joined = handle->join();
    if (!joined) throw std::runtime_error(joined.error().to_string());
    return std::move(*joined);
  }

 private:
  Decoder decoder_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> cancelled_{false};
  rt::Sender<DecodeJob> jobs_;
  std::optional<rt::JoinHandle<SegmentationResult>> handle_;
  std::optional<std::string> start_error_;
};

// This thread cuts the segments while the decoding thread decodes and commits them, so
// the segmenter keeps up with the capture while a segment's or a merge's decodes run.
SegmentationResult consume(rt::Receiver<std::vector<float>>& blocks, const std::atomic<uint64_t>& dropped,
                           AsrLifecycle& lifecycle, const std::string& model_id, VadFactory& vad_factory,
                           SegmenterConfig config) {
  auto vad = vad_factory();
  if (!vad) return Err(SegmentationAbort::vad(vad.error()));
  SharedVad shared_vad(**vad);
  LiveSegmenter segmenter(config, kRate);
  segmenter.drop_lead_in();
  DecodeThread decoding(lifecycle, model_id, shared_vad, config);
  if (decoding.start_error()) {
    return Err(SegmentationAbort::asr("segment decoding thread failed to start: " + *decoding.start_error()));
  }
  // The segmenter is fed in pieces of a fixed length at fixed places of the dictation, so
  // its analyses, and so its cuts, follow the audio and not the sizes in which the
  // capture happened to deliver it.
  std::vector<float> piece;
  piece.reserve(kPushSamples);
  const auto feed = [&](std::span<const float> samples) -> Status<SegmentationAbort> {
    auto segment = segmenter.push(shared_vad, samples);
    if (!segment) return Err(SegmentationAbort::vad("vad inference failed: " + segment.error().to_string()));
    if (*segment) decoding.submit(std::move(**segment));
    return {};
  };
  const auto abort = [&](SegmentationAbort a) -> SegmentationResult {
    decoding.stop();
    return Err(std::move(a));
  };
  while (auto block = blocks.recv_blocking()) {
    if (dropped.load(std::memory_order_acquire) != 0) return abort(SegmentationAbort::dropped());
    if (decoding.failed()) return decoding.join();
    for (size_t at = 0; at < block->size();) {
      const size_t n = std::min(kPushSamples - piece.size(), block->size() - at);
      piece.insert(piece.end(), block->begin() + static_cast<std::ptrdiff_t>(at),
                   block->begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      if (piece.size() < kPushSamples) break;
      if (auto fed = feed(piece); !fed) return abort(std::move(fed.error()));
      piece.clear();
    }
  }
  if (dropped.load(std::memory_order_acquire) != 0) return abort(SegmentationAbort::dropped());
  if (!piece.empty()) {
    if (auto fed = feed(piece); !fed) return abort(std::move(fed.error()));
  }
  decoding.submit(segmenter.take_final(), true);
  return decoding.join();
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
