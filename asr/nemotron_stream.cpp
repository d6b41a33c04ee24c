/*
 * Turns audio into text one grain at a time on a shared engine. `push_audio` buffers samples until
 * the front end yields a window, `run_chunk` lends the recognition state to the engine with that
 * window and takes it back with the token ids, and `render` makes text of the ids.
 * `NemotronAsrEngine` puts live and whole-clip calls on top of one such stream, and
 * `NemotronSession` opens several streams over the same loaded artifacts. Between utterances the
 * stream must be reset, since tokens and state carry over from call to call.
 */
#include "asr/nemotron_stream.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace dravo::asr {
namespace {

const NemotronError kEngineStopped = NemotronError::model("the Nemotron engine thread stopped");

// Keeps the inner error's kind in the text, as in "asr inference failed: Model error: decode
// failed".
AsrError inference(const NemotronError& e) { return AsrError::inference_failed(e.to_string()); }

AsrError load_failed(const std::string& model_id, const std::filesystem::path& folder, const NemotronError& e) {
  return AsrError::inference_failed(fmt::format("failed to load nemotron-speech-streaming model \"{}\" from {}: {}",
                                                model_id, folder.string(), e.to_string()));
}

}  // namespace

std::string nemotron_engine_label() {
  return "nemotron-streaming (dravo stream 1, engine 1, sentencepiece wire reader 1, onnxruntime " +
         ort::runtime_version() + ")";
}

// ---- DravoNemotronStream ----

DravoNemotronStream::DravoNemotronStream(const NemotronArtifacts& artifacts)
    : artifacts_(artifacts),
      stream_id_(artifacts.engine->next_stream_id()),
      state_(fresh_stream_state(artifacts.dims)) {}

// Closes the id on the engine, which other streams may still be using. A copied stream would close
// the same id twice, hence the deleted copy operations.
DravoNemotronStream::~DravoNemotronStream() { artifacts_.engine->close_stream(stream_id_); }

NemotronResult<std::vector<uint64_t>> DravoNemotronStream::run_chunk(const FeatureWindow& window) {
  // The state is empty only after a submit that got no reply. Each later grain then fails here
  // with the same error until `reset` makes a new state.
  if (!state_) return Err(kEngineStopped);
  GrainInput input{window.features, std::move(*state_), window.valid_frames};
  // Moving out of an optional leaves it engaged, so it is emptied by hand; otherwise a failed
  // submit would leave a moved-from state that passes the check above.
  state_.reset();
  auto reply = artifacts_.engine->submit(std::move(input), stream_id_);
  if (!reply) return Err(kEngineStopped);
  // The state is taken back before anyone looks at the outcome, so a failed decode does not cost
  // the stream its state.
  state_ = std::move(reply->state);
  queue_wait_ += reply->queue_wait;
  if (reply->paired) paired_grains_ += 1;
  return std::move(reply->outcome);
}

NemotronResult<std::string> DravoNemotronStream::push_audio(std::span<const float> samples) {
  auto window = front_end_.push(*artifacts_.filterbank, samples);
  if (!window) return std::string();
  auto ids = run_chunk(*window);
  if (!ids) return Err(ids.error());
  tokens_.insert(tokens_.end(), ids->begin(), ids->end());
  // Accepting comes last: after a failed grain the front end still holds the window and offers it
  // again on the next push, even one with no samples.
  front_end_.accept();
  return render(*ids);
}

std::string DravoNemotronStream::render(std::span<const uint64_t> ids) const {
  const auto& vocab = *artifacts_.vocabulary;
  const auto& tags = *artifacts_.language_tags;
  std::string text;
  for (uint64_t id : ids) {
    // The range test must come first, because it guards the `vocab[id]` lookup below.
    if (id >= vocab.size() || std::find(tags.begin(), tags.end(), id) != tags.end()) continue;
    const std::string& piece = vocab[id];
    for (size_t i = 0; i < piece.size();) {
      // Near the end of a piece `compare` sees fewer than three bytes and reports a mismatch, so
      // it never reads past the end.
      if (piece.compare(i, 3, "\xE2\x96\x81") == 0) {  // U+2581, the word mark
        text.push_back(' ');
        i += 3;
      } else {
        text.push_back(piece[i++]);
      }
    }
  }
  return text;
}

std::string DravoNemotronStream::final_text(std::span<const uint64_t> ids) const {
  std::string text = render(ids);
  // A first piece with a word mark renders with a leading space. Streamed text keeps it so that
  // updates can be joined; only the final text drops it. Text of nothing but whitespace becomes
  // empty.
  size_t start = text.find_first_not_of(" \t\n\r\f\v");
  return start == std::string::npos ? std::string() : text.substr(start);
}

// The stream id, the queue wait and the paired-grain count survive a reset.
void DravoNemotronStream::reset() {
  state_ = fresh_stream_state(artifacts_.dims);
  front_end_.clear();
  tokens_.clear();
}

// ---- NemotronAsrEngine ----

NemotronAsrEngine::NemotronAsrEngine(const NemotronArtifacts& artifacts, std::string model_id,
                                     std::optional<uint32_t> size_mib)
    : stream_(artifacts), model_id_(std::move(model_id)), size_mib_(size_mib) {}

Result<std::unique_ptr<NemotronAsrEngine>, AsrError> NemotronAsrEngine::load(const std::filesystem::path& folder,
                                                                             const std::string& model_id,
                                                                             const BackendWrapper& wrap) {
  auto size = dir_bytes_mib(folder);
  auto artifacts = load_nemotron_artifacts(folder, std::nullopt, wrap);
  if (!artifacts) return Err(load_failed(model_id, folder, artifacts.error()));
  return std::make_unique<NemotronAsrEngine>(*artifacts, model_id, size);
}

Transcript NemotronAsrEngine::transcript(std::string text) const {
  return Transcript{std::move(text), {}, nemotron_engine_label(), model_id_, AsrBackend::Kind::Cpu};
}

Result<StreamUpdate, AsrError> NemotronAsrEngine::feed_chunk(std::span<const float> samples) {
  auto text = stream_.push_audio(samples);
  if (!text) return Err(inference(text.error()));
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // Saturates instead of wrapping. With 10 left below the maximum, a call of 20 samples finds 20 >
  // 10 and pins the count at the maximum.
  samples_fed_ = samples.size() > max - samples_fed_ ? max : samples_fed_ + samples.size();
  return StreamUpdate{std::move(*text), samples_fed_, stream_epoch_};
}

Result<Transcript, AsrError> NemotronAsrEngine::finalize_stream() {
  // One chunk of silence pushes the tail of the speech through as a last grain. It is not added to
  // `samples_fed_`, and the tokens stay until the stream is reset.
  std::vector<float> flush(kChunkSamples, 0.0f);
  auto text = stream_.push_audio(flush);
  if (!text) return Err(inference(text.error()));
  return transcript(stream_.final_text(stream_.tokens()));
}

void NemotronAsrEngine::reset_stream() {
  stream_.reset();
  samples_fed_ = 0;
  // A new epoch lets a consumer tell updates from before the reset from those after it, as the
  // sample count starts again at 0.
  stream_epoch_ += 1;
}

Result<Transcript, AsrError> NemotronAsrEngine::transcribe(std::span<const float> samples) {
  // Whole clips bypass the front end and `tokens_`, but use the stream's state. The reset comes
  // only at the start, so live audio after a clip needs `reset_stream` first.
  stream_.reset();
  std::vector<uint64_t> ids;
  for (const FeatureWindow& w : clip_windows(stream_.filterbank(), samples)) {
    auto grain = stream_.run_chunk(w);
    if (!grain) return Err(inference(grain.error()));
    ids.insert(ids.end(), grain->begin(), grain->end());
  }
  return transcript(stream_.final_text(ids));
}

// ---- NemotronSession ----

Result<std::unique_ptr<NemotronSession>, AsrError> NemotronSession::load(const std::filesystem::path& folder,
                                                                         const std::string& model_id) {
  // An empty graph differs from no graph: `nullopt` asks for plain single-grain mode, while a
  // graph that cannot be used is recorded as a fallback.
  auto graph = embedded_batch2_graph();
  if (!graph) {
    // Without a carried graph the session runs one grain per call and says why.
    graph = Batch2Graph{{}, "", ""};
  }
  return load(folder, model_id, graph);
}

Result<std::unique_ptr<NemotronSession>, AsrError> NemotronSession::load(const std::filesystem::path& folder,
                                                                         const std::string& model_id,
                                                                         const std::optional<Batch2Graph>& batch2,
                                                                         const BackendWrapper& wrap) {
  auto size = dir_bytes_mib(folder);
  auto artifacts = load_nemotron_artifacts(folder, batch2, wrap);
  if (!artifacts) return Err(load_failed(model_id, folder, artifacts.error()));
  // The constructor is private, so `std::make_unique` cannot reach it.
  return std::unique_ptr<NemotronSession>(new NemotronSession(model_id, size, std::move(*artifacts)));
}

std::unique_ptr<StreamingAsrEngine> NemotronSession::open_stream() {
  return std::make_unique<NemotronAsrEngine>(artifacts_, model_id_, size_mib_);
}

AsrEngineReport NemotronSession::engine_report() const { return artifacts_.engine->stats().report(); }

}  // namespace dravo::asr
