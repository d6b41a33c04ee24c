// The streaming model as the rest of the system sees it: `NemotronAsrEngine`, one
// stream with its identity (whole clips and live audio), and `NemotronSession`, the
// shared model of a meeting that opens one such engine per track on a single
// engine thread. An engine is used by one thread at a time; a session is safe
// from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asr/nemotron.h"
#include "core/asr/asr.h"

namespace dravo::asr {

// One audio stream on a shared engine: retained samples, tokens, recognition state.
class DravoNemotronStream {
 public:
  explicit DravoNemotronStream(const NemotronArtifacts& artifacts);
  ~DravoNemotronStream();
  DravoNemotronStream(const DravoNemotronStream&) = delete;
  DravoNemotronStream& operator=(const DravoNemotronStream&) = delete;

  // Buffers the samples and runs at most one grain; the grain's text.
  NemotronResult<std::string> push_audio(std::span<const float> samples);
  NemotronResult<std::vector<uint64_t>> run_chunk(const FeatureWindow& window);
  // Pieces of the ids, word marks as spaces; ids out of range and language tags skipped.
  std::string render(std::span<const uint64_t> ids) const;
  std::string final_text(std::span<const uint64_t> ids) const;

  void reset();
  const std::vector<uint64_t>& tokens() const { return tokens_; }
  const MelFilterbank& filterbank() const { return *artifacts_.filterbank; }
  std::chrono::nanoseconds queue_wait() const { return queue_wait_; }
  uint64_t paired_grains() const { return paired_grains_; }
  uint64_t stream_id() const { return stream_id_; }

 private:
  NemotronArtifacts artifacts_;
  uint64_t stream_id_;
  StreamFrontEnd front_end_;
  std::vector<uint64_t> tokens_;
  std::optional<StreamState> state_;
  std::chrono::nanoseconds queue_wait_{0};
  uint64_t paired_grains_ = 0;
};

class NemotronAsrEngine : public StreamingAsrEngine {
 public:
  static Result<std::unique_ptr<NemotronAsrEngine>, AsrError> load(const std::filesystem::path& folder,
                                                                   const std::string& model_id,
                                                                   const BackendWrapper& wrap = {});
  NemotronAsrEngine(const NemotronArtifacts& artifacts, std::string model_id, std::optional<uint32_t> size_mib);

  std::string_view name() const override { return "nemotron-streaming"; }
  std::string model_id() const override { return model_id_; }
  BackendReport backend_report() const override { return BackendReport::cpu(); }
  std::optional<uint32_t> model_size_mib() const override { return size_mib_; }
  uint8_t engine_class() const override { return 0; }
  Result<Transcript, AsrError> transcribe(std::span<const float> samples) override;

  Result<StreamUpdate, AsrError> feed_chunk(std::span<const float> samples) override;
  Result<Transcript, AsrError> finalize_stream() override;
  void reset_stream() override;
  std::chrono::nanoseconds stream_queue_wait() const override { return stream_.queue_wait(); }
  uint64_t stream_paired_grains() const override { return stream_.paired_grains(); }

  const DravoNemotronStream& stream() const { return stream_; }

 private:
  Transcript transcript(std::string text) const;

  DravoNemotronStream stream_;
  std::string model_id_;
  std::optional<uint32_t> size_mib_;
  uint64_t samples_fed_ = 0;
  uint32_t stream_epoch_ = 0;
};

class NemotronSession : public SharedStreamingModel {
 public:
  // Loads with the batch-2 graph this build carries (`embedded_batch2_graph`).
  static Result<std::unique_ptr<NemotronSession>, AsrError> load(const std::filesystem::path& folder,
                                                                 const std::string& model_id);
  static Result<std::unique_ptr<NemotronSession>, AsrError> load(const std::filesystem::path& folder,
                                                                 const std::string& model_id,
                                                                 const std::optional<Batch2Graph>& batch2,
                                                                 const BackendWrapper& wrap = {});

  std::string model_id() const override { return model_id_; }
  BackendReport backend_report() const override { return BackendReport::cpu(); }
  std::optional<uint32_t> model_size_mib() const override { return size_mib_; }
  std::unique_ptr<StreamingAsrEngine> open_stream() override;
  AsrEngineReport engine_report() const override;

 private:
  NemotronSession(std::string model_id, std::optional<uint32_t> size_mib, NemotronArtifacts a)
      : model_id_(std::move(model_id)), size_mib_(size_mib), artifacts_(std::move(a)) {}
  std::string model_id_;
  std::optional<uint32_t> size_mib_;
  NemotronArtifacts artifacts_;
};

// The label carried in this engine's transcripts.
std::string nemotron_engine_label();

}  // namespace dravo::asr
