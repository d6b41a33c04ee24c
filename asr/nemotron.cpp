/*
 * Loads a streaming recogniser from a model folder and starts the engine that runs it. The load
 * goes from the tokenizer through the encoder and decoder sessions to a trial run on silence, and
 * only then to the engine. If a batch-2 graph is given, it is tried first over the folder's own
 * weights; its failure is recorded and the folder's plain encoder takes over, while any other
 * failure ends the load. A piece's position in the tokenizer's list is its token id, so the
 * vocabulary, the blank id and the language tags all depend on that list keeping its order and
 * length.
 */
#include "asr/nemotron.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "asr/onnx_graph.h"
#include "core/base/log.h"

namespace dravo::asr {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "dravo_asr::nemotron";

NemotronError config(std::string m) { return {NemotronError::Kind::Config, std::move(m)}; }

// The error is the system's text without the file's name, which the caller puts in front.
Result<std::vector<uint8_t>, std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(std::string(std::strerror(errno)));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Err(std::string(std::strerror(errno)));
  return bytes;
}

bool valid_utf8(const std::string& s) {
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // Advances `i` past one code point and sets `c` negative for a malformed sequence. An empty
    // string skips the loop and counts as valid.
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// Every session of this model: four intra-op threads (fewer when the process may use
// fewer CPUs), one inter-op thread, optimisation level 3.
constexpr unsigned kIntraOpThreads = 4;

// Builds new options for each session. `load_batch2` adds a weights folder to its own, and that
// setting must not reach the sessions opened from files.
NemotronResult<ort::SessionOptions> session_options() {
  auto o = ort::SessionOptions::for_recognition(kIntraOpThreads);
  if (!o) return Err(NemotronError::ort(o.error().message));
  if (auto s = o->set_optimization_level(ort::GraphOptimization::Layout); !s) {
    return Err(NemotronError::ort(s.error().message));
  }
  return std::move(*o);
}

NemotronResult<ort::Session> session_from_file(const fs::path& path) {
  auto options = session_options();
  if (!options) return Err(options.error());
  std::error_code ec;
  // Asked first so that the error names the path. If the query itself fails, `exists` returns
  // false and the file is reported as absent too.
  if (!fs::exists(path, ec)) {
    return Err(NemotronError::ort("File at `" + path.string() + "` does not exist"));
  }
  auto s = ort::Session::from_file(path, *options);
  if (!s) return Err(NemotronError::ort(s.error().message));
  return std::move(*s);
}

// The batch-2 encoder over the folder's weights, or the reason it did not load.
Result<ort::Session, std::string> load_batch2(const fs::path& folder, const Batch2Graph& graph) {
  if (graph.bytes.empty()) return Err(std::string("this build carries no batch-2 encoder graph"));
  auto encoder = read_whole(folder / "encoder.onnx");
  if (!encoder) return Err("encoder.onnx: " + encoder.error());
  // The graph refers to tensors stored outside it, so it fits only the export it was made from;
  // with other weights it could load and compute nonsense. encoder.onnx is read here just to
  // identify that export, and the session is built from the graph's bytes.
  if (sha256_hex(*encoder) != graph.export_sha256) {
    return Err(std::string("the model directory's encoder.onnx is not the export the batch-2 graph was made from"));
  }
  std::error_code ec;
  fs::path weights = folder / "encoder.onnx.data";
  // `symlink_status` looks at the entry itself, so a link can be told from a regular file. In a
  // hub cache the snapshot's entry is a link into the blobs folder; the link is resolved so that
  // the name and folder used below are those of the real file, for example blobs/<etag> and not
  // encoder.onnx.data.
  auto status = fs::symlink_status(weights, ec);
  if (ec) return Err("encoder.onnx.data: " + ec.message());
  if (fs::is_symlink(status)) {
    weights = fs::canonical(weights, ec);
    if (ec) return Err("encoder.onnx.data: " + ec.message());
  } else if (!fs::exists(status)) {
    return Err("encoder.onnx.data: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  if (!weights.has_parent_path()) return Err(std::string("the weights file has no folder"));
  std::string name = weights.filename().string();
  // The name is written into the graph as a protobuf string, and those have to be UTF-8.
  if (!valid_utf8(name)) return Err(std::string("the weights file has no UTF-8 name"));
  // Checked before the relocation, which changes the bytes and with them the digest.
  std::string digest = sha256_hex(graph.bytes);
  if (digest != graph.graph_sha256) {
    return Err("the batch-2 encoder graph's digest is " + digest + ", not the pinned " + graph.graph_sha256);
  }
  auto rewritten = onnx_graph::relocate_external_data(graph.bytes, name);
  if (!rewritten) return Err(rewritten.error());
  auto options = session_options();
  if (!options) return Err(options.error().message);
  // A session created from memory has no file path from which to find its weights. The folder has
  // to be set before the session is created, and together with the relocated name it leads to the
  // weights file.
  if (auto s = options->set_external_initializers_folder(weights.parent_path()); !s) {
    return Err(s.error().message);
  }
  auto session = ort::Session::from_bytes(*rewritten, *options);
  if (!session) return Err(session.error().message);
  return std::move(*session);
}

// A full window of silence through the encoder, once per load: the streaming loop
// advances by exactly that many encoder frames per grain, so an export of another
// latency profile (fewer or more frames per window) would drop or repeat audio.
Status<NemotronError> check_window_frames(NemotronBackend& backend, const fs::path& folder) {
  // One grain of zeros at the full window length, starting from a fresh stream state, so no
  // earlier audio affects the count.
  GrainInput silence{std::vector<float>(kMelBands * kWindowFrames, 0.0f), fresh_stream_state(backend.dims()),
                     static_cast<int64_t>(kWindowFrames)};
  const GrainInput* one[] = {&silence};
  auto out = backend.encode(one);
  if (!out) return Err(out.error());
  const EncoderOutput& o = out->front();
  // Limits the reported length to the frames actually present: a length of 9 with 7 frames counts
  // as 7, and a negative one as 0.
  const auto frames = std::min<int64_t>(std::max<int64_t>(o.encoded_len, 0), static_cast<int64_t>(o.frames));
  if (frames == static_cast<int64_t>(kEncoderFramesPerWindow)) return {};
  return Err(config(
      fmt::format("encoder.onnx in {} gives {} encoder frames for a full window of {} feature frames ({} new, {} of "
                  "context), not the {} the streaming loop decodes per window: it is an export of another latency "
                  "profile, which this build does not drive",
                  folder.string(), frames, kWindowFrames, kChunkFrames, kContextFrames, kEncoderFramesPerWindow)));
}

// Takes the sizes from the shapes of the encoder's cache inputs, so they follow the loaded export.
// Inputs that are not four-dimensional tensors are passed over, and a size whose input is not
// found keeps its default.
void read_dims(const ort::Session& encoder, NemotronDims& dims) {
  for (const ort::IoInfo& in : encoder.inputs()) {
    if (!in.is_tensor || in.shape.size() != 4) continue;
    if (in.name == "cache_last_channel") {
      dims.encoder_layers = static_cast<uint64_t>(in.shape[0]);
      dims.cache_length = static_cast<uint64_t>(in.shape[2]);
      dims.model_width = static_cast<uint64_t>(in.shape[3]);
    } else if (in.name == "cache_last_time") {
      dims.conv_cache = static_cast<uint64_t>(in.shape[3]);
    }
  }
}

}  // namespace

std::optional<Batch2Graph> embedded_batch2_graph() {
  // No batch-2 export ships with this build: shared sessions record the fallback.
  return std::nullopt;
}

// Gives 64 lower-case characters, high half of each byte first (0xAF becomes "af"). Callers
// compare the result as text, so a pinned digest has to be lower-case as well.
std::string sha256_hex(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// SentencePiece's piece type for sequence markers.
constexpr uint64_t kControlPiece = 3;

// Reads the pieces straight from the protobuf bytes. Field 1 of the model is the repeated piece
// message, in which field 1 is the text and field 3 the type. The order of the pieces in the file
// is the order of the token ids.
Result<std::vector<std::string>, std::string> parse_sentencepiece(std::span<const uint8_t> bytes) {
  auto fields = onnx_graph::read_field(bytes);
  if (!fields) return Err(fields.error());
  std::vector<std::string> pieces;
  for (const auto& f : *fields) {
    // Other top-level fields, such as the trainer's settings, are not pieces and must not take up
    // an id.
    if (f.number != 1 || !f.payload) continue;
    auto piece_fields = onnx_graph::read_field(*f.payload);
    if (!piece_fields) return Err(piece_fields.error());
    std::string piece;
    bool control = false;
    for (const auto& p : *piece_fields) {
      if (p.number == 1 && p.payload) piece.assign(p.payload->begin(), p.payload->end());
      if (p.number == 3 && !p.payload) {  // the piece's type, after the field's tag
        // `raw` still begins with the field's tag, so two varints are read: for the bytes 18 03
        // the first is the tag (field 3, varint) and the second, 3, marks a control piece. If
        // either cannot be read, the piece is kept as ordinary text.
        auto tag = onnx_graph::read_varint(p.raw, 0);
        auto type = tag ? onnx_graph::read_varint(p.raw, tag->next) : tag;
        control = type && type->value == kControlPiece;
      }
    }
    // Control pieces (<s>, </s>) mark sequence ends and are never text; their ids stay.
    pieces.push_back(control ? std::string() : std::move(piece));
  }
  if (pieces.empty()) return Err(std::string("the model holds no pieces"));
  return pieces;
}

// Finds pieces shaped exactly like "<en>" or "<en-US>" and returns their ids in ascending order.
// "<unk>" has five characters and does not match. A tag stored as a control piece is already empty
// here and is not listed. The letter tests cover ASCII only and do not depend on the locale.
std::vector<uint64_t> language_tag_ids(const std::vector<std::string>& pieces) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  std::vector<uint64_t> ids;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& p = pieces[i];
    bool two = p.size() == 4 && p[0] == '<' && lower(p[1]) && lower(p[2]) && p[3] == '>';
    bool region = p.size() == 7 && p[0] == '<' && lower(p[1]) && lower(p[2]) && p[3] == '-' && upper(p[4]) &&
                  upper(p[5]) && p[6] == '>';
    if (two || region) ids.push_back(i);
  }
  return ids;
}

NemotronResult<NemotronArtifacts> load_nemotron_artifacts(const fs::path& folder,
                                                          const std::optional<Batch2Graph>& batch2,
                                                          const BackendWrapper& wrap) {
  // 1. Tokenizer.
  std::ifstream tok(folder / "tokenizer.model", std::ios::binary);
  if (!tok) {
    return Err(NemotronError{NemotronError::Kind::Tokenizer,
                             std::string("Failed to open tokenizer.model: ") + std::strerror(errno)});
  }
  std::vector<uint8_t> tok_bytes((std::istreambuf_iterator<char>(tok)), std::istreambuf_iterator<char>());
  if (tok.bad()) {
    return Err(NemotronError{NemotronError::Kind::Tokenizer,
                             std::string("Failed to read tokenizer.model: ") + std::strerror(errno)});
  }
  auto pieces = parse_sentencepiece(tok_bytes);
  if (!pieces) return Err(NemotronError{NemotronError::Kind::Tokenizer, pieces.error()});

  // 2. Presence.
  for (const char* file : {"encoder.onnx", "decoder_joint.onnx"}) {
    std::error_code ec;
    // `status` follows links, so a link whose target is gone counts as missing.
    auto status = fs::status(folder / file, ec);
    if (ec || !fs::exists(status)) {
      return Err(config(std::string("Missing ") + file + " in " + folder.string()));
    }
  }

  // 3-4. Encoder.
  std::optional<ort::Session> encoder;
  auto mode = EngineMode::Batch1;
  std::optional<std::string> fallback;
  if (batch2) {
    // A failure here does not end the load: the reason goes to the log and into the statistics,
    // and the plain encoder is opened below.
    auto b2 = load_batch2(folder, *batch2);
    if (b2) {
      encoder = std::move(*b2);
      mode = EngineMode::Batch2;
    } else {
      log::warn(kTarget, "the batch-2 encoder graph did not load; decoding one grain per call",
                {{"error", b2.error()}});
      fallback = b2.error();
      mode = EngineMode::Batch1Fallback;
    }
  }
  // Reached with an empty encoder either when no graph was given (Batch1) or when it failed to
  // load (Batch1Fallback).
  if (!encoder) {
    auto single = session_from_file(folder / "encoder.onnx");
    if (!single) return Err(single.error());
    encoder = std::move(*single);
  }

  // 5. Inspect the encoder.
  NemotronDims dims;
  // Comes before the general name check so that a multilingual export gets this explanation and
  // not a bare list of differing names.
  for (const ort::IoInfo& in : encoder->inputs()) {
    if (in.name == "prompt_index") {
      return Err(
          config("the loaded Nemotron export is the multilingual variant (its encoder exposes "
                 "`prompt_index`); the streaming loop here drives only the English-only export's "
                 "inputs and cannot steer that export's language prompt; use the English-only "
                 "nemotron-speech-streaming-en-0.6b artifact"));
    }
  }
  if (auto missing = ort::check_io_names(*encoder, folder / "encoder.onnx", kEncoderInputs, kEncoderOutputs)) {
    return Err(config(*missing));
  }
  read_dims(*encoder, dims);
  dims.vocab_size = pieces->size();
  // The blank is one past the last piece: 1000 pieces have the ids 0 to 999, and the blank is
  // 1000. The control pieces kept as empty strings count towards this number.
  dims.blank_id = pieces->size();

  // 6. Decoder.
  auto decoder = session_from_file(folder / "decoder_joint.onnx");
  if (!decoder) return Err(decoder.error());
  if (auto missing = ort::check_io_names(*decoder, folder / "decoder_joint.onnx", kDecoderInputs, kDecoderOutputs)) {
    return Err(config(*missing));
  }

  // 7-8. Backend (its window checked), statistics, engine thread.
  auto nemotron = std::make_unique<NemotronBackend>(std::move(*encoder), std::move(*decoder), dims);
  // Runs on the bare backend, before `wrap` is applied, so a wrapper does not see the trial call,
  // and a mismatch ends the load before an engine exists.
  if (auto window = check_window_frames(*nemotron, folder); !window) return Err(window.error());
  std::unique_ptr<Backend> backend = std::move(nemotron);
  if (wrap) backend = wrap(std::move(backend));
  auto stats = std::make_shared<SharedStats>();
  // The mode and the fallback are filled in before the engine starts, since from then on the
  // statistics are shared with it.
  stats->stats.mode = mode;
  if (fallback) stats->stats.fallback = AsrEngineFallback{"load", *fallback};
  // Pairing two grains needs the batch-2 encoder, so it is off for both Batch1 and Batch1Fallback.
  auto engine = Engine::start(std::move(backend), PairingPolicy::with_pairing(mode == EngineMode::Batch2), stats);
  if (!engine) return Err(NemotronError{NemotronError::Kind::Io, engine.error()});

  // 9-10. Shared parts.
  NemotronArtifacts a;
  a.engine = std::move(*engine);
  // The tags have to be found before the next statement moves the piece list into the vocabulary;
  // in the other order the search would run over a moved-from vector.
  a.language_tags = std::make_shared<const std::vector<uint64_t>>(language_tag_ids(*pieces));
  a.vocabulary = std::make_shared<const std::vector<std::string>>(std::move(*pieces));
  a.filterbank = build_mel_filterbank();
  a.dims = dims;
  return a;
}

}  // namespace dravo::asr
