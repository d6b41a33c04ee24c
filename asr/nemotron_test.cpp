/*
 * Checks loading, streaming, whole clips, failures and engine sharing against a small fixture
 * model. Its output follows a simple rule, so `rule_tokens` can work out the expected ids by
 * running the same front end without the engine. `FaultyBackend` is slipped under the engine
 * through a `BackendWrapper` to make a decode fail or the engine thread stop. The tests that load
 * a batch-2 graph also read the engine report to see whether grains were paired or run singly.
 */
#include "asr/nemotron_stream.h"

#include <future>

#include <gtest/gtest.h>

#include "asr/nemotron_test_util.h"
#include "core/asr/feed.h"
#include "core/base/log_capture.h"

namespace dravo::asr {
namespace {

using namespace dravo::asr::testing;
namespace fs = std::filesystem;

// Wraps the real backend: fails one chosen decode, or throws from encode.
class FaultyBackend : public Backend {
 public:
  // `fail_decode_at` counts from 1. A value of 0 never matches, since the counter is raised before
  // the comparison.
  FaultyBackend(std::unique_ptr<Backend> inner, int fail_decode_at, bool throw_on_encode)
      : inner_(std::move(inner)), fail_decode_at_(fail_decode_at), throw_(throw_on_encode) {}
  NemotronResult<std::vector<EncoderOutput>> encode(std::span<const GrainInput* const> g) override {
    // The exception is not a `NemotronError`, so it stands for a crash of the engine thread rather
    // than a grain that fails in the ordinary way.
    if (throw_) throw std::runtime_error("boom");
    return inner_->encode(g);
  }
  NemotronResult<std::vector<uint64_t>> decode(const EncoderOutput& o, DecoderState& s) override {
    // The counter runs on over the backend's life, so just one decode fails and a retry of the
    // same grain goes through.
    if (++decodes_ == fail_decode_at_) {
      (void)inner_->decode(o, s);  // let the state advance, as a real failure part-way might
      return Err(NemotronError::model("decode failed"));
    }
    return inner_->decode(o, s);
  }
  // Goes straight to the inner backend, whose own encode and decode calls do not pass through this
  // wrapper. Warm-up therefore neither uses up a counted decode nor throws.
  Status<NemotronError> warm_up() override { return inner_->warm_up(); }

 private:
  std::unique_ptr<Backend> inner_;
  int fail_decode_at_;
  bool throw_;
  int decodes_ = 0;
};

BackendWrapper faulty(int fail_decode_at, bool throw_on_encode = false) {
  // Captures by value, because the wrapper is called after `faulty` has returned and references to
  // its parameters would dangle.
  return [=](std::unique_ptr<Backend> inner) -> std::unique_ptr<Backend> {
    return std::make_unique<FaultyBackend>(std::move(inner), fail_decode_at, throw_on_encode);
  };
}

std::unique_ptr<NemotronAsrEngine> load_engine(const BackendWrapper& wrap = {}) {
  auto e = NemotronAsrEngine::load(model_dir(), "nemotron-speech-streaming-en-0.6b", wrap);
  // An `ASSERT_` macro needs a function that returns void, so a helper with a result has to use
  // `EXPECT_`.
  EXPECT_TRUE(e) << e.error().to_string();
  return std::move(*e);
}

TEST(NemotronLoad, ReadsTheFolder) {
  log::ScopedCapture capture;
  auto artifacts = load_nemotron_artifacts(model_dir(), std::nullopt);
  ASSERT_TRUE(artifacts) << artifacts.error().to_string();
  EXPECT_EQ(artifacts->dims.encoder_layers, 2u);
  EXPECT_EQ(artifacts->dims.cache_length, 6u);
  EXPECT_EQ(artifacts->dims.model_width, 32u);
  EXPECT_EQ(artifacts->dims.conv_cache, 3u);
  // The blank id lies one past the last piece, so `render` would drop it by its range check.
  EXPECT_EQ(artifacts->dims.blank_id, artifacts->vocabulary->size());
  EXPECT_EQ(*artifacts->language_tags, (std::vector<uint64_t>{3, 4}));
  // With `nullopt` no batch-2 graph was asked for. The mode is therefore plain "batch1" and not
  // "batch1_fallback", and the log has nothing to say about it.
  EXPECT_EQ(artifacts->engine->stats().report().mode, "batch1");
  EXPECT_FALSE(artifacts->engine->stats().fallback);
  EXPECT_FALSE(capture->any_line_contains("batch-2"));

  // A second folder with other sizes shows that the dimensions come from the model and are not
  // constants.
  auto flat = load_nemotron_artifacts(fixture_root() / "flat", std::nullopt);
  ASSERT_TRUE(flat) << flat.error().to_string();
  EXPECT_EQ(flat->dims.encoder_layers, 24u);
  EXPECT_EQ(flat->dims.cache_length, 70u);
  EXPECT_EQ(flat->dims.model_width, 1024u);
  EXPECT_EQ(flat->dims.conv_cache, 8u);
}

TEST(NemotronLoad, RefusalsAndMissingFiles) {
  auto multi = NemotronAsrEngine::load(fixture_root() / "multilingual", "m");
  ASSERT_FALSE(multi);
  const std::string prefix = "asr inference failed: failed to load nemotron-speech-streaming model \"m\" from ";
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The end of the
  // message is checked separately below.
  EXPECT_EQ(
      multi.error().to_string().rfind(prefix + (fixture_root() / "multilingual").string() +
                                          ": Config error: the loaded Nemotron export is the multilingual variant (its "
                                          "encoder exposes `prompt_index`)",
                                      0),
      0u)
      << multi.error().to_string();
  EXPECT_TRUE(multi.error().detail().ends_with("use the English-only nemotron-speech-streaming-en-0.6b artifact"));

  // An export of another latency profile gives 4 frames for a full window, not 7.
  const fs::path latency = fixture_root() / "latency";
  auto other = NemotronAsrEngine::load(latency, "m");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().to_string(),
            prefix + latency.string() + ": Config error: encoder.onnx in " + latency.string() +
                " gives 4 encoder frames for a full window of 65 feature frames (56 new, 9 of context), not the "
                "7 the streaming loop decodes per window: it is an export of another latency profile, which "
                "this build does not drive");
  // The session takes its own path, with the batch-2 graph of the build, and must refuse the same
  // export.
  auto shared = NemotronSession::load(latency, "m");
  ASSERT_FALSE(shared);
  EXPECT_NE(shared.error().to_string().find("gives 4 encoder frames"), std::string::npos);

  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path tmp = fs::temp_directory_path() / ("dravo-asr-missing-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  // In an empty folder the tokenizer is the first file reported. Called directly, the loader gives
  // the bare error; the prefix with model id and folder is added by `load_failed`.
  EXPECT_EQ(load_nemotron_artifacts(tmp, std::nullopt).error().to_string(),
            "Tokenizer error: Failed to open tokenizer.model: No such file or directory");
  fs::copy_file(model_dir() / "tokenizer.model", tmp / "tokenizer.model");
  fs::copy_file(model_dir() / "encoder.onnx", tmp / "encoder.onnx");
  // With the tokenizer and the encoder in place, the joint is the one file left to complain about.
  auto missing = NemotronAsrEngine::load(tmp, "m");
  EXPECT_EQ(missing.error().to_string(),
            prefix + tmp.string() + ": Config error: Missing decoder_joint.onnx in " + tmp.string());
  fs::remove_all(tmp);
}

TEST(NemotronLoad, Batch2GraphOverLinkedWeightsAndItsFallbacks) {
  FixtureGraph fixture;
  auto good = load_nemotron_artifacts(model_dir(), fixture.graph());
  ASSERT_TRUE(good) << good.error().to_string();
  EXPECT_EQ(good->engine->stats().report().mode, "batch2");

  // Each case spoils one of the two digests: the one that ties the graph to the encoder it was
  // made from, or the one over the graph's own bytes.
  struct Case {
    std::function<void(Batch2Graph&)> spoil;
    std::string detail;
  } cases[] = {
      {[](Batch2Graph& g) { g.export_sha256 = std::string(64, '0'); },
       "the model directory's encoder.onnx is not the export the batch-2 graph was made from"},
      {[](Batch2Graph& g) { g.graph_sha256 = std::string(64, 'a'); }, "the batch-2 encoder graph's digest is " +
                                                                          sha256_hex(fixture.bytes) +
                                                                          ", not the pinned " + std::string(64, 'a')},
  };
  for (auto& c : cases) {
    log::ScopedCapture capture;
    // A new copy for each case, so that one case's damage does not reach the next.
    Batch2Graph g = fixture.graph();
    c.spoil(g);
    auto session = NemotronSession::load(model_dir(), "m", g);
    // A graph that cannot be used costs the session its pairing, not its ability to load.
    ASSERT_TRUE(session);
    auto report = (*session)->engine_report();
    EXPECT_EQ(report.mode, "batch1_fallback");
    EXPECT_EQ(report.fallback, (AsrEngineFallback{"load", c.detail}));
    EXPECT_TRUE(capture->contains_message("the batch-2 encoder graph did not load; decoding one grain per call"));
    auto stream = (*session)->open_stream();
    auto audio = noise(2 * kChunkSamples);
    ASSERT_TRUE(feed_split(*stream, audio, kChunkSamples));
    report = (*session)->engine_report();
    // Two chunks make two grains, each in a call of its own.
    EXPECT_EQ(report.calls_b1, 2u);
    // The counters are unsigned, so a sum of 0 proves that each of the three is 0.
    EXPECT_EQ(report.calls_b2 + report.pair_waits + report.pair_wait_hits, 0u);
  }
}

// The tokens each grain gives, by the fixture's rule, for audio fed in `block`s.
std::vector<uint64_t> rule_tokens(const std::vector<float>& audio, size_t block, uint64_t vocab, bool flush) {
  // Uses the real front end, so buffering and windowing match the engine's and only the model is
  // replaced. The grain number matters: with a vocabulary of 40, frame 0 of grain 0 gives id 1 and
  // frame 0 of grain 1 gives 1 + 7 % 39 = 8.
  StreamFrontEnd mirror;
  auto fb = build_mel_filterbank();
  std::vector<uint64_t> ids;
  uint64_t grains = 0;
  auto push = [&](std::span<const float> piece) {
    // As in `push_audio`, a push yields at most one window and must be followed by `accept`, or
    // the same window would come back.
    if (auto w = mirror.push(*fb, piece)) {
      auto t = expected_tokens(*w, grains++, vocab);
      ids.insert(ids.end(), t.begin(), t.end());
      mirror.accept();
    }
  };
  for (size_t at = 0; at < audio.size(); at += block) {
    push(std::span<const float>(audio).subspan(at, std::min(block, audio.size() - at)));
  }
  // Mirrors `finalize_stream`, which pushes one chunk of silence.
  if (flush) push(std::vector<float>(kChunkSamples, 0.0f));
  return ids;
}

TEST(NemotronStream, FeedsFinalizesAndResets) {
  auto engine = load_engine();
  const auto& stream = engine->stream();
  const uint64_t vocab = 40;
  auto audio = noise(3 * kChunkSamples + 500);

  auto first = engine->feed_chunk(std::span<const float>(audio).first(8943));
  ASSERT_TRUE(first);
  // The fields are the text, the samples fed since the last reset and the stream epoch.
  EXPECT_EQ(*first, (StreamUpdate{"", 8943, 0}));
  std::string streamed = first->text;
  for (size_t at = 8943; at < audio.size(); at += 4000) {
    auto u = engine->feed_chunk(std::span<const float>(audio).subspan(at, std::min<size_t>(4000, audio.size() - at)));
    ASSERT_TRUE(u);
    streamed += u->text;
  }
  auto expected = rule_tokens(audio, 4000, vocab, true);  // cut at the same calls
  auto done = engine->finalize_stream();
  ASSERT_TRUE(done) << done.error().to_string();
  // The tokens are compared after finalizing, so they include those of the flush grain.
  EXPECT_EQ(stream.tokens(), expected);
  EXPECT_EQ(done->text, stream.final_text(expected));
  EXPECT_FALSE(done->text.empty());
  EXPECT_NE(done->text[0], ' ');
  // The streamed text is only a prefix of the whole: what the flush grain adds appears in the
  // final transcript and in no update. It is compared with `render`, not `final_text`, because
  // updates keep their leading space.
  EXPECT_EQ(streamed, stream.render(expected).substr(0, streamed.size()));
  EXPECT_EQ(done->model_id, "nemotron-speech-streaming-en-0.6b");
  EXPECT_TRUE(done->engine.starts_with("nemotron-streaming ("));
  // The sequence markers <s> and </s> (ids 1 and 2), language tags (ids 3 and 4) and ids
  // past the vocabulary never become text.
  EXPECT_EQ(stream.render(std::vector<uint64_t>{1, 2, 3, 4, 40, 41}), "");

  engine->reset_stream();
  auto after = engine->feed_chunk(std::span<const float>(audio).first(100));
  // The sample count starts over and the epoch has moved from 0 to 1.
  EXPECT_EQ(*after, (StreamUpdate{"", 100, 1}));
  // A single 100 ms block is still recognised: the flush completes its grain.
  std::vector<float> short_block = noise(1600, 9);
  engine->reset_stream();
  ASSERT_TRUE(engine->feed_chunk(short_block));
  auto short_done = engine->finalize_stream();
  ASSERT_TRUE(short_done);
  EXPECT_EQ(stream.tokens(), rule_tokens(short_block, 1600, vocab, true));
  // Without this check, two empty lists would satisfy the comparison above.
  EXPECT_FALSE(stream.tokens().empty());
}

TEST(NemotronStream, TranscribesWholeClips) {
  auto engine = load_engine();
  auto clip = noise(9000, 5);
  auto t = engine->transcribe(clip);
  ASSERT_TRUE(t);
  std::vector<uint64_t> expected;
  // The grain number starts at 0, because `transcribe` resets the stream before its first window.
  uint64_t g = 0;
  for (const auto& w : clip_windows(*build_mel_filterbank(), clip)) {
    auto ids = expected_tokens(w, g++, 40);
    expected.insert(expected.end(), ids.begin(), ids.end());
  }
  EXPECT_EQ(t->text, engine->stream().final_text(expected));
  // An empty clip is not an error; it gives an empty transcript.
  EXPECT_EQ(engine->transcribe({})->text, "");
}

TEST(NemotronStream, ADecodeFailureLeavesTheGrainToBeSentAgain) {
  auto audio = noise(3 * kChunkSamples, 11);
  auto clean = load_engine();
  ASSERT_TRUE(feed_split(*clean, audio, kChunkSamples));

  // An undisturbed engine given the same audio serves as the reference.
  auto engine = load_engine(faulty(2));  // the second grain's decode fails
  ASSERT_TRUE(engine->feed_chunk(std::span<const float>(audio).first(kChunkSamples)));
  auto failed = engine->feed_chunk(std::span<const float>(audio).subspan(kChunkSamples, kChunkSamples));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "asr inference failed: Model error: decode failed");
  // The buffered grain goes again with the next call.
  ASSERT_TRUE(engine->feed_chunk({}));
  ASSERT_TRUE(engine->feed_chunk(std::span<const float>(audio).subspan(2 * kChunkSamples)));
  // Equal tokens mean that the failed grain was neither lost nor decoded twice, and that the state
  // its decode had already advanced was not kept: the ids depend on how many grains came before.
  EXPECT_EQ(engine->stream().tokens(), clean->stream().tokens());
}

TEST(NemotronStream, AStoppedEngineFailsEveryGrain) {
  log::ScopedCapture capture;
  {
    auto engine = load_engine(faulty(0, true));
    auto audio = noise(kChunkSamples);
    // 100 samples complete no window, so the call returns before it reaches the engine and the
    // fault does not show yet.
    EXPECT_EQ(engine->feed_chunk(std::span<const float>(audio).first(100))->text, "");
    // The two rounds fail at different places. In the first the submit gets no reply and the state
    // is lost; in the second `run_chunk` finds no state. The caller sees the same error both
    // times.
    for (int i = 0; i < 2; ++i) {
      auto r = engine->feed_chunk(audio);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), "asr inference failed: Model error: the Nemotron engine thread stopped");
    }
  }
  // Checked after the inner scope has destroyed the engine, while the capture outside it is still
  // active.
  EXPECT_TRUE(capture->contains_message("the Nemotron engine thread panicked"));
}

TEST(NemotronSession, TwoStreamsShareOneEngine) {
  FixtureGraph fixture;
  auto session = NemotronSession::load(model_dir(), "m", fixture.graph());
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)->backend_report(), BackendReport::cpu());
  auto a = (*session)->open_stream();
  auto b = (*session)->open_stream();
  // The stream's id and tokens are not part of the `StreamingAsrEngine` interface, hence the
  // casts.
  auto* na = dynamic_cast<NemotronAsrEngine*>(a.get());
  auto* nb = dynamic_cast<NemotronAsrEngine*>(b.get());
  EXPECT_NE(na->stream().stream_id(), nb->stream().stream_id());

  // With 6 and 4 chunks at most four pairs can form, and the longer stream has to go on alone for
  // the rest.
  auto audio_a = noise(6 * kChunkSamples, 21), audio_b = noise(4 * kChunkSamples, 22);
  auto run = [](StreamingAsrEngine* e, const std::vector<float>* audio) {
    return feed_split(*e, *audio, kChunkSamples).has_value();
  };
  // The launch policy is explicit because the default may put the work off until `get`. The
  // streams would then run one after the other and could not pair. Each engine is used by a single
  // thread, as it requires.
  auto fa = std::async(std::launch::async, run, a.get(), &audio_a);
  auto fb = std::async(std::launch::async, run, b.get(), &audio_b);
  ASSERT_TRUE(fa.get());
  ASSERT_TRUE(fb.get());
  // Whether paired or not, each stream got back its own caches and frames.
  EXPECT_EQ(na->stream().tokens(), rule_tokens(audio_a, kChunkSamples, 40, false));
  EXPECT_EQ(nb->stream().tokens(), rule_tokens(audio_b, kChunkSamples, 40, false));
  auto report = (*session)->engine_report();
  EXPECT_EQ(report.mode, "batch2");
  // A single call carries one grain and a paired call two. Three pairs, for example, leave four
  // singles: 4 + 2 * 3 = 10, the total of 6 and 4 chunks. How many pairs form depends on timing,
  // so only the sum is fixed.
  EXPECT_EQ(report.calls_b1 + 2 * report.calls_b2, 10u);
  // A stream waits for its reply before it sends another grain, so a pair holds one grain from
  // each stream and both counts equal the number of paired calls.
  EXPECT_EQ(a->stream_paired_grains(), report.calls_b2);
  EXPECT_EQ(b->stream_paired_grains(), report.calls_b2);
  b.reset();  // dropping one stream leaves the other working
  ASSERT_TRUE(a->feed_chunk(noise(kChunkSamples, 23)));
}

}  // namespace
}  // namespace dravo::asr
