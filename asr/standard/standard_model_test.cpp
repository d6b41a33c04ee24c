// The Standard engine on the real model files that `make test-models` gathers: the
// graphs' signatures and the vocabulary as the engine reads them, the digest check of a
// folder pinned by hand, and real recordings transcribed into words.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asr/models.h"
#include "asr/parakeet.h"
#include "asr/registry.h"
#include "core/asr/model_source.h"
#include "core/asr/runtime/ort.h"
#include "core/base/test_models.h"
#include "core/capture/test_wav.h"
#include "tools/piper_speech/sentences.h"

namespace dravo::asr {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string; the fixture uses the text for its printed
// line alone.
std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Locates the gathered model files before each test and fails the test with instructions when they
// are absent, so a missing download does not look like a broken engine.
class StandardModel : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dravo::testing::test_models_dir();
    ASSERT_TRUE(fs::exists(root_ / "READY"))
        << "the real test models are not in " << root_.string()
        << " (no READY there): run `make test-models` first, or set DRAVO_TEST_MODELS to such a folder";
    // Canonical, hence absolute: the source override accepts a folder only when it starts with
    // '/', and the symlinks made by the digest test need targets that do not depend on where the
    // link lies.
    folder_ = fs::canonical(root_ / "standard");
    std::cout << "standard model: " << text_of(folder_ / "SOURCE");
  }
  fs::path root_;
  fs::path folder_;
};

struct Expected {
  const char* name;
  ort::ElementType type;
  std::vector<int64_t> shape;  // -1 where the graph's dimension is symbolic
};

// Compares names, types and dimensions in order, so a reordered input fails too. The ASSERT checks
// return from this helper alone; the calling test goes on to its next comparison.
void expect_signature(const std::vector<ort::IoInfo>& got, const std::vector<Expected>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(what + " " + want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].type, want[i].type) << ort::element_type_name(got[i].type);
    // Stops here on a different rank, because the loop below indexes both shapes by the expected
    // one.
    ASSERT_EQ(got[i].shape.size(), want[i].shape.size());
    for (size_t d = 0; d < want[i].shape.size(); ++d) {
      // Fixed sizes must match exactly, while -1 demands a symbolic dimension: an export frozen at
      // batch size 1 would fail where {-1, 128, -1} is expected.
      if (want[i].shape[d] >= 0) {
        EXPECT_EQ(got[i].shape[d], want[i].shape[d]) << "dimension " << d;
      } else {
        EXPECT_LT(got[i].shape[d], 0) << "dimension " << d << " should be symbolic";
      }
    }
  }
}

// Checks the contract between the files and the engine: the encoder's 1,024 features have to fit
// the joint graph's encoder_outputs, and the two output states have the shapes of the two input
// states, so one step can feed the next.
TEST_F(StandardModel, GraphsAndVocabularyAreWhatTheEngineReads) {
  using T = ort::ElementType;
  auto options = ort::SessionOptions::create();
  ASSERT_TRUE(options);
  auto encoder = ort::Session::from_file(folder_ / "encoder-model.int8.onnx", *options);
  ASSERT_TRUE(encoder) << encoder.error().message;
  expect_signature(encoder->inputs(), {{"audio_signal", T::Float, {-1, 128, -1}}, {"length", T::Int64, {-1}}},
                   "encoder input");
  expect_signature(encoder->outputs(), {{"outputs", T::Float, {-1, 1024, -1}}, {"encoded_lengths", T::Int64, {-1}}},
                   "encoder output");

  auto joint = ort::Session::from_file(folder_ / "decoder_joint-model.int8.onnx", *options);
  ASSERT_TRUE(joint) << joint.error().message;
  expect_signature(joint->inputs(),
                   {{"encoder_outputs", T::Float, {-1, 1024, -1}},
                    {"targets", T::Int32, {-1, -1}},
                    {"target_length", T::Int32, {-1}},
                    {"input_states_1", T::Float, {2, -1, 640}},
                    {"input_states_2", T::Float, {2, -1, 640}}},
                   "decoder-joint input");
  expect_signature(joint->outputs(),
                   {{"outputs", T::Float, {-1, -1, -1, 8198}},
                    {"prednet_lengths", T::Int32, {-1}},
                    {"output_states_1", T::Float, {2, -1, 640}},
                    {"output_states_2", T::Float, {2, -1, 640}}},
                   "decoder-joint output");

  // 8,192 pieces and the blank last, as the engine takes the last id for the blank; the
  // joint's 8,198 logits are those 8,193 classes and 5 durations.
  std::ifstream vocab(folder_ / "vocab.txt");
  std::vector<std::pair<std::string, long>> lines;
  for (std::string line; std::getline(vocab, line);) {
    // Split at the last space, so everything before it belongs to the piece: "<unk> 0" gives
    // "<unk>" and 0.
    size_t space = line.rfind(' ');
    ASSERT_NE(space, std::string::npos) << line;
    lines.emplace_back(line.substr(0, space), std::stol(line.substr(space + 1)));
  }
  ASSERT_EQ(lines.size(), 8193u);
  // Each id must equal its line's position, so position and id are interchangeable; a gap or a
  // duplicate would shift the pieces after it.
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i].second, static_cast<long>(i)) << lines[i].first;
  EXPECT_EQ(lines.back().first, "<blk>");
  EXPECT_EQ(lines[0].first, "<unk>");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.first == "\u2581the"; }))
      << "no word piece \"\u2581the\": the word mark is not the one the engine turns into a space";

  // Loads the same folder through the engine's own loader, which the checks above bypass by
  // opening the graphs and the vocabulary directly.
  auto model = tdt::TdtModel::load(folder_);
  ASSERT_TRUE(model) << model.error();
}

// A folder pinned by hand is checked file by file against its SHA-256: the real files
// pass, and one changed byte in one of them refuses the model.
TEST_F(StandardModel, ChangedFileIsRefusedByItsDigest) {
  std::vector<PinnedFile> pinned;
  std::ifstream sums(folder_ / "SHA256SUMS");
  for (std::string digest, name; sums >> digest >> name;) {
    // Checksum lists mark files read in binary mode with a '*' before the name, which is not part
    // of the name.
    if (name.front() == '*') name.erase(0, 1);
    // The size is taken from the file itself, so for the untouched files the digest is the part of
    // the pin that comes from the list.
    pinned.push_back({name, digest, fs::file_size(folder_ / name)});
  }
  ASSERT_EQ(pinned.size(), 3u) << "SHA256SUMS should list the two graphs and the vocabulary";

  // The process id keeps test runs going on at the same time out of each other's folder; a
  // leftover from an earlier process with the same id is removed first.
  fs::path home = fs::temp_directory_path() / ("dravo-standard-pin-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "models/standard");
  for (const auto& p : pinned) {
    // The vocabulary is a real copy because the test damages it below; writing through a symlink
    // would change the shared model folder. The graphs are only read, so links save copying them.
    if (p.name == "vocab.txt") {
      fs::copy_file(folder_ / p.name, home / "models/standard" / p.name);
    } else {
      fs::create_symlink(folder_ / p.name, home / "models/standard" / p.name);
    }
  }
  const char* old_home = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string kept = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  // The path is relative, and a local source is looked up under the home folder, hence the
  // replaced HOME.
  ModelSource source = ModelSource::local("models/standard", pinned);

  auto ok = resolve_local_dir_pin(source);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().to_string());

  {
    // Opening for both reading and writing keeps the contents; output mode alone would truncate
    // the file. The block closes the stream, so the byte is on disk before the second check.
    std::fstream vocab(home / "models/standard/vocab.txt", std::ios::in | std::ios::out | std::ios::binary);
    // Offset 2 is the 'n' of "<unk>" on the first line. Overwriting it keeps the length, so the
    // refusal has to come from the digest and not from the size.
    vocab.seekp(2);
    vocab.put('#');
  }
  auto refused = resolve_local_dir_pin(source);
  ASSERT_FALSE(refused);
  // The message must name the damaged file, which also shows that the refusal is not about one of
  // the linked graphs.
  EXPECT_NE(refused.error().to_string().find("sha256 mismatch for " + (home / "models/standard/vocab.txt").string()),
            std::string::npos)
      << refused.error().to_string();

  if (old_home) ::setenv("HOME", kept.c_str(), 1);
  fs::remove_all(home);
}

// The recordings with speech in them, and words each must give: those the reference
// runner (onnx-asr) gives for the same file from the same folder.
struct Recording {
  const char* file;
  // A subset of the transcript: other words may appear, and neither order nor repetition is
  // checked.
  std::vector<std::string> words;
};

TEST_F(StandardModel, EngineTranscribesRealRecordingsIntoWords) {
  // Points the Standard row at the local folder through its override variable, so the load uses
  // the gathered files. The variable is removed right after loading, before any assertion can
  // leave the test early.
  const std::string variable = source_override_variable(kStandardModelId);
  ::setenv(variable.c_str(), folder_.c_str(), 1);
  auto engine = ParakeetTdtEngine::load(std::string(kStandardModelId), BackendPreference::Auto);
  ::unsetenv(variable.c_str());
  ASSERT_TRUE(engine) << engine.error().to_string();
  EXPECT_TRUE((*engine)->model_size_mib().has_value());

  const fs::path data = fs::path(DRAVO_SHARED_DIR) / "testdata";
  const std::vector<Recording> recordings = {
      {"gtcrn/enh_stream.wav", {"red", "second", "bow", "falls", "green", "first", "result"}},
      {"gtcrn/mix.wav", {"red", "second", "bow", "falls", "green", "first", "yellow", "band", "light", "mixed"}},
      {"aec/DLhjtuwiEkS-68TsUVvW5g_nearend_singletalk_mic.wav",
       {"valley", "lodge", "yearly", "celebrates", "first", "calf", "born"}},
      {"aec/9mkQhVtzTEy2hDk-6u2Sww_farend_singletalk_lpb.wav",
       {"rules", "unabashed", "collusion", "good", "men", "couples", "visiting", "art", "museum"}},
  };
  for (const auto& r : recordings) {
    SCOPED_TRACE(r.file);
    uint32_t rate = 0;
    std::vector<float> samples = capture::testing::read_wav_i16((data / r.file).string(), &rate);
    // The clip length below divides by 16 samples per millisecond, which holds at 16 kHz alone.
    ASSERT_EQ(rate, 16000u);
    ASSERT_FALSE(samples.empty());
    auto t = (*engine)->transcribe(samples);
    ASSERT_TRUE(t) << t.error().to_string();
    std::cout << r.file << ": " << t->text << "\n";
    auto words = piper::score_words(t->text);
    EXPECT_GE(words.size(), 5u) << t->text;
    for (const auto& w : r.words) {
      EXPECT_NE(std::find(words.begin(), words.end(), w), words.end()) << "no \"" << w << "\" in: " << t->text;
    }
    // Timed units in order, inside the clip.
    const uint32_t clip_ms = static_cast<uint32_t>(samples.size() / 16);
    ASSERT_FALSE(t->words.empty());
    // Starts may be equal but must not go backwards. The start is held to the clip's length, while
    // the end is compared with its own start only.
    for (size_t i = 0; i < t->words.size(); ++i) {
      EXPECT_LE(t->words[i].start_ms, t->words[i].end_ms);
      EXPECT_LE(t->words[i].start_ms, clip_ms);
      if (i > 0) {
        EXPECT_LE(t->words[i - 1].start_ms, t->words[i].start_ms);
      }
    }
    // The override replaces the row's source and not its id, so the transcript still carries the
    // registry's id.
    EXPECT_EQ(t->model_id, kStandardModelId);
  }
}

}  // namespace
}  // namespace dravo::asr
