// Where the recognition models come from: rows without a known commit pin the main
// branch once, sources replaced from the environment, cancelled transfers, and
// graphs whose names are not the ones the engines feed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>
#include <tuple>

#include "asr/load_engine.h"
#include "asr/models.h"
#include "asr/nemotron_stream.h"
#include "asr/parakeet_tdt.h"
#include "core/asr/hub/loopback_hub_test_util.h"
#include "core/base/log_capture.h"

namespace dravo::asr {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHub;
using ::testing::HasSubstr;

// Two commit ids that differ in every character, both in the 40-character lower-case form the
// sources accept, so a mix-up of the old and the new commit shows at once.
constexpr std::string_view kPinned = "1111111111111111111111111111111111111111";
constexpr std::string_view kMoved = "2222222222222222222222222222222222222222";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

size_t count_message(log::ScopedCapture& capture, std::string_view message) {
  size_t n = 0;
  for (const auto& e : capture->events()) n += e.message == message ? 1 : 0;
  return n;
}

// Sets an environment variable for one test.
class ScopedVariable {
 public:
  // setenv copies both strings and replaces an existing value. The name is kept because the
  // destructor unsets it; an override left behind would redirect the rows in later tests.
  ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedVariable() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

class ModelSources : public ::testing::Test {
 protected:
  hub::HubCache cache() const { return hub::HubCache(env.cache_root()); }
  // Serves every file of `row` under `repo` with distinct contents.
  void serve(const AsrModelSpec& row, const std::string& repo, size_t size = 3000) {
    // The letter moves on with each file, so the first is all a and the second all b; a file
    // stored under another's name would show in a comparison with contents.
    char seed = 'a';
    for (const auto& f : row.source.files) {
      contents[f] = std::string(size, seed++);
      hub.put(repo, f, {contents[f], true});
    }
  }
  size_t resolve_requests() const {
    size_t n = 0;
    // File downloads have /resolve/ in their path; the question for a branch's commit does not and
    // is counted apart by revision_requests.
    for (const auto& r : hub.requests()) n += r.path.find("/resolve/") != std::string::npos ? 1 : 0;
    return n;
  }

  // The hub comes first because env is built from it; members are destroyed in reverse order, so
  // env goes before the hub does.
  LoopbackHub hub;
  testing::HubEnvironment env{hub};
  std::map<std::string, std::string> contents;
  const AsrModelSpec& standard = *find_model(kStandardModelId);
  const AsrModelSpec& instant = *find_model(kInstantModelId);
};

TEST(ModelSourceRows, NameThePublicExports) {
  const AsrModelSpec& standard = *find_model(kStandardModelId);
  EXPECT_EQ(standard.source.repo, "istupakov/parakeet-tdt-0.6b-v3-onnx");
  EXPECT_EQ(standard.source.revision, "8f23f0c03c8761650bdb5b40aaf3e40d2c15f1ce");
  const AsrModelSpec& instant = *find_model(kInstantModelId);
  EXPECT_EQ(instant.source.repo, "lokkju/nemotron-speech-streaming-en-0.6b-int8");
  EXPECT_EQ(instant.source.revision, "");  // no known commit: pinned at the first download
  // Letters go to upper case and every dash and dot becomes an underscore, so 0.6b turns into
  // 0_6B.
  EXPECT_EQ(source_override_variable("parakeet-tdt-0.6b-v3-int8-prs"),
            "DRAVO_MODEL_SOURCE_PARAKEET_TDT_0_6B_V3_INT8_PRS");
  EXPECT_EQ(source_override_variable("nemotron-speech-streaming-en-0.6b"),
            "DRAVO_MODEL_SOURCE_NEMOTRON_SPEECH_STREAMING_EN_0_6B");
}

TEST_F(ModelSources, RowWithoutCommitPinsMainOnceAndKeepsThatCommit) {
  hub.commit = std::string(kPinned);
  hub.revision_sha = std::string(kPinned);
  serve(instant, *instant.source.repo);
  log::ScopedCapture capture;
  EXPECT_FALSE(is_cached(instant.id));  // nothing pinned yet, and no request for it
  EXPECT_EQ(hub.revision_requests(), 0u);

  ASSERT_TRUE(download_asr_model_blocking(instant, nullptr));
  EXPECT_EQ(hub.revision_requests(), 1u);
  EXPECT_EQ(hub.requests_at("main"), 0u);  // every file is asked at the commit, never at the branch
  EXPECT_EQ(hub.requests_at(std::string(kPinned)), resolve_requests());
  const fs::path folder = cache().repo_folder(*instant.source.repo);
  EXPECT_EQ(read(folder / "refs" / "main"), kPinned);
  EXPECT_EQ(count_message(capture,
                          "model repository pinned to the current commit of its branch; that commit is "
                          "used from now on"),
            1u);
  EXPECT_TRUE(is_cached(instant.id));
  EXPECT_EQ(cached_size_bytes(instant.id), 3u * 3000u);

  // A later start, after the branch moved and with one file gone: the pinned commit
  // is read from the cache, and the hub's revision is not asked again.
  hub.revision_sha = std::string(kMoved);
  // Removing the snapshot entry alone is enough to make the model incomplete, so the next call
  // must ask the hub again; refs/main stays in place and holds the old commit.
  fs::remove(folder / "snapshots" / std::string(kPinned) / "tokenizer.model");
  EXPECT_FALSE(is_cached(instant.id));
  const size_t before = resolve_requests();
  auto model = ensure_model_downloaded(instant);
  ASSERT_TRUE(model) << model.error().to_string();
  EXPECT_EQ(*model, folder / "snapshots" / std::string(kPinned));
  EXPECT_GT(resolve_requests(), before);
  EXPECT_EQ(hub.requests_at(std::string(kPinned)), resolve_requests());
  EXPECT_EQ(hub.revision_requests(), 1u);
  EXPECT_EQ(read(folder / "refs" / "main"), kPinned);
}

TEST_F(ModelSources, UnusableRevisionAnswerFailsTheDownloadAndPinsNothing) {
  // Empty, a path that climbs out, 40 hex digits in upper case, and a branch name: none is a
  // 40-character lower-case commit id. The path matters because the commit becomes a folder name
  // under snapshots.
  for (const char* sha : {"", "../../escape", "ABCDEF0123456789ABCDEF0123456789ABCDEF01", "main"}) {
    hub.revision_sha = sha;
    serve(instant, *instant.source.repo);
    auto done = download_asr_model_blocking(instant, nullptr);
    ASSERT_FALSE(done) << sha;
    EXPECT_THAT(done.error().to_string(), HasSubstr("could not resolve the main branch of "
                                                    "lokkju/nemotron-speech-streaming-en-0.6b-int8: the hub answered "
                                                    "no commit id"));
    EXPECT_FALSE(fs::exists(cache().repo_folder(*instant.source.repo) / "refs" / "main")) << sha;
  }
  EXPECT_EQ(resolve_requests(), 0u);
}

TEST_F(ModelSources, OverrideNamesAnotherRepositoryAtACommit) {
  ScopedVariable source(source_override_variable(standard.id), "someone/other-export@" + std::string(kPinned));
  hub.commit = std::string(kPinned);
  serve(standard, "someone/other-export");
  auto folder = ensure_model_downloaded(standard);
  ASSERT_TRUE(folder) << folder.error().to_string();
  EXPECT_EQ(*folder, cache().repo_folder("someone/other-export") / "snapshots" / std::string(kPinned));
  for (const auto& r : hub.requests()) {
    EXPECT_THAT(r.path, HasSubstr("/someone/other-export/resolve/" + std::string(kPinned) + "/"));
  }
  EXPECT_EQ(read(*folder / "vocab.txt"), contents["vocab.txt"]);
  EXPECT_TRUE(is_cached(standard.id));
  EXPECT_EQ(spec_repo(standard)->repo_id, "someone/other-export");
  // A folder for the row's own repository would show that part of the work still used the
  // registry's source.
  EXPECT_FALSE(fs::exists(cache().repo_folder(*standard.source.repo)));
}

TEST_F(ModelSources, OverrideNamesAFolderOfFiles) {
  const fs::path folder = env.root() / "my models" / "standard";
  uint64_t total = 0;
  for (const auto& f : standard.source.files) {
    write(folder / f, f + " bytes");
    // Six is the length of the text added to the name, so vocab.txt with its nine characters
    // counts 15 bytes.
    total += f.size() + 6;
  }
  ScopedVariable source(source_override_variable(standard.id), folder.string());
  auto found = ensure_model_downloaded(standard);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(*found, folder);
  EXPECT_TRUE(is_cached(standard.id));
  EXPECT_EQ(cached_size_bytes(standard.id), total);
  EXPECT_EQ(fetch_model_file(standard, "vocab.txt").value(), folder / "vocab.txt");
  using Report = std::tuple<uint64_t, bool, uint64_t>;
  std::vector<Report> reports;
  ASSERT_TRUE(download_asr_model_blocking(
      standard, [&](uint64_t so_far, bool known, uint64_t all) { reports.emplace_back(so_far, known, all); }));
  EXPECT_EQ(reports, (std::vector<Report>{{1, true, 1}}));  // whole at once, nothing fetched
  EXPECT_THAT(spec_repo(standard).error().detail(), HasSubstr("is read from the folder " + folder.string()));
  ASSERT_TRUE(uninstall_model(standard));  // the user's files stay
  EXPECT_TRUE(fs::exists(folder / "vocab.txt"));
  EXPECT_TRUE(hub.requests().empty());

  // With one file gone, the folder counts as neither cached nor measurable, and the error names
  // the file; nothing falls back to the hub, as the empty request list at the end shows.
  fs::remove(folder / "vocab.txt");
  EXPECT_FALSE(is_cached(standard.id));
  EXPECT_EQ(cached_size_bytes(standard.id), std::nullopt);
  auto missing = ensure_model_downloaded(standard);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "asr model not found: model \"parakeet-tdt-0.6b-v3-int8-prs\" is read from the folder " + folder.string() +
                " (DRAVO_MODEL_SOURCE_PARAKEET_TDT_0_6B_V3_INT8_PRS), which holds no file vocab.txt");
  EXPECT_TRUE(hub.requests().empty());
}

// The Instant row takes the public export's three files, whose encoder keeps its
// weights inside the graph; a folder of them is used as it is and loads.
TEST_F(ModelSources, InstantFolderOfTheExportsThreeFiles) {
  const fs::path inline_export = fs::path(DRAVO_ASR_FIXTURES) / "nemotron" / "inline";
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> missing;  // none: accepted
  };
  const std::string encoder_data = "encoder.onnx.data";
  // The second row adds a weights file that the registry row does not list; it must be neither
  // refused nor counted. The last two rows each lack one listed file.
  for (const Case& c : {Case{{"encoder.onnx", "decoder_joint.onnx", "tokenizer.model"}, std::nullopt},
                        Case{{"encoder.onnx", "decoder_joint.onnx", "tokenizer.model", encoder_data}, std::nullopt},
                        Case{{"encoder.onnx", "tokenizer.model", encoder_data}, "decoder_joint.onnx"},
                        Case{{"encoder.onnx", "decoder_joint.onnx"}, "tokenizer.model"}}) {
    // The missing name is part of the folder name because two cases have three files: instant-3
    // and instant-3decoder_joint.onnx. Sharing one folder would leave the decoder of the first
    // case in place for the other.
    const fs::path folder = env.root() / ("instant-" + std::to_string(c.files.size()) + c.missing.value_or(""));
    fs::create_directories(folder);
    uint64_t total = 0;
    for (const auto& f : c.files) {
      if (f == encoder_data) {
        // Left out of total, since only the row's files are measured; the text is no usable
        // weights file, so the load below also shows that it is not read.
        write(folder / f, "stray weights nobody reads");
        continue;
      }
      fs::copy_file(inline_export / f, folder / f);
      total += fs::file_size(folder / f);
    }
    ScopedVariable source(source_override_variable(instant.id), folder.string());
    auto found = ensure_model_downloaded(instant);
    if (c.missing) {
      ASSERT_FALSE(found) << folder;
      EXPECT_THAT(found.error().detail(), HasSubstr("which holds no file " + *c.missing));
      EXPECT_FALSE(is_cached(instant.id));
      continue;
    }
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(*found, folder);
    EXPECT_TRUE(is_cached(instant.id));
    EXPECT_EQ(cached_size_bytes(instant.id), total);  // the row's files only
    // The presence check would accept files with any bytes, so the engine is really loaded from
    // the folder, which the variable still names.
    auto engine = load_engine(std::string(kInstantModelId), BackendPreference::Auto);
    ASSERT_TRUE(engine) << engine.error().to_string();
    EXPECT_EQ((*engine)->name(), "nemotron-streaming");
  }
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelSources, MalformedOverrideIsRefusedNamingTheVariable) {
  const std::string commit(kPinned);
  // In order: a relative path, no commit, a branch in place of a commit, upper-case digits, three
  // name parts, a part that climbs out, and a single name part.
  for (const std::string& value :
       {std::string("relative/folder"), std::string("owner/name"), std::string("owner/name@main"),
        "owner/name@" + std::string(40, 'A'), "a/b/c@" + commit, "../x@" + commit, "owner@" + commit}) {
    ScopedVariable source(source_override_variable(standard.id), value);
    auto folder = ensure_model_downloaded(standard);
    ASSERT_FALSE(folder) << value;
    EXPECT_EQ(folder.error().kind(), AsrError::Kind::ModelNotFound) << value;
    EXPECT_EQ(folder.error().detail(),
              "DRAVO_MODEL_SOURCE_PARAKEET_TDT_0_6B_V3_INT8_PRS is \"" + value +
                  "\", which is neither owner/name@commit (a 40-character lower-case commit id) nor an absolute "
                  "folder");
    EXPECT_FALSE(is_cached(standard.id)) << value;
  }
  // A value that cannot be read stops the call; the row's own source is not used in its stead.
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelSources, CancelEndsAStalledTransferAndKeepsWhatArrived) {
  // With 20000 bytes, the stalled transfer stops after the first half, at 10000; the numbers
  // checked below rest on this size.
  serve(standard, *standard.source.repo, 20000);
  hub.set_mode(*standard.source.repo, "nemo128.onnx", LoopbackHub::Mode::Stall);
  hub::ClientOptions o;
  o.endpoint = hub.endpoint();
  auto client = hub::HubClient::create(cache(), o).value();  // stall limit 30 s: only the flag can end it
  const hub::RepoRef repo{*standard.source.repo, standard.source.revision};
  // Shared between two threads, hence atomic: the canceller sets it while the transfer is still
  // running.
  std::atomic<bool> cancel{false};
  std::promise<void> half;
  bool told = false;
  // The canceller waits for the promise rather than for a time, so the cancel cannot come before
  // the first half has arrived.
  std::thread canceller([&, arrived = half.get_future()]() mutable {
    arrived.wait();
    cancel = true;
  });
  auto path = client.download(
      repo, "nemo128.onnx",
      [&](const hub::Progress& p) {
        // told lets the promise be set once only; a second set_value would throw.
        if (!told && p.so_far >= 10000) {
          told = true;
          half.set_value();
        }
      },
      &cancel);
  canceller.join();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message, hub::kCancelled);
  // Unfinished bytes lie under blobs, named by the file's etag with .part added, and the resumed
  // download below goes on from them.
  fs::path partial =
      cache().repo_folder(*standard.source.repo) / "blobs" / LoopbackHub::etag_of({contents["nemo128.onnx"], true});
  partial += ".part";
  EXPECT_EQ(fs::file_size(partial), 10000u);

  hub.set_mode(*standard.source.repo, "nemo128.onnx", LoopbackHub::Mode::Normal);
  // The same flag is passed again, so it must be cleared or it would still ask the second transfer
  // to stop.
  cancel = false;
  auto resumed = client.download(repo, "nemo128.onnx", {}, &cancel);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(read(*resumed), contents["nemo128.onnx"]);
  // The range starts after the 10000 bytes kept, so the first half is not sent twice; the
  // comparison above shows that the two halves join up.
  EXPECT_EQ(hub.requests().back().range, "bytes=10000-");
}

// A copy of a fixture folder with every occurrence of one name in one graph file
// renamed (same length), so the graph is whole but feeds another input.
fs::path renamed_copy(const fs::path& fixture, const fs::path& to, const std::string& file, const std::string& name,
                      const std::string& renamed) {
  fs::copy(fixture, to, fs::copy_options::recursive);
  std::string bytes = read(to / file);
  size_t count = 0;
  for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1), ++count) {
    // An ONNX file stores a length before each string, so a name of another length would break the
    // file instead of renaming an input. audio_signal and audio_signax both have 12 characters.
    bytes.replace(at, name.size(), renamed);
  }
  // Without a hit the copy would equal the fixture and the test would try nothing.
  EXPECT_GT(count, 0u);
  // The copy keeps the fixture's permissions, so a read-only fixture could not be opened for
  // writing; a newly made file can.
  fs::remove(to / file);
  write(to / file, bytes);
  return to;
}

TEST_F(ModelSources, GraphWithARenamedInputFailsItsLoadWithOneSentence) {
  const fs::path fixtures(DRAVO_ASR_FIXTURES);
  const fs::path tdt = renamed_copy(fixtures / "parakeet" / "model", env.root() / "tdt", "encoder-model.int8.onnx",
                                    "audio_signal", "audio_signax");
  // Loaded directly first, where the error is the bare sentence; load_engine below puts text
  // before and after it.
  auto model = tdt::TdtModel::load(tdt);
  ASSERT_FALSE(model);
  const std::string tdt_sentence = "encoder-model.int8.onnx in " + tdt.string() +
                                   " has no input \"audio_signal\", so it is not the export this "
                                   "build runs";
  EXPECT_EQ(model.error(), tdt_sentence);
  // Through the registry, with the folder named by the environment.
  {
    ScopedVariable source(source_override_variable(standard.id), tdt.string());
    auto engine = load_engine(std::string(kStandardModelId), BackendPreference::Auto);
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().kind(), AsrError::Kind::InferenceFailed);
    EXPECT_THAT(engine.error().detail(), HasSubstr(": " + tdt_sentence + " — "));
  }

  const fs::path streaming = renamed_copy(fixtures / "nemotron" / "model", env.root() / "streaming",
                                          "decoder_joint.onnx", "output_states_2", "output_states_9");
  // Here an output is renamed, and in the decoder rather than the encoder, so the check is shown
  // to cover outputs too; this message also carries a config error prefix.
  auto loaded = NemotronAsrEngine::load(streaming, "m");
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().detail(),
              HasSubstr("Config error: decoder_joint.onnx in " + streaming.string() +
                        " has no output \"output_states_2\", so it is not the export this build runs"));
}

}  // namespace
}  // namespace dravo::asr
