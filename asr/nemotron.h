// Loading the streaming transducer model from its folder: tokenizer, sessions
// (optionally the batch-2 encoder graph over the folder's weights), the engine
// thread and the parts every stream shares. A load is one blocking call on the
// caller's thread; the result is read-only and shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asr/nemotron_backend.h"
#include "asr/nemotron_engine.h"
#include "asr/nemotron_features.h"
#include "asr/models.h"  // dir_bytes_mib

namespace dravo::asr {

// The batch-2 encoder graph and the two digests pinned with it: its own and that
// of the "encoder.onnx" export it was made from (64 lowercase hex characters).
struct Batch2Graph {
  std::span<const uint8_t> bytes;
  std::string graph_sha256;
  std::string export_sha256;
};

// The graph this build carries, if any.
std::optional<Batch2Graph> embedded_batch2_graph();

struct NemotronArtifacts {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<const std::vector<std::string>> vocabulary;
  std::shared_ptr<const MelFilterbank> filterbank;
  std::shared_ptr<const std::vector<uint64_t>> language_tags;
  NemotronDims dims;
};

// Lets tests put a double around the backend before the engine starts.
using BackendWrapper = std::function<std::unique_ptr<Backend>(std::unique_ptr<Backend>)>;

NemotronResult<NemotronArtifacts> load_nemotron_artifacts(const std::filesystem::path& folder,
                                                          const std::optional<Batch2Graph>& batch2,
                                                          const BackendWrapper& wrap = {});

// The pieces of a SentencePiece model file, in id order; errors are the parser's.
Result<std::vector<std::string>, std::string> parse_sentencepiece(std::span<const uint8_t> bytes);

// Language-tag pieces: "<xx>" and "<xx-YY>".
std::vector<uint64_t> language_tag_ids(const std::vector<std::string>& pieces);

std::string sha256_hex(std::span<const uint8_t> bytes);

}  // namespace dravo::asr
