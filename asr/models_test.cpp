/*
 * Tests the model registry, the backend choice, downloads into the hub cache, local folder sources
 * and two small helpers. The cache tests share a fixture with a loopback hub and an environment
 * that places the cache in a test folder. Such a test registers file contents with the hub, may
 * switch one file to a faulty serving mode, runs an operation, and then compares the files on disk
 * and the requests the hub recorded with what it expects. Expected blob names are computed from
 * the same contents that were registered, so both sides have to be built alike.
 */
#include "asr/models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/asr/hub/loopback_hub_test_util.h"
#include "core/base/log_capture.h"

namespace dravo::asr {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHub;
using ::testing::HasSubstr;

// mkdtemp overwrites the trailing X characters in place, so the template has to be a mutable
// string. The caller removes the folder.
fs::path temp_folder() {
  std::string templ = (fs::temp_directory_path() / "dravo-models-XXXXXX").string();
  return fs::path(::mkdtemp(templ.data()));
}

// The parent folders come first because an output stream does not create them. The stream is a
// temporary that closes at the end of its statement, so the bytes can be read back as soon as this
// returns.
void write_text(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares the whole message text; fields attached to an event do not matter.
size_t count_logged(log::ScopedCapture& capture, std::string_view message) {
  size_t n = 0;
  for (const auto& e : capture->events()) n += e.message == message ? 1 : 0;
  return n;
}

// Repeatable bytes with a period of 23: the offsets from `seed` run 0, 7, 14, 21, 5 and so on, so
// seed 'a' begins "ahovf". Another seed shifts every byte, which gives files of equal size
// different digests.
std::string pattern(size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7) % 23);
  return s;
}

// ---- registry and backends ----

TEST(Registry, HoldsTheTwoRowsInOrder) {
  auto rows = registry();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "parakeet-tdt-0.6b-v3-int8-prs");
  EXPECT_EQ(rows[0].label, "Standard");
  EXPECT_EQ(rows[0].kind, EngineKind::ParakeetTdt);
  EXPECT_EQ(rows[0].download_bytes, 670'619'706u);
  EXPECT_EQ(rows[1].id, "nemotron-speech-streaming-en-0.6b");
  EXPECT_EQ(rows[1].description, "English only, faster, and used for meetings.");
  EXPECT_EQ(rows[1].source.files, (std::vector<std::string>{"encoder.onnx", "decoder_joint.onnx", "tokenizer.model"}));
  EXPECT_EQ(rows[1].download_bytes, 891'769'206u);  // 880,555,453 + 10,962,697 + 251,056
  // A known commit is 40 lower-case hexadecimal characters; the Instant row has none.
  EXPECT_EQ(rows[0].source.revision.size(), 40u);
  EXPECT_EQ(rows[0].source.revision.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(rows[1].source.revision, "");
  EXPECT_EQ(known_model_ids(), "parakeet-tdt-0.6b-v3-int8-prs, nemotron-speech-streaming-en-0.6b");
}

// An id has to match to the last character: the label "Standard" is not an id, and one trailing
// space is enough to miss.
TEST(Registry, ComparesIdsExactly) {
  EXPECT_EQ(find_model("Standard"), nullptr);
  EXPECT_EQ(find_model("nemotron-speech-streaming-en-0.6b "), nullptr);
  EXPECT_NE(find_model("nemotron-speech-streaming-en-0.6b"), nullptr);
}

TEST(Registry, MapsRetiredIdsWithAWarning) {
  log::ScopedCapture capture;
  for (const char* old : {"whisper-small", "whisper-tiny", "parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-0.6b-v3-int4"}) {
    EXPECT_EQ(resolve_legacy_model_id(old), "parakeet-tdt-0.6b-v3-int8-prs");
  }
  // An empty id and a current id come back unchanged and without a warning, so the six calls log
  // four messages.
  EXPECT_EQ(resolve_legacy_model_id(""), "");
  EXPECT_EQ(resolve_legacy_model_id("nemotron-speech-streaming-en-0.6b"), "nemotron-speech-streaming-en-0.6b");
  EXPECT_EQ(count_logged(capture,
                         "asr model id is no longer in the registry; falling back to its successor for this load "
                         "only (the persisted config on disk is left untouched)"),
            4u);
}

// Auto settles for the CPU when that is what the list holds, but an explicit request for an absent
// backend is an error and does not fall back.
TEST(Backend, ResolvesAgainstTheCompiledList) {
  auto cpu = compiled_backends();
  EXPECT_EQ(backend::resolve(BackendPreference::Auto, cpu).value(), AsrBackend(AsrBackend::Kind::Cpu));
  EXPECT_EQ(backend::resolve(BackendPreference::Cpu, cpu).value(), AsrBackend(AsrBackend::Kind::Cpu));
  auto cuda = backend::resolve(BackendPreference::Cuda, cpu);
  ASSERT_FALSE(cuda);
  EXPECT_EQ(cuda.error().to_string(),
            "unsupported asr backend: \"cuda\" was requested but this build only has [cpu] compiled in");
  // With an empty list even the CPU is refused, and the message shows the empty brackets.
  auto none = backend::resolve(BackendPreference::Cpu, {});
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().detail(), HasSubstr("only has [] compiled in"));
}

// ---- cache and downloads against the loopback hub ----

class ModelCache : public ::testing::Test {
 protected:
  // Each call builds a new object over the same root, so an assertion sees what is on disk and not
  // what an earlier cache object remembered.
  hub::HubCache cache() const { return hub::HubCache(env.cache_root()); }
  // The stall limit is a parameter so that a stall test can wait one second in place of thirty.
  // `value()` ends the test if the client cannot be created.
  hub::HubClient client(std::chrono::seconds stall = std::chrono::seconds(30)) const {
    hub::ClientOptions o;
    o.endpoint = hub.endpoint();
    o.stall_timeout = stall;
    return hub::HubClient::create(cache(), o).value();
  }
  // Serves every file of `row` with distinct contents.
  void serve(const AsrModelSpec& row, size_t size = 20000) {
    char seed = 'a';
    for (const auto& f : row.source.files) {
      // The seed moves on with each file ('a', 'b', 'c', ...), so a mix-up between two files shows
      // as wrong content. The map keeps the bytes for later comparisons and for `blob_of`.
      contents[f] = pattern(size, seed++);
      hub.put(*row.source.repo, f, {contents[f], f != "vocab.txt"});
    }
  }
  fs::path blob_of(const AsrModelSpec& row, const std::string& file) {
    // This has to be the same File value that `serve` registered, flag included, because the
    // blob's name is derived from it. Call `serve` first; otherwise `contents[file]` inserts an
    // empty entry and the path is that of an empty file.
    LoopbackHub::File f{contents[file], file != "vocab.txt"};
    return cache().repo_folder(*row.source.repo) / "blobs" / LoopbackHub::etag_of(f);
  }

  // The order of these members matters: `env` is constructed from `hub`, and `root` is bound from
  // `env`. Members are destroyed in reverse, so the environment goes before the hub it was built
  // from.
  LoopbackHub hub;
  testing::HubEnvironment env{hub};
  const fs::path& root = env.root();
  std::map<std::string, std::string> contents;
  const AsrModelSpec& standard = registry()[0];
  hub::RepoRef standard_repo{*registry()[0].source.repo, registry()[0].source.revision};
};

TEST_F(ModelCache, EnsureDownloadedFillsTheHubLayout) {
  serve(standard);
  EXPECT_FALSE(is_cached(standard.id));
  auto folder = ensure_model_downloaded(standard);
  ASSERT_TRUE(folder) << folder.error().to_string();
  // The snapshot folder carries the commit the hub reported. The requested revision becomes a file
  // under refs whose text is that commit, which is how a later lookup gets from one to the other.
  EXPECT_EQ(*folder, cache().repo_folder(*standard.source.repo) / "snapshots" / hub.commit);
  for (const auto& f : standard.source.files) {
    EXPECT_TRUE(fs::is_symlink(*folder / f)) << f;
    EXPECT_EQ(read_text(*folder / f), contents[f]);
  }
  EXPECT_EQ(read_text(cache().repo_folder(*standard.source.repo) / "refs" / standard.source.revision), hub.commit);
  EXPECT_TRUE(is_cached(standard.id));
  // Four files of 20000 bytes each, 80000 in total.
  EXPECT_EQ(cached_size_bytes(standard.id), 4u * 20000u);
  // A second call is served from the cache.
  size_t gets = hub.gets();
  ASSERT_TRUE(ensure_model_downloaded(standard));
  EXPECT_EQ(hub.gets(), gets);
}

TEST_F(ModelCache, UnknownIdsAreNeverCached) {
  EXPECT_FALSE(is_cached("whisper-small"));
  EXPECT_EQ(cached_size_bytes("whisper-small"), std::nullopt);
}

TEST_F(ModelCache, CachedFileReportsOnceWithoutARequest) {
  serve(standard);
  ASSERT_TRUE(ensure_model_downloaded(standard));
  // All requests are counted here, not just GETs: a cached file must not even cause a metadata
  // query.
  size_t requests = hub.requests().size();
  std::vector<DownloadProgress> reports;
  auto path = download_one_with_progress(client(), standard_repo, standard_repo, "vocab.txt",
                                         [&](const DownloadProgress& p) { reports.push_back(p); });
  ASSERT_TRUE(path);
  EXPECT_EQ(hub.requests().size(), requests);
  ASSERT_EQ(reports.size(), 1u);
  // A file already in the cache is reported as 1 of 1, a finished marker and not a byte count.
  EXPECT_EQ(reports[0].so_far, 1u);
  EXPECT_EQ(reports[0].total, 1u);
}

TEST_F(ModelCache, ProgressRunsFromZeroToTheSizeInBlocks) {
  serve(standard, 30000);
  std::vector<hub::Progress> reports;
  auto path = client().download(standard_repo, "nemo128.onnx", [&](const hub::Progress& p) { reports.push_back(p); });
  ASSERT_TRUE(path) << path.error().message;
  // With steps of at most 8192 bytes, 30000 bytes need four steps (three reach only 24576), and
  // the opening report at zero makes five.
  ASSERT_GE(reports.size(), 5u);
  EXPECT_EQ(reports.front(), (hub::Progress{"nemo128.onnx", 0, 30000}));
  EXPECT_EQ(reports.back(), (hub::Progress{"nemo128.onnx", 30000, 30000}));
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].so_far, reports[i - 1].so_far);
    EXPECT_LE(reports[i].so_far - reports[i - 1].so_far, 8192u);
  }
}

// How a partial file and the hub's answer combine.
struct ResumeCase {
  // Also becomes the suffix of the test's name, so it may hold only letters, digits and
  // underscores and has to be unique among the cases.
  const char* name;
  size_t partial;  // bytes already in the partial file (of the true content)
  LoopbackHub::Mode mode;
  bool succeeds;
  const char* range;       // the Range header sent, "" when no GET is expected
  bool partial_kept;       // after a failure
  const char* error_part;  // in the failure
};

// Each case runs on a fixture of its own, so no partial file or hub mode carries over to the next.
class Resume : public ModelCache, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(Resume, InstallsOnlyTheExactFile) {
  const ResumeCase& c = GetParam();
  serve(standard, 1000);
  const std::string file = "encoder-model.int8.onnx";
  hub.set_mode(*standard.source.repo, file, c.mode);
  fs::path partial = blob_of(standard, file);
  // `+=` appends to the file name itself, whereas `/=` would add a path component. The partial
  // file thus sits beside the blob it will become.
  partial += ".part";
  // A partial of up to 1000 bytes is a true prefix of the file. For 1100 it is the whole file
  // followed by 100 extra bytes.
  std::string prefix =
      c.partial <= 1000 ? contents[file].substr(0, c.partial) : contents[file] + pattern(c.partial - 1000);
  // A size of zero means that no partial file exists, not that an empty one does.
  if (c.partial > 0) write_text(partial, prefix);
  auto path = client().download(standard_repo, file, {});
  // Only GETs are collected. In the missing-file case the 404 therefore answers a request of
  // another kind, and no body is asked for.
  std::vector<std::string> ranges;
  for (const auto& r : hub.requests()) {
    if (r.method == "GET") ranges.push_back(r.range);
  }
  if (std::string(c.range).empty()) {
    EXPECT_TRUE(ranges.empty());
  } else {
    // Exactly one GET also rules out a silent second attempt after a failure.
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], c.range);
  }
  if (c.succeeds) {
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(read_text(*path), contents[file]);
    EXPECT_FALSE(fs::exists(partial));
  } else {
    ASSERT_FALSE(path);
    EXPECT_THAT(path.error().message, HasSubstr(c.error_part));
    // A failed download leaves neither a blob nor a snapshot entry, so `lookup` cannot mistake it
    // for a cached file.
    EXPECT_FALSE(fs::exists(blob_of(standard, file)));
    EXPECT_EQ(fs::exists(partial), c.partial_kept);
    EXPECT_FALSE(cache().lookup(standard_repo, file));
  }
}

// The cases pin down when a partial file is still of use. With 100 bytes on disk the client asks
// for "bytes=100-"; if the hub ignores the range and sends all 1000 bytes, they have to replace
// the partial, as appending would give 1100. A full 1000-byte partial is installed without a GET.
// A transfer cut short keeps its bytes, since they are a correct prefix. Content that is too long
// or has the wrong digest is deleted, because resuming from it could never give the right file.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resume,
    ::testing::Values(
        ResumeCase{"fresh", 0, LoopbackHub::Mode::Normal, true, "bytes=0-", false, ""},
        ResumeCase{"resumed", 100, LoopbackHub::Mode::Normal, true, "bytes=100-", false, ""},
        ResumeCase{"range_ignored_restarts", 100, LoopbackHub::Mode::IgnoreRange, true, "bytes=100-", false, ""},
        ResumeCase{"complete_partial_needs_no_request", 1000, LoopbackHub::Mode::Normal, true, "", false, ""},
        ResumeCase{"longer_partial_fails", 1100, LoopbackHub::Mode::Normal, false, "", false,
                   "more than the file's 1000"},
        ResumeCase{"cut_short_keeps_partial", 0, LoopbackHub::Mode::CutShort, false, "bytes=0-", true, ""},
        ResumeCase{"doubled_is_discarded", 0, LoopbackHub::Mode::Doubled, false, "bytes=0-", false,
                   "more than the file's 1000 bytes"},
        ResumeCase{"altered_is_discarded", 0, LoopbackHub::Mode::Altered, false, "bytes=0-", false,
                   "does not match the hub's"},
        ResumeCase{"missing_file", 0, LoopbackHub::Mode::NotFound, false, "", false, "HTTP status 404"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelCache, CutShortDownloadResumesWhereItStopped) {
  serve(standard, 5000);
  const std::string file = "decoder_joint-model.int8.onnx";
  hub.set_mode(*standard.source.repo, file, LoopbackHub::Mode::CutShort);
  ASSERT_FALSE(client().download(standard_repo, file, {}));
  fs::path partial = blob_of(standard, file);
  partial += ".part";
  // The size is read from disk, not assumed, and the second attempt's range has to start exactly
  // there: 2500 bytes kept would mean "bytes=2500-".
  size_t kept = fs::file_size(partial);
  EXPECT_GT(kept, 0u);
  hub.set_mode(*standard.source.repo, file, LoopbackHub::Mode::Normal);
  auto path = client().download(standard_repo, file, {});
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(read_text(*path), contents[file]);
  EXPECT_EQ(hub.requests().back().range, "bytes=" + std::to_string(kept) + "-");
}

TEST_F(ModelCache, ConcurrentDownloadsOfOneFileFetchItOnce) {
  serve(standard, 200000);
  // The results start as errors, so a thread that stored nothing would fail the check below. The
  // vector is not resized while the threads run, which keeps the references to its elements valid.
  std::vector<hub::HubResult<fs::path>> results(4, Err(hub::HubError{}));
  std::vector<std::thread> threads;
  for (auto& r : results) {
    // The capture refers to the vector's element and not to the loop variable, so each thread
    // writes its own slot. Each also creates its own client, which leaves the cache on disk as
    // what the threads have in common.
    threads.emplace_back([&] { r = client().download(standard_repo, "nemo128.onnx", {}); });
  }
  for (auto& t : threads) t.join();
  for (auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read_text(*r), contents["nemo128.onnx"]);
  }
  // One thread transfers the file; the other three have to end up with its finished copy without a
  // GET of their own.
  EXPECT_EQ(hub.gets(), 1u);
}

TEST_F(ModelCache, StalledTransferFails) {
  serve(standard, 4);  // a tiny first half keeps the transfer's average rate under the limit
  hub.set_mode(*standard.source.repo, "nemo128.onnx", LoopbackHub::Mode::Stall);
  auto path = client(std::chrono::seconds(1)).download(standard_repo, "nemo128.onnx", {});
  ASSERT_FALSE(path);
  EXPECT_THAT(path.error().message, HasSubstr("too slow"));
  EXPECT_FALSE(cache().lookup(standard_repo, "nemo128.onnx"));
}

TEST_F(ModelCache, FetchFailureNamesRepoAndFile) {
  // Nothing was served, so the hub answers 404. The error has to carry the repository, the file
  // and the status together.
  auto path = fetch_model_file(standard, "vocab.txt");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().kind(), AsrError::Kind::DownloadFailed);
  EXPECT_THAT(path.error().to_string(),
              HasSubstr("asr model download failed: istupakov/parakeet-tdt-0.6b-v3-onnx/vocab.txt: HTTP status 404"));
}

TEST_F(ModelCache, RefusesNamesThatLeaveTheCache) {
  // In turn: a parent reference, an absolute path, a parent reference in the middle, an empty
  // component, a backslash and an empty name. Both the download and the lookup refuse them, and
  // the download does so before it contacts the hub.
  for (const char* bad : {"../escape", "/etc/passwd", "a/../../b", "a//b", "a\\b", ""}) {
    auto path = client().download(standard_repo, bad, {});
    EXPECT_FALSE(path) << bad;
    EXPECT_FALSE(cache().lookup(standard_repo, bad)) << bad;
  }
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(hub::is_safe_relative_name("onnx/encoder.onnx"));
}

TEST_F(ModelCache, RefusesAnUnsafeCommitFromTheHub) {
  serve(standard, 100);
  // The commit is text from the hub that becomes a folder name below snapshots. Joined there as it
  // stands, this value would climb out of the repository's folder.
  hub.commit = "../../outside";
  auto path = client().download(standard_repo, "vocab.txt", {});
  ASSERT_FALSE(path);
  EXPECT_THAT(path.error().message, HasSubstr("unsafe commit or etag"));
  EXPECT_FALSE(fs::exists(root / "hf" / "outside"));
}

TEST_F(ModelCache, EmptyFileListFailsBeforeAnyRequest) {
  // Registry rows are constant and shared between tests, so the change is made on a copy.
  AsrModelSpec row = standard;
  row.source.files.clear();
  auto folder = ensure_model_downloaded(row);
  ASSERT_FALSE(folder);
  EXPECT_EQ(
      folder.error().to_string(),
      "asr model not found: model \"parakeet-tdt-0.6b-v3-int8-prs\" is misconfigured: expected at least one file");
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelCache, AliasesAreLinkedAndNeverOverwritten) {
  AsrModelSpec row = standard;
  // One alias has a free name and the other a name that the test occupies below, which covers
  // linking and leaving alone in one call.
  row.source.aliases = {{"vocab.txt", "tokens.txt"}, {"nemo128.onnx", "existing.onnx"}};
  serve(row, 300);
  // Downloads with the unchanged row, so that the aliases can only come from the explicit
  // `create_file_aliases` call.
  auto folder = ensure_model_downloaded(standard);
  ASSERT_TRUE(folder);
  write_text(*folder / "existing.onnx", "someone else's");
  ASSERT_TRUE(create_file_aliases(row));
  EXPECT_EQ(read_text(*folder / "tokens.txt"), contents["vocab.txt"]);
  EXPECT_EQ(read_text(*folder / "existing.onnx"), "someone else's");
}

TEST_F(ModelCache, LocalFolderRows) {
  std::string bytes = pattern(64);
  PinnedFile good{"model.bin", "", 64};
  // The sources below name the relative path "models/mine", which is resolved against the test's
  // home folder.
  write_text(root / "home" / "models" / "mine" / "model.bin", bytes);
  good.sha256 = testing::hex_digest(EVP_sha256(), bytes);
  // Copied after the digest is set. The bytes are the same and only the letter case differs, yet
  // this counts as a mismatch: digests are compared as lower-case text.
  auto upper = good;
  std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(), ::toupper);

  EXPECT_EQ(resolve_local_dir_pin(ModelSource::local("models/mine", {good})).value(),
            root / "home" / "models" / "mine");
  auto mismatch = resolve_local_dir_pin(ModelSource::local("models/mine", {upper}));
  ASSERT_FALSE(mismatch);
  EXPECT_THAT(mismatch.error().detail(), HasSubstr("sha256 mismatch for "));
  auto empty = resolve_local_dir_pin(ModelSource::local("models/mine", {}));
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error().detail(), HasSubstr("has no pinned files -- refusing to load an unverifiable artifact"));
  auto missing = resolve_local_dir_pin(ModelSource::local("models/none", {good}));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().detail(), HasSubstr("the pinned files must be placed at that path by hand"));
  // The folder exists but the file does not, which gives another message than a missing folder.
  auto unreadable = resolve_local_dir_pin(ModelSource::local("models/mine", {PinnedFile{"gone.bin", good.sha256, 1}}));
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().detail(), HasSubstr("local-dir-pinned model is missing or unreadable file "));

  AsrModelSpec row = standard;
  // Operations that need a hub repository, such as fetching into the cache and uninstalling,
  // refuse a local row. The blocking download accepts it and reports 1 of 1 once, as there is
  // nothing to transfer.
  row.source = ModelSource::local("models/mine", {good});
  EXPECT_EQ(ensure_model_downloaded(row).error().detail(),
            "model \"parakeet-tdt-0.6b-v3-int8-prs\" is local-dir-pinned, not a Hugging Face source");
  EXPECT_FALSE(uninstall_model(row));
  int calls = 0;
  ASSERT_TRUE(download_asr_model_blocking(row, [&](uint64_t a, bool known, uint64_t b) {
    ++calls;
    EXPECT_EQ(a, 1u);
    EXPECT_TRUE(known);
    EXPECT_EQ(b, 1u);
  }));
  EXPECT_EQ(calls, 1);
}

TEST_F(ModelCache, BlockingDownloadReportsPerFileAndUninstallRemovesTheRepo) {
  serve(standard, 9000);
  log::ScopedCapture capture;
  std::vector<uint64_t> starts;
  ASSERT_TRUE(download_asr_model_blocking(standard, [&](uint64_t so_far, bool known, uint64_t total) {
    EXPECT_TRUE(known);
    // The total is that of the current file, 9000, and not the sum of 36000.
    EXPECT_EQ(total, 9000u);
    if (so_far == 0) starts.push_back(so_far);
  }));
  // Each of the row's four files begins with a report at zero, hence at least four.
  EXPECT_GE(starts.size(), 4u);
  EXPECT_EQ(count_logged(capture, "asr model download completed"), 1u);
  EXPECT_TRUE(is_cached(standard.id));
  ASSERT_TRUE(uninstall_model(standard));
  EXPECT_FALSE(fs::exists(cache().repo_folder(*standard.source.repo)));
  EXPECT_FALSE(is_cached(standard.id));
  EXPECT_TRUE(uninstall_model(standard));  // already gone
}

TEST(DirBytes, CountsRegularFilesOfOneLevel) {
  fs::path root = temp_folder();
  // An empty folder gives no value, which differs from the 0 reported for content below one MiB.
  EXPECT_EQ(dir_bytes_mib(root), std::nullopt);
  write_text(root / "a", std::string(1'048'575, 'x'));
  write_text(root / "sub" / "b", std::string(4'000'000, 'x'));
  // "a" is one byte short of a MiB and rounds down to 0. The file in "sub" would raise the result
  // to 4 if subfolders counted.
  EXPECT_EQ(dir_bytes_mib(root), 0u);
  write_text(root / "c", std::string(1'048'577, 'x'));
  // The link decides the result: "a" and "c" alone make exactly 2 MiB, and counting the link's
  // target again brings the sum to 3,145,729 bytes, one more than 3 MiB.
  fs::create_symlink(root / "c", root / "link");
  EXPECT_EQ(dir_bytes_mib(root), 3u);  // 1,048,575 + 2 x 1,048,577
  EXPECT_EQ(dir_bytes_mib(root / "missing"), std::nullopt);
  fs::remove_all(root);
}

TEST(ShellQuote, KeepsPathsOneArgument) {
  EXPECT_EQ(shell_quote("/a b/c"), "'/a b/c'");
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and opens the string again. The semicolons and the tilde stay quoted throughout.
  EXPECT_EQ(shell_quote("x'; rm -rf ~; '"), "'x'\\''; rm -rf ~; '\\'''");
}

}  // namespace
}  // namespace dravo::asr
