/*
 * Runs the model cache operations against a loopback hub and temporary folders, judging them by
 * the returned result, the files left on disk and the requests the hub counted. HubFixture serves
 * the download tests: the hub and the artifact start from the same bytes, so a test makes a
 * mismatch by changing one side only. HandCache writes refs, links and blobs directly, which gives
 * the uninstall and lookup tests layouts that need no hub. ScopedSource sets the environment
 * variable that RemoteArtifact::of reads, so it must be alive while the calls that take a spec
 * run. Log captures and request counts begin after the setup whose events should not be counted.
 */
#include "core/llm/local_models.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/asr/hub/hub.h"
#include "core/asr/hub/loopback_hub_test_util.h"
#include "core/base/log_capture.h"
#include "core/llm/local_runtime/test_support.h"

namespace dravo::llm {
namespace {
namespace fs = std::filesystem;
using asr::testing::LoopbackHub;

const std::string kRepo = "dravo/tiny";
const std::string kFile = "tiny.gguf";

// The order of the members matters, because they are initialised as declared: the client needs the
// cache path and the hub's endpoint, and the artifact needs the hub's commit and the digest and
// size of the content.
struct HubFixture {
  LoopbackHub hub;
  testing::TempDir cache;
  std::string content = testing::read_file(DRAVO_TINY_GGUF);
  asr::hub::HubClient client =
      *asr::hub::HubClient::create(asr::hub::HubCache(cache.path), asr::hub::ClientOptions{hub.endpoint()});
  // A fully pinned artifact: commit, digest and exact size are all known, and no source folder is
  // set. Tests of the unpinned path build their own artifact with an empty revision and digest.
  RemoteArtifact artifact{
      "tiny", kRepo, hub.commit, kFile, asr::testing::hex_digest(EVP_sha256(), content), content.size(), std::nullopt};
  std::vector<std::pair<uint64_t, uint64_t>> progress;

  // The hub serves the bytes the artifact's digest was computed from, so a plain download succeeds
  // until a test calls put or set_mode to change what is served.
  HubFixture() { hub.put(kRepo, kFile, {content}); }
  // Clears the earlier reports first, so after the call `progress` holds the reports of this
  // download alone and can be compared as a whole.
  LocalResult<fs::path> download() {
    progress.clear();
    return ensure_artifact_downloaded_in(cache.path, client, artifact,
                                         [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); });
  }
  // The folder name comes from kRepo, with the slash written as two hyphens: "dravo/tiny" becomes
  // "models--dravo--tiny".
  fs::path repo_dir() const { return cache.path / "models--dravo--tiny"; }
  fs::path blobs_dir() const { return repo_dir() / "blobs"; }
};

TEST(LocalModelDownload, FetchesVerifiesAndReportsProgressFromZeroToTheSize) {
  // With an empty file the first and last progress reports would both be {0, 0}, and the checks
  // below would prove little.
  ASSERT_FALSE(testing::read_file(DRAVO_TINY_GGUF).empty()) << "the tiny model was not generated";
  HubFixture f;
  log::ScopedCapture capture;
  auto path = f.download();
  ASSERT_TRUE(path) << path.error().detail;
  const uint64_t size = f.content.size();
  // At least two reports, so that the front and back compared next are separate ones.
  ASSERT_GE(f.progress.size(), 2u);
  EXPECT_EQ(f.progress.front(), (std::pair<uint64_t, uint64_t>{0, size}));
  EXPECT_EQ(f.progress.back(), (std::pair<uint64_t, uint64_t>{size, size}));
  EXPECT_EQ(*path, f.repo_dir() / "snapshots" / f.hub.commit / kFile);
  EXPECT_EQ(cached_path_in(f.cache.path, f.artifact), *path);
  // The refs file is named after the revision asked for. Here that is the commit itself, so name
  // and content are the same 40 characters; an unpinned artifact gets refs/main instead.
  EXPECT_EQ(testing::read_file(f.repo_dir() / "refs" / f.hub.commit), f.hub.commit);
  const auto done = capture->events_with("local model download complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].field("bytes"), std::to_string(size));

  // Cached with the right size and digest: no request, one progress report.
  const size_t gets = f.hub.gets();
  ASSERT_TRUE(f.download());
  EXPECT_EQ(f.hub.gets(), gets);
  // The single report already has done equal to total, so a caller showing progress still reaches
  // the end when nothing is fetched.
  EXPECT_EQ(f.progress, (std::vector<std::pair<uint64_t, uint64_t>>{{size, size}}));
}

TEST(LocalModelDownload, AFileOneByteShortIsFetchedAgainAfterAWarning) {
  HubFixture f;
  auto path = f.download();
  ASSERT_TRUE(path);
  // Follows the snapshot link to the stored blob, so the truncation below damages the bytes while
  // the entry itself stays in place.
  const fs::path blob = fs::canonical(*path);
  fs::resize_file(blob, f.content.size() - 1);
  log::ScopedCapture capture;
  // Counted after the first download, so the comparison further down sees only requests made by
  // the second one.
  const size_t gets = f.hub.gets();
  auto again = f.download();
  ASSERT_TRUE(again) << again.error().detail;
  const auto warnings = capture->events_with("cached local model has the wrong size; re-fetching");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("expected"), std::to_string(f.content.size()));
  EXPECT_EQ(warnings[0].field("actual"), std::to_string(f.content.size() - 1));
  EXPECT_GT(f.hub.gets(), gets);
  EXPECT_EQ(testing::read_file(*again), f.content);
}

TEST(LocalModelDownload, AHubWhoseFileDiffersFromThePinIsNotDownloadedFrom) {
  HubFixture f;
  std::string altered = f.content;
  // Flips bits of one byte in the middle. The length is unchanged, so a size check cannot notice
  // it and the refusal has to come from the digest.
  altered[altered.size() / 2] ^= 0x55;
  f.hub.put(kRepo, kFile, {altered});  // the hub's own digest matches what it would send
  log::ScopedCapture capture;
  auto bad = f.download();
  ASSERT_FALSE(bad);
  // A hub file that disagrees with the pin is ArtifactCorrupt. Received bytes that disagree with
  // the hub's own digest are DownloadFailed, as the next test shows.
  EXPECT_EQ(bad.error().reason, LocalRuntimeFailure::ArtifactCorrupt);
  EXPECT_NE(bad.error().detail.find(", not the pinned " + f.artifact.sha256 + "; nothing was downloaded"),
            std::string::npos)
      << bad.error().detail;
  EXPECT_EQ(capture->events_with("local model download failed").size(), 1u);
  EXPECT_EQ(f.hub.gets(), 0u);  // not one byte fetched for a file that cannot pass
  EXPECT_FALSE(cached_path_in(f.cache.path, f.artifact));

  // Same cache and same client: the refusal above must leave nothing behind that stops a later
  // download once the hub serves the pinned bytes again.
  f.hub.put(kRepo, kFile, {f.content});
  auto good = f.download();
  ASSERT_TRUE(good) << good.error().detail;
  EXPECT_EQ(testing::read_file(*good), f.content);
}

// Bytes that differ from what the hub itself says they are: refused and removed.
TEST(LocalModelDownload, AFileThatFailsItsDigestIsNeverInstalledAndTheNextDownloadFetchesAgain) {
  HubFixture f;
  // The hub's stated digest still agrees with the pin in this mode, so the check before the fetch
  // passes and the mismatch shows only in the bytes received.
  f.hub.set_mode(kRepo, kFile, LoopbackHub::Mode::Altered);
  auto bad = f.download();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().reason, LocalRuntimeFailure::DownloadFailed);
  EXPECT_NE(bad.error().detail.find("does not match the hub's"), std::string::npos) << bad.error().detail;
  EXPECT_FALSE(cached_path_in(f.cache.path, f.artifact));
  EXPECT_TRUE(fs::is_empty(f.blobs_dir()));  // the bad bytes went, partial file included

  f.hub.set_mode(kRepo, kFile, LoopbackHub::Mode::Normal);
  auto good = f.download();
  ASSERT_TRUE(good) << good.error().detail;
  EXPECT_EQ(testing::read_file(*good), f.content);
}

// A row with no known commit or digest: main's commit is resolved once and kept in
// refs/main, the file is checked against the hub's own SHA-256, and a second start
// finds it without asking the hub anything.
TEST(LocalModelPinnedAtFirstDownload, MainIsResolvedOnceAndTheHubsDigestIsRequired) {
  HubFixture f;
  // The size of 1 is deliberately not the real one. Without a digest it must not be used to reject
  // the file; the hub's size takes its place.
  RemoteArtifact unpinned{"tiny", kRepo, "", kFile, "", 1, std::nullopt};  // the row's size is only an estimate
  auto path = ensure_artifact_downloaded_in(f.cache.path, f.client, unpinned, {});
  ASSERT_TRUE(path) << path.error().detail;
  EXPECT_EQ(*path, f.repo_dir() / "snapshots" / f.hub.commit / kFile);
  // This file is what later lookups read to find the snapshot folder, so it fixes the commit for
  // this cache.
  EXPECT_EQ(testing::read_file(f.repo_dir() / "refs" / "main"), f.hub.commit);
  EXPECT_EQ(f.hub.revision_requests(), 1u);
  EXPECT_EQ(cached_path_in(f.cache.path, unpinned), *path);

  // The next start: main has moved on at the hub, the cache keeps its commit and asks nothing.
  f.hub.revision_sha = std::string(40, 'e');
  // Counts requests of every kind, not only content fetches, since a second start must not even
  // ask for metadata.
  const size_t requests = f.hub.requests().size();
  // A new client carries over nothing the first one may have remembered, so the commit and digest
  // have to come from the cache on disk.
  auto client =
      *asr::hub::HubClient::create(asr::hub::HubCache(f.cache.path), asr::hub::ClientOptions{f.hub.endpoint()});
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  auto again = ensure_artifact_downloaded_in(
      f.cache.path, client, unpinned, [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); });
  ASSERT_TRUE(again) << again.error().detail;
  EXPECT_EQ(*again, *path);
  EXPECT_EQ(f.hub.requests().size(), requests);
  const uint64_t size = f.content.size();
  // The total is the file's real size, not the estimate of 1 in the artifact.
  EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{size, size}}));

  // Bytes changed on disk no longer match the digest the blob is named by: fetched again.
  {
    std::string altered = f.content;
    // One bit changes and the length stays, so the size still fits and only hashing the file can
    // reveal the change.
    altered[0] ^= 0x01;
    // Writes through the link into the blob, which keeps its digest as its name. The stream is a
    // temporary, so it is flushed and closed at the end of this statement, before the next call
    // reads the file.
    std::ofstream(fs::canonical(*path), std::ios::binary | std::ios::trunc) << altered;
  }
  log::ScopedCapture capture;
  auto repaired = ensure_artifact_downloaded_in(f.cache.path, client, unpinned, {});
  ASSERT_TRUE(repaired) << repaired.error().detail;
  EXPECT_EQ(capture->events_with("cached local model failed its digest check; re-fetching").size(), 1u);
  EXPECT_EQ(testing::read_file(*repaired), f.content);
  // The repair fetched the file again without resolving main again: it used the commit in
  // refs/main, although the hub now answers with forty 'e' characters for main.
  EXPECT_EQ(f.hub.revision_requests(), 1u);
}

TEST(LocalModelPinnedAtFirstDownload, NoDigestFromTheHubNoDownload) {
  HubFixture f;
  f.hub.put(kRepo, kFile, {f.content, false});  // a small file: its etag is no SHA-256
  // The size is correct here, so the absent digest is the only thing left that can stop the
  // download.
  RemoteArtifact unpinned{"tiny", kRepo, "", kFile, "", f.content.size(), std::nullopt};
  auto r = ensure_artifact_downloaded_in(f.cache.path, f.client, unpinned, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, LocalRuntimeFailure::DownloadFailed);
  EXPECT_EQ(r.error().detail,
            "could not download tiny.gguf: the hub gives no SHA-256 for it and none is pinned; an unverified file is "
            "never used");
  EXPECT_EQ(f.hub.gets(), 0u);
  EXPECT_FALSE(cached_path_in(f.cache.path, unpinned));
}

// The pinned counterpart of the changed-bytes step above: the expected digest comes from the
// artifact here, not from the blob's name.
TEST(LocalModelDownload, ARightSizedFileWithWrongBytesIsFetchedAgain) {
  HubFixture f;
  auto path = f.download();
  ASSERT_TRUE(path);
  {
    std::string altered = f.content;
    altered[0] ^= 0x01;
    std::ofstream(fs::canonical(*path), std::ios::binary | std::ios::trunc) << altered;
  }
  log::ScopedCapture capture;
  const size_t gets = f.hub.gets();
  auto again = f.download();
  ASSERT_TRUE(again) << again.error().detail;
  EXPECT_EQ(capture->events_with("cached local model failed its digest check; re-fetching").size(), 1u);
  EXPECT_GT(f.hub.gets(), gets);
  EXPECT_EQ(testing::read_file(*again), f.content);
  // Hashes the new file independently of the download's own result.
  EXPECT_TRUE(verify_sha256(*again, f.artifact.sha256));
}

TEST(LocalModelDownload, TwoCallersAtOnceShareOneTransfer) {
  HubFixture f;
  const size_t gets = f.hub.gets();
  // Both slots start as errors, so a call that never stored its result would fail the loop below.
  LocalResult<fs::path> results[2] = {Err(LocalRuntimeError{}), Err(LocalRuntimeError{})};
  // Each thread writes its own slot, and the slots are read only after join, so they need no lock.
  // Both calls pass an empty progress function, because the fixture's `progress` vector must not
  // be appended to from two threads.
  std::thread other([&] { results[1] = ensure_artifact_downloaded_in(f.cache.path, f.client, f.artifact, {}); });
  results[0] = ensure_artifact_downloaded_in(f.cache.path, f.client, f.artifact, {});
  other.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(testing::read_file(*r), f.content);
  }
  // Exactly one content request for the two calls; a second transfer of the same file would make
  // this 2.
  EXPECT_EQ(f.hub.gets() - gets, 1u);
}

TEST(LocalModelDownload, ADanglingEntryIsClearedBeforeTheFetch) {
  HubFixture f;
  auto path = f.download();
  ASSERT_TRUE(path);
  // Removes the blob alone. The snapshot entry remains as a link to nothing, which the lookup
  // below, following links, reports as not cached.
  fs::remove(fs::canonical(*path));  // the blob deleted by hand
  EXPECT_FALSE(cached_path_in(f.cache.path, f.artifact));
  auto again = f.download();
  ASSERT_TRUE(again) << again.error().detail;
  EXPECT_EQ(testing::read_file(*again), f.content);
}

TEST(LocalModelDownload, AFailedFetchIsADownloadFailure) {
  HubFixture f;
  f.hub.set_mode(kRepo, kFile, LoopbackHub::Mode::NotFound);
  log::ScopedCapture capture;
  auto r = f.download();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, LocalRuntimeFailure::DownloadFailed);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix. The rest comes from the failed request and is left open.
  EXPECT_EQ(r.error().detail.rfind("could not download tiny.gguf: ", 0), 0u) << r.error().detail;
  EXPECT_EQ(capture->events_with("local model download failed").size(), 1u);
}

// A cache laid out by hand: {repo}/refs, snapshots and blobs.
struct HandCache {
  // Declared before `repo`, whose initialiser reads this folder's path.
  testing::TempDir dir;
  fs::path repo = dir.path / "models--dravo--tiny";
  // Forty copies of one character: '1' gives a well-formed commit, while 'A' gives the right
  // length but fails the lower-case rule.
  static std::string commit(char c) { return std::string(40, c); }
  RemoteArtifact artifact(const std::string& revision) const {
    // No digest is given. The size of 5 equals the length of the "12345" blobs used below.
    return {"tiny", kRepo, revision, kFile, "", 5, std::nullopt};
  }
  void ref(const std::string& revision, const std::string& content) {
    testing::write_file(repo / "refs" / revision, content);
  }
  fs::path entry(const std::string& c) const { return repo / "snapshots" / c / kFile; }
  // The target is stored as given, and a relative one is resolved from the folder that holds the
  // link. From snapshots/{c}/, "../../blobs/b1" therefore leads to {repo}/blobs/b1.
  void link(const std::string& c, const fs::path& target) {
    fs::create_directories(entry(c).parent_path());
    fs::create_symlink(target, entry(c));
  }
};

// Two commits link to one 5-byte blob. Removing the first entry frees 0 bytes because the second
// still needs the blob; removing the second deletes the blob and reports 5.
TEST(LocalModelUninstall, ASharedBlobIsFreedOnlyByTheLastEntry) {
  HandCache c;
  testing::write_file(c.repo / "blobs/b1", "12345");
  c.ref("main", HandCache::commit('1'));
  c.ref("v2", HandCache::commit('2'));
  c.link(HandCache::commit('1'), "../../blobs/b1");
  c.link(HandCache::commit('2'), "../../blobs/b1");
  auto first = uninstall_in(c.dir.path, c.artifact("main"));
  ASSERT_TRUE(first) << first.error().detail;
  EXPECT_EQ(*first, 0u);
  EXPECT_TRUE(fs::exists(c.repo / "blobs/b1"));
  // symlink_status looks at the link itself instead of its target, so this shows that the entry is
  // gone, not merely that it leads nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(c.entry(HandCache::commit('1')))));
  auto last = uninstall_in(c.dir.path, c.artifact("v2"));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, 5u);
  EXPECT_FALSE(fs::exists(c.repo / "blobs/b1"));
}

TEST(LocalModelUninstall, OnlyBlobsInsideTheRepositoryAreDeleted) {
  HandCache c;
  testing::write_file(c.dir.path / "outside/precious", "12345");
  fs::create_directories(c.repo / "blobs");
  c.ref("main", HandCache::commit('1'));
  // An absolute link that leaves the repository folder. Uninstall may remove the link, but must
  // neither delete the file it points to nor count its 5 bytes as freed.
  c.link(HandCache::commit('1'), c.dir.path / "outside/precious");
  auto r = uninstall_in(c.dir.path, c.artifact("main"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(testing::read_file(c.dir.path / "outside/precious"), "12345");
  EXPECT_FALSE(fs::exists(fs::symlink_status(c.entry(HandCache::commit('1')))));
}

TEST(LocalModelUninstall, EntriesThatAreFilesOrAbsentAndRefsThatAreNoCommit) {
  {
    HandCache c;  // a cache on a file system without links
    c.ref("main", HandCache::commit('1'));
    testing::write_file(c.entry(HandCache::commit('1')), "1234567");
    EXPECT_EQ(cached_path_in(c.dir.path, c.artifact("main")), c.entry(HandCache::commit('1')));
    // The entry is a regular file with no blob behind it, so its own length is what gets freed: 7
    // bytes, not the 5 stated in the artifact.
    EXPECT_EQ(*uninstall_in(c.dir.path, c.artifact("main")), 7u);
    EXPECT_FALSE(fs::exists(c.entry(HandCache::commit('1'))));
  }
  {
    HandCache c;  // never downloaded
    EXPECT_FALSE(cached_path_in(c.dir.path, c.artifact("main")));
    // With no refs file there is no entry to name, and that counts as success with nothing freed
    // rather than as an error.
    EXPECT_EQ(*uninstall_in(c.dir.path, c.artifact("main")), 0u);
  }
  // Four texts that are not a commit: a path that climbs out, upper-case letters, 41 characters
  // because of the trailing newline, and nothing at all. The form must match exactly; the newline
  // is not trimmed.
  for (const std::string& refs :
       std::vector<std::string>{"../../victim", HandCache::commit('A'), HandCache::commit('1') + "\n", ""}) {
    SCOPED_TRACE(refs);
    HandCache c;
    c.ref("main", refs);
    // What the refs text would name if it were trusted as a path component.
    const fs::path named = c.repo / "snapshots" / refs / kFile;
    // Where the first text would lead: {repo}/snapshots/../../victim is {cache}/victim, so
    // following it would find this file, and uninstall could delete it.
    testing::write_file(c.dir.path / "victim" / kFile, "precious");
    // Puts a real file where the malformed commit would point. The lookup then fails because the
    // refs text is refused, not because the file is absent.
    if (refs.find('/') == std::string::npos && !refs.empty()) testing::write_file(named, "12345");
    EXPECT_FALSE(cached_path_in(c.dir.path, c.artifact("main")));
    EXPECT_EQ(*uninstall_in(c.dir.path, c.artifact("main")), 0u);
    EXPECT_EQ(testing::read_file(c.dir.path / "victim" / kFile), "precious");
  }
}

// Low and Base offer one size, Gpu two with small first. Callers can rely on that order when they
// take the first element as the small model.
TEST(LocalModelCatalogue, ProfilesOfferTheirSizesInOrder) {
  const auto low = profile_sizes(machine_profile(LocalProfileTier::Low));
  ASSERT_EQ(low.size(), 1u);
  EXPECT_EQ(low[0].first, LocalCleanupSize::Small);
  EXPECT_EQ(low[0].second.model->id, "orvil-0-8b-q4-k-m");
  EXPECT_EQ(profile_sizes(machine_profile(LocalProfileTier::Base)).size(), 1u);
  const auto gpu = profile_sizes(machine_profile(LocalProfileTier::Gpu));
  ASSERT_EQ(gpu.size(), 2u);
  EXPECT_EQ(gpu[0].second.model->id, "orvil-2b-q4-k-m");
  EXPECT_EQ(gpu[1].first, LocalCleanupSize::Large);
  EXPECT_EQ(gpu[1].second.model->id, "gemma-4-e4b-it-qat-ud-q4-k-xl");
  EXPECT_EQ(gpu[1].second.cleanup_prompt, "cleanup/v4");
  // The same id as the large cleanup model above, so in this profile one downloaded file serves
  // both uses.
  EXPECT_EQ(machine_profile(LocalProfileTier::Gpu)->meeting_notes->id, "gemma-4-e4b-it-qat-ud-q4-k-xl");
  // The value 1 sets bit 0, the one the launch plan reads.
  EXPECT_EQ(find_local_model("gemma-4-e4b-it-qat-ud-q4-k-xl")->launch_flag, 1);
}

// Every row names a public repository and file; none carries a commit or digest that
// was not read from the hub itself.
TEST(LocalModelCatalogue, EveryRowIsAHubFilePinnedAtItsFirstDownload) {
  for (const auto& m : local_models()) {
    SCOPED_TRACE(m.id);
    EXPECT_EQ(m.repo.find("Zenta/"), std::string::npos);
    // Exactly one slash, the owner/name form from which the cache folder name is built.
    EXPECT_EQ(std::count(m.repo.begin(), m.repo.end(), '/'), 1);
    EXPECT_TRUE(m.file.ends_with(".gguf"));
    // An empty revision and an empty digest together put the row on the path where main is
    // resolved at the first download and the hub must supply the SHA-256.
    EXPECT_TRUE(m.revision.empty());
    EXPECT_TRUE(m.sha256.empty());
    EXPECT_GT(m.download_bytes, 0u);
    EXPECT_EQ(m.license, "Apache-2.0");
  }
}

// A file copied by hand into the cache's layout (a regular file, not a link to a
// digest-named blob): kept when it is the hub's own, and never removed while the hub
// refuses to say what it should be.
TEST(LocalModelPinnedAtFirstDownload, AFilePlacedByHandIsCheckedByTheHubBeforeAnythingIsRemoved) {
  HubFixture f;
  RemoteArtifact unpinned{"tiny", kRepo, "", kFile, "", 1, std::nullopt};
  const fs::path placed = f.repo_dir() / "snapshots" / f.hub.commit / kFile;
  // Written by hand as well, because the lookup goes through refs/main: without it the placed file
  // would not be found as the entry.
  testing::write_file(f.repo_dir() / "refs" / "main", f.hub.commit);
  testing::write_file(placed, f.content);
  const size_t gets = f.hub.gets();
  // The artifact states a size of 1, yet the file is kept. With no digest pinned, the hub's answer
  // decides, and the file's content matches it.
  auto kept = ensure_artifact_downloaded_in(f.cache.path, f.client, unpinned, nullptr);
  ASSERT_TRUE(kept) << kept.error().detail;
  EXPECT_EQ(*kept, placed);
  EXPECT_EQ(f.hub.gets(), gets);  // metadata only: the content is not fetched again
  // Still a regular file: accepting it did not swap it for a link into the blobs folder.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(placed)));

  // Another file under that name, with the hub refusing the repository: it stays.
  testing::write_file(placed, "GGUF a model of the user's own");
  // The hub's refusal leaves the file's true digest unknown. The call must then fail with the
  // placed file untouched, since removing it first would lose bytes that cannot be fetched back.
  f.hub.put(kRepo, kFile, {f.content, true, LoopbackHub::Mode::NotFound});
  auto refused = ensure_artifact_downloaded_in(f.cache.path, f.client, unpinned, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, LocalRuntimeFailure::DownloadFailed);
  EXPECT_EQ(testing::read_file(placed), "GGUF a model of the user's own");
}

// DRAVO_MODEL_SOURCE_<ID> set for one test.
struct ScopedSource {
  // The last argument makes setenv replace an existing value. The variable's suffix is the id
  // "tiny" in upper case, so only a spec with that id is affected.
  explicit ScopedSource(const std::string& value) { ::setenv("DRAVO_MODEL_SOURCE_TINY", value.c_str(), 1); }
  // Runs on an early return from a failed ASSERT too, so the value does not leak into later tests
  // in the same process. The variable is removed, not put back to an earlier value.
  ~ScopedSource() { ::unsetenv("DRAVO_MODEL_SOURCE_TINY"); }
};

// Commit and digest stay empty as in the catalogue's rows, and the size of 1 is a placeholder that
// matches none of the files used here.
LocalModelSpec tiny_spec() {
  LocalModelSpec s;
  s.id = "tiny";
  s.repo = kRepo;
  s.file = kFile;
  s.download_bytes = 1;
  return s;
}

TEST(LocalModelSource, TheVariableNamesARepositoryAFolderOrIsIgnored) {
  struct Case {
    std::string value;
    std::string repo, revision;
    std::optional<fs::path> folder;
    bool warned;
  };
  const std::string commit(40, 'a');
  // The folder text is normalised, so "/home/me/../me/models" gives "/home/me/models", while a
  // trailing slash is kept and counts in the path comparison. A relative folder, and a branch name
  // in place of a 40-character commit, are ignored: the row keeps its own repository and a warning
  // is logged.
  for (const Case& c : {Case{"someone/other@" + commit, "someone/other", commit, std::nullopt, false},
                        Case{"/home/me/models/", kRepo, "", fs::path("/home/me/models/"), false},
                        Case{"/home/me/../me/models", kRepo, "", fs::path("/home/me/models"), false},
                        Case{"models/mine", kRepo, "", std::nullopt, true},
                        Case{"someone/other@main", kRepo, "", std::nullopt, true}}) {
    SCOPED_TRACE(c.value);
    // Must be set before RemoteArtifact::of runs, which reads the variable when it builds the
    // artifact.
    ScopedSource source(c.value);
    log::ScopedCapture capture;
    const RemoteArtifact a = RemoteArtifact::of(tiny_spec());
    EXPECT_EQ(a.repo, c.repo);
    EXPECT_EQ(a.revision, c.revision);
    EXPECT_EQ(a.folder, c.folder);
    EXPECT_EQ(capture
                  ->events_with("ignoring a model source that is neither owner/name@commit nor an absolute "
                                "folder")
                  .size(),
              c.warned ? 1u : 0u);
  }
}

// A folder of the user's own is used as it is: found, measured and launched from, but
// never fetched into, checked against a digest, repaired or removed.
TEST(LocalModelSource, AFolderIsUsedAsItIsAndNeverTouched) {
  HubFixture f;
  testing::TempDir mine;
  ScopedSource source(mine.path.string());
  const LocalModelSpec spec = tiny_spec();
  // Holds the folder from here on, for the calls that take an artifact. Those that take a spec
  // work out the source themselves, which is why `source` stays set for the whole test.
  const RemoteArtifact artifact = RemoteArtifact::of(spec);
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  const auto record = [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); };

  // Nothing there yet: missing, with the folder and the file named; nothing fetched.
  EXPECT_FALSE(is_cached(spec));
  auto missing = ensure_model_downloaded(spec, record);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().reason, LocalRuntimeFailure::ModelMissing);
  EXPECT_EQ(missing.error().detail, "local model `tiny` is read from the folder " + mine.path.string() +
                                        " (DRAVO_MODEL_SOURCE_TINY), which holds no file tiny.gguf");
  // Even when handed a working client whose hub has the file, a folder source must fail rather
  // than fetch; the hub's count of 0 further down confirms it.
  EXPECT_FALSE(ensure_artifact_downloaded_in(f.cache.path, f.client, artifact, record));

  // The user's own file, of another size than the row's and with no known digest.
  const std::string own = "GGUF the user's own model";
  testing::write_file(mine.path / kFile, own);
  EXPECT_EQ(cached_path(spec), mine.path / kFile);
  // Measured from the file on disk; the row says 1.
  EXPECT_EQ(cached_size_bytes(spec), own.size());
  auto found = ensure_model_downloaded(spec, record);
  ASSERT_TRUE(found) << found.error().detail;
  EXPECT_EQ(*found, mine.path / kFile);
  // The vector was never cleared, so a single entry also shows that the two failed attempts above
  // reported no progress.
  EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{own.size(), own.size()}}));
  EXPECT_EQ(*ensure_artifact_downloaded_in(f.cache.path, f.client, artifact, record), mine.path / kFile);
  // Succeeds with 0 bytes freed. The read that follows shows that the file itself is still there
  // and unchanged.
  EXPECT_EQ(*uninstall(spec), 0u);
  EXPECT_EQ(testing::read_file(mine.path / kFile), own);
  EXPECT_EQ(f.hub.gets(), 0u);

  // A link whose target is gone is not the cache's to repair.
  fs::remove(mine.path / kFile);
  fs::create_symlink(mine.path / "gone.gguf", mine.path / kFile);
  clear_dangling_snapshot_link_in(f.cache.path, artifact);
  // The link's own status is asked for, since its target does not exist. The same dangling link
  // inside the cache would have been removed.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(mine.path / kFile)));
  EXPECT_FALSE(is_cached(spec));
}

TEST(LocalModelFile, OnlyAGgufIsLaunched) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // none: no file
    std::optional<LocalRuntimeFailure> refused;
    std::string detail;
  };
  // One path is reused for all cases, so the expected messages can be built from it before the
  // loop starts.
  const fs::path at = dir.path / "m.gguf";
  // Only the first four bytes decide, and letter case counts: "GGUF" alone passes and "gguf" does
  // not. A file shorter than four bytes is corrupt, with its length in the message (3 for "GGU"),
  // while one that cannot be opened is DownloadFailed, because its content is unknown.
  for (const Case& c :
       {Case{"tiny", testing::read_file(DRAVO_TINY_GGUF), std::nullopt, ""},
        Case{"magic alone", std::string("GGUF"), std::nullopt, ""},
        Case{"another format", std::string("GGML, an older format"), LocalRuntimeFailure::ArtifactCorrupt,
             at.string() + " is not a GGUF model file: it does not begin with the format's header \"GGUF\", so "
                           "the local model server is not started on it"},
        Case{"lower case", std::string("gguf in small letters"), LocalRuntimeFailure::ArtifactCorrupt,
             at.string() + " is not a GGUF model file: it does not begin with the format's header \"GGUF\", so "
                           "the local model server is not started on it"},
        Case{"short", std::string("GGU"), LocalRuntimeFailure::ArtifactCorrupt,
             at.string() + " is not a GGUF model file: it holds 3 bytes, fewer than the format's 4-byte header, "
                           "so the local model server is not started on it"},
        Case{"empty", std::string(), LocalRuntimeFailure::ArtifactCorrupt,
             at.string() + " is not a GGUF model file: it holds 0 bytes, fewer than the format's 4-byte header, "
                           "so the local model server is not started on it"},
        Case{"absent", std::nullopt, LocalRuntimeFailure::DownloadFailed,
             "could not read the local model file " + at.string() + ": No such file or directory (os error 2)"}}) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, so that "absent" really finds none; removing a path that
    // does not exist is no error.
    fs::remove(at);
    if (c.bytes) testing::write_file(at, *c.bytes);
    auto checked = check_gguf_header(at);
    EXPECT_EQ(checked.has_value(), !c.refused);
    // The error is read only when one was expected and did occur. If a bad file were accepted, the
    // check above has already failed, and there would be no error to look at.
    if (!c.refused || checked) continue;
    EXPECT_EQ(checked.error().reason, *c.refused);
    EXPECT_EQ(checked.error().detail, c.detail);
  }
}

TEST(LocalModelCatalogue, AModelThatIsNotEnabledIsNeverDownloaded) {
  LocalModelSpec off;
  off.id = "off-model";
  off.enabled = false;
  // The spec has no repository or file name, yet the message is about the model being disabled, so
  // that check comes before the artifact is looked for. A null progress function is accepted.
  auto r = ensure_model_downloaded(off, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, LocalRuntimeFailure::ModelMissing);
  EXPECT_EQ(r.error().detail, "local model `off-model` is not enabled");
}

}  // namespace
}  // namespace dravo::llm
