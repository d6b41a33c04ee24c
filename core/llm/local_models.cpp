/*
 * Holds the tables of local models and machine profiles, and fetches, checks, finds and removes
 * model files in the hub cache. A table row becomes a RemoteArtifact, which the environment may
 * redirect to another repository or to a folder. A lookup goes from the refs entry to a commit,
 * then to the file in that commit's snapshot folder, which may link to a blob. A download holds a
 * lock per artifact, settles the expected digest before fetching and checks the bytes afterwards;
 * removal follows the same path to the blob and deletes it only when no other snapshot entry was
 * found to link to it.
 */
#include "core/llm/local_models.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <sstream>

#include "core/asr/hub/hub.h"
#include "core/asr/model_source.h"
#include "core/base/ascii.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "runtime-asset/runtime_asset.h"

namespace dravo::llm {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "dravo_core::llm::local_models";

// `profiles` points into this table by index, so a row inserted or moved here changes which model
// a profile uses. The static table lives until the program ends, which keeps those pointers and
// the ones from `find_local_model` valid.
const std::array<LocalModelSpec, 4>& models() {
  // No commit or digest is known ahead for these files: each row names main's commit,
  // pinned at its first download, and is checked against the hub's own SHA-256.
  static const std::array<LocalModelSpec, 4> table{{
      {694,
       959,
       "orvil-0-8b-q4-k-m",
       "Orvil 0.8B (Q4_K_M)",
       {LocalModelRole::Cleanup},
       "unsloth/Qwen3.5-0.8B-GGUF",
       "",
       "Qwen3.5-0.8B-Q4_K_M.gguf",
       "",
       "Apache-2.0",
       529296832,
       true,
       0},
      {1404,
       2051,
       "orvil-2b-q4-k-m",
       "Orvil 2B (Q4_K_M)",
       {LocalModelRole::Cleanup},
       "unsloth/Qwen3.5-2B-GGUF",
       "",
       "Qwen3.5-2B-Q4_K_M.gguf",
       "",
       "Apache-2.0",
       1274396096,
       true,
       0},
      {3404,
       std::nullopt,
       "gemma-4-e4b-it-qat-ud-q4-k-xl",
       "Gemma 4 E4B QAT (UD-Q4_K_XL)",
       {LocalModelRole::Cleanup, LocalModelRole::MeetingNotes},
       "unsloth/gemma-4-E4B-it-qat-GGUF",
       "",
       "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf",
       "",
       "Apache-2.0",
       4215695776,
       true,
       1},
      {std::nullopt,
       std::nullopt,
       "qwen3-5-4b-q4-k-m",
       "Qwen3.5 4B (Q4_K_M)",
       {LocalModelRole::MeetingNotes},
       "unsloth/Qwen3.5-4B-GGUF",
       "",
       "Qwen3.5-4B-Q4_K_M.gguf",
       "",
       "Apache-2.0",
       2740937888,
       true,
       0},
  }};
  return table;
}

// The rows must stand in the order of the LocalProfileTier values, because `machine_profile` uses
// the tier as the index.
const std::array<MachineProfileRecord, 3>& profiles() {
  static const std::array<MachineProfileRecord, 3> table{{
      {LocalProfileTier::Low, {&models()[0], "cleanup/v3", "markdown/v1"}, std::nullopt, &models()[3]},
      {LocalProfileTier::Base, {&models()[1], "cleanup/v3", "markdown/v1"}, std::nullopt, &models()[3]},
      {LocalProfileTier::Gpu,
       {&models()[1], "cleanup/v3", "markdown/v1"},
       LocalModelChoice{&models()[2], "cleanup/v4", "markdown/v1"},
       &models()[2]},
  }};
  return table;
}

LocalRuntimeError failure(LocalRuntimeFailure reason, std::string detail) {
  return LocalRuntimeError::of(reason, std::move(detail));
}

std::string error_text(const std::error_code& ec) { return os_error_message(ec.value()); }

// Accepts exactly 40 lower-case hex digits, so a branch name, a short commit or one in capitals is
// refused. Both the environment override and the refs text go through this test before they name a
// commit.
bool is_commit(std::string_view s) {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Builds the folder name of the hub cache: "owner/name" becomes "models--owner--name". It must
// agree with the layout the hub client writes, or finished downloads would not be found.
fs::path repo_folder(const fs::path& cache_dir, std::string_view repo) {
  std::string name = "models--";
  for (char c : repo) {
    if (c == '/') name += "--";
    else name += c;
  }
  return cache_dir / name;
}

// A missing path is an ordinary state of the cache, so callers separate it from real file errors
// with this.
bool not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

constexpr std::string_view kMainBranch = "main";

// The refs entry that names the artifact's commit: its own commit, or "main" for an
// artifact pinned at its first download.
std::string ref_name(const RemoteArtifact& a) { return a.revision.empty() ? std::string(kMainBranch) : a.revision; }

// Capitals are refused, so a digest from the hub is put in lower case before it is tested.
bool is_sha256(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A failure to examine the cache is reported under the download reason, with the path and the
// system's message.
LocalRuntimeError verify_failed(const fs::path& p, const std::error_code& ec) {
  return failure(LocalRuntimeFailure::DownloadFailed,
                 fmt::format("could not verify {}: {}", p.string(), error_text(ec)));
}

// The blob behind a link entry, removed unless another snapshot entry links to it
// or it lies outside the repository's blobs folder; the bytes freed.
LocalResult<uint64_t> free_linked_blob(const fs::path& entry, const fs::path& blob, const fs::path& snapshots) {
  std::error_code ec;
  // This follows links. A blob that is already gone frees nothing and is no error, so the caller
  // can still remove the link that pointed to it.
  const auto blob_status = fs::status(blob, ec);
  if (ec || blob_status.type() == fs::file_type::not_found) {
    if (ec && !not_found(ec)) return Err(verify_failed(blob, ec));
    return uint64_t{0};
  }
  const uint64_t size = fs::file_size(blob, ec);
  if (ec) return Err(verify_failed(blob, ec));
  // Both paths are resolved on disk before they are compared, so ".." or a link on the way cannot
  // make an outside file look like one in the blobs folder.
  const fs::path canonical_blob = fs::canonical(blob, ec);
  if (ec) return not_found(ec) ? LocalResult<uint64_t>(0) : Err(verify_failed(blob, ec));
  const fs::path blobs_dir = snapshots.parent_path() / "blobs";
  const fs::path blobs = fs::canonical(blobs_dir, ec);
  if (ec) return not_found(ec) ? LocalResult<uint64_t>(0) : Err(verify_failed(blobs_dir, ec));
  // Compares path components rather than text: the blob is inside only if every component of the
  // blobs folder matched. A neighbour such as "blobs-old" therefore does not pass, and neither
  // does the folder itself.
  const auto [mismatch, _] = std::mismatch(blobs.begin(), blobs.end(), canonical_blob.begin(), canonical_blob.end());
  if (mismatch != blobs.end() || canonical_blob == blobs) return uint64_t{0};

  // The same blob can be linked from the snapshots of several commits, so the search is not
  // limited to the entry's own commit.
  fs::directory_iterator top(snapshots, ec);
  if (ec) return Err(verify_failed(snapshots, ec));
  for (; top != fs::directory_iterator(); top.increment(ec)) {
    if (ec) return Err(verify_failed(snapshots, ec));
    // Folders only: files lying directly in the snapshots folder are not examined.
    if (top->is_symlink(ec) || !top->is_directory(ec)) continue;
    fs::recursive_directory_iterator it(top->path(), ec);
    if (ec) return Err(verify_failed(snapshots, ec));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) return Err(verify_failed(snapshots, ec));
      // Only links can share a blob, and the entry being removed must not count as a user of its
      // own.
      if (!it->is_symlink(ec) || it->path() == entry) continue;
      const fs::path other = fs::canonical(it->path(), ec);
      if (ec) {
        // A link that leads nowhere holds no claim on the blob.
        if (not_found(ec)) continue;
        return Err(verify_failed(snapshots, ec));
      }
      // Another entry still needs these bytes, so the blob stays and nothing counts as freed.
      if (other == canonical_blob) return uint64_t{0};
    }
    // An iterator that fails to advance becomes the end iterator and leaves the loop, so the error
    // has to be looked at once more here.
    if (ec) return Err(verify_failed(snapshots, ec));
  }
  auto removed = remove_file_if_present(blob);
  if (!removed) return Err(removed.error());
  // The size was read before the removal, because it cannot be read afterwards; a blob that
  // vanished in between counts as zero.
  return *removed ? size : uint64_t{0};
}

}  // namespace

std::span<const LocalModelSpec> local_models() { return models(); }

// Compares the id exactly and gives null for an unknown one; the pointer leads into the static
// table and needs no release.
const LocalModelSpec* find_local_model(std::string_view id) {
  for (const auto& m : models())
    if (m.id == id) return &m;
  return nullptr;
}

RemoteArtifact RemoteArtifact::of(const LocalModelSpec& spec) {
  RemoteArtifact a{spec.id, spec.repo, spec.revision, spec.file, spec.sha256, spec.download_bytes, std::nullopt};
  // The same replacement the recognition models take: "owner/name@commit" or an
  // absolute folder in DRAVO_MODEL_SOURCE_<ID> (anything else is ignored with a warning).
  const std::string variable = asr::source_override_variable(spec.id);
  const char* set = std::getenv(variable.c_str());
  // An empty variable means the same as an unset one: the table row is used as it stands.
  if (set == nullptr || *set == '\0') return a;
  const std::string value = set;
  if (value.front() == '/') {
    // Only the folder is set. The file name still comes from the row, so the folder must hold a
    // file of that name. The path is tidied as text, without looking at the disk.
    a.folder = fs::path(value).lexically_normal();
    return a;
  }
  const size_t at = value.rfind('@');
  const std::string repo = at == std::string::npos ? std::string() : value.substr(0, at);
  const std::string commit = at == std::string::npos ? std::string() : value.substr(at + 1);
  const size_t slash = repo.find('/');
  // The repository needs exactly one slash and the commit must be complete, so "owner/name@main"
  // is ignored. Without an "@" both parts are empty and fail here too.
  if (slash == std::string::npos || repo.find('/', slash + 1) != std::string::npos || !is_commit(commit) ||
      !asr::hub::is_safe_relative_name(repo)) {
    log::warn(kTarget, "ignoring a model source that is neither owner/name@commit nor an absolute folder",
              {{"variable", variable}});
    return a;
  }
  // The file name, digest and size stay those of the row. A row that pins a digest therefore still
  // demands the same bytes, while one without a digest takes digest and size from the hub in
  // `plan_fetch`.
  a.repo = repo;
  a.revision = commit;
  return a;
}

std::string_view size_name(LocalCleanupSize size) { return size == LocalCleanupSize::Small ? "small" : "large"; }

std::string_view tier_name(LocalProfileTier tier) {
  switch (tier) {
    case LocalProfileTier::Low: return "low";
    case LocalProfileTier::Base: return "base";
    case LocalProfileTier::Gpu: return "gpu";
  }
  return "low";
}

// A value outside the table makes `at` throw instead of reading past the end. The result points
// into a static table.
MachineProfile machine_profile(LocalProfileTier tier) { return &profiles().at(static_cast<size_t>(tier)); }

// The small size comes first and is present for each profile. Only the Gpu row has a large one, so
// it gives two entries where Low and Base give one.
std::vector<std::pair<LocalCleanupSize, LocalModelChoice>> profile_sizes(MachineProfile profile) {
  std::vector<std::pair<LocalCleanupSize, LocalModelChoice>> sizes{{LocalCleanupSize::Small, profile->small}};
  if (profile->large) sizes.emplace_back(LocalCleanupSize::Large, *profile->large);
  return sizes;
}

LocalResult<asr::hub::HubClient> api() {
  auto cache = asr::hub::HubCache::from_environment();
  if (!cache)
    return Err(failure(LocalRuntimeFailure::DownloadFailed,
                       "could not initialise the model downloader: no home folder to keep the model cache in"));
  auto client = asr::hub::HubClient::create(std::move(*cache), asr::hub::ClientOptions::from_environment());
  if (!client)
    return Err(failure(LocalRuntimeFailure::DownloadFailed,
                       "could not initialise the model downloader: " + client.error().message));
  return std::move(*client);
}

// None means there is no home folder to keep a cache in. Lookups then report the model as not
// cached, and removal reports zero bytes.
std::optional<fs::path> default_cache_dir() {
  auto cache = asr::hub::HubCache::from_environment();
  if (!cache) return std::nullopt;
  return cache->root();
}

// Has three outcomes: an error when the cache cannot be read, nothing when no commit is recorded,
// or the path where the file belongs. That path is not tested for existence. If refs/main holds
// commit C, the result is models--owner--name/snapshots/C/ followed by the file name.
Result<std::optional<fs::path>, std::string> snapshot_entry_path_in(const fs::path& cache_dir,
                                                                    const RemoteArtifact& artifact) {
  if (artifact.folder) return std::optional<fs::path>(*artifact.folder / artifact.file);
  const fs::path folder = repo_folder(cache_dir, artifact.repo);
  const fs::path refs = folder / "refs" / ref_name(artifact);
  std::error_code ec;
  if (!fs::exists(refs, ec)) {
    if (ec && !not_found(ec)) return Err(error_text(ec));
    return std::optional<fs::path>{};
  }
  std::ifstream in(refs, std::ios::binary);
  if (!in) return Err(fmt::format("could not read {}", refs.string()));
  // The text is taken whole: a trailing newline makes it 41 characters, which is then no commit.
  // The refs entry written after a download has none.
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Err(fmt::format("could not read {}", refs.string()));
  // The commit becomes a path component: anything but a commit id ("../..") names
  // nothing in the cache.
  const std::string commit = ss.str();
  if (!is_commit(commit)) return std::optional<fs::path>{};
  return std::optional<fs::path>(folder / "snapshots" / commit / artifact.file);
}

// The test follows links, so a link whose blob is gone counts as not cached. A cache that cannot
// be read gives the same answer, without an error.
std::optional<fs::path> cached_path_in(const fs::path& cache_dir, const RemoteArtifact& artifact) {
  auto entry = snapshot_entry_path_in(cache_dir, artifact);
  if (!entry || !*entry) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(**entry, ec)) return std::nullopt;
  return **entry;
}

// Tells only that a regular file is in place; its size and digest are not checked here. The
// environment override is read anew on each call.
std::optional<fs::path> cached_path(const LocalModelSpec& model) {
  const auto dir = default_cache_dir();
  if (!dir) return std::nullopt;
  return cached_path_in(*dir, RemoteArtifact::of(model));
}

bool is_cached(const LocalModelSpec& model) { return cached_path(model).has_value(); }

std::optional<uint64_t> cached_size_bytes(const LocalModelSpec& model) {
  const auto path = cached_path(model);
  if (!path) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(*path, ec);
  if (ec) return std::nullopt;
  return size;
}

// Keeps apart a missing file and wrong bytes, because they get different reasons; other failures,
// such as an unreadable file, become DownloadFailed.
LocalResult<void> verify_sha256(const fs::path& path, std::string_view expected) {
  auto r = runtime_asset::verify_sha256(path, expected);
  if (r) return {};
  using K = runtime_asset::RuntimeAssetErrorKind;
  const auto reason = r.error().kind == K::Missing   ? LocalRuntimeFailure::RuntimeMissing
                      : r.error().kind == K::Corrupt ? LocalRuntimeFailure::ArtifactCorrupt
                                                     : LocalRuntimeFailure::DownloadFailed;
  return Err(failure(reason, r.error().message));
}

// Makes room for a new download by removing an entry whose blob is gone. It is done on a
// best-effort basis: failures are dropped, and the download that follows reports its own.
void clear_dangling_snapshot_link_in(const fs::path& cache_dir, const RemoteArtifact& artifact) {
  if (artifact.folder) return;  // the user's folder is never repaired
  auto entry = snapshot_entry_path_in(cache_dir, artifact);
  if (!entry || !*entry) return;
  std::error_code ec;
  // Looks at the entry itself, since following it would make a broken link look like a missing
  // file.
  if (!fs::is_symlink(fs::symlink_status(**entry, ec))) return;
  const fs::path text = fs::read_symlink(**entry, ec);
  if (ec) return;
  const fs::path target = (*entry)->parent_path() / text;
  // The target must be absent itself. A target that is another link counts as present, even if
  // that one leads nowhere.
  if (fs::symlink_status(target, ec).type() == fs::file_type::not_found) fs::remove(**entry, ec);
}

// Removes a link and not what it points to. A path that is already gone gives false rather than an
// error, so a removal can be repeated.
LocalResult<bool> remove_file_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return Err(failure(LocalRuntimeFailure::DownloadFailed,
                     fmt::format("could not remove {}: {}", path.string(), os_error_message(errno))));
}

// Returns the bytes freed, which is zero for a folder artifact, for one that is not installed and
// for a blob another entry shares. The refs entry is left in place.
LocalResult<uint64_t> uninstall_in(const fs::path& cache_dir, const RemoteArtifact& artifact) {
  if (artifact.folder) {
    log::info(kTarget, "a local model in a folder named by the environment is left in place",
              {{"model_id", artifact.id}, {"folder", artifact.folder->string()}});
    return uint64_t{0};
  }
  auto resolved = snapshot_entry_path_in(cache_dir, artifact);
  if (!resolved)
    return Err(failure(
        LocalRuntimeFailure::DownloadFailed,
        fmt::format("could not resolve the installed snapshot for {}: {}", quoted(artifact.id), resolved.error())));
  if (!*resolved) return uint64_t{0};
  const fs::path entry = **resolved;

  std::error_code ec;
  // Asks about the entry itself, so a link with a missing blob is still found and removed.
  const auto own = fs::symlink_status(entry, ec);
  if (ec) {
    if (not_found(ec)) return uint64_t{0};
    return Err(verify_failed(entry, ec));
  }
  if (own.type() == fs::file_type::not_found) return uint64_t{0};
  if (own.type() != fs::file_type::symlink) {
    // A plain file holds its own bytes, so there is no blob to look for. If its size cannot be
    // read it is still removed and counted as zero.
    const auto size = fs::file_size(entry, ec);
    const uint64_t bytes = ec ? 0 : size;
    auto removed = remove_file_if_present(entry);
    if (!removed) return Err(removed.error());
    return *removed ? bytes : uint64_t{0};
  }

  const fs::path link = fs::read_symlink(entry, ec);
  if (ec) return Err(verify_failed(entry, ec));
  const fs::path blob = entry.parent_path() / link;  // an absolute link text replaces the folder
  // {repo}/snapshots/{commit}/{file}: the repository is the third parent.
  const fs::path snapshots = entry.parent_path().parent_path();
  uint64_t freed = 0;
  if (!snapshots.parent_path().empty()) {
    // The blob goes before the link. If this step fails the link is still there, so a second
    // attempt can find the blob again.
    auto f = free_linked_blob(entry, blob, snapshots);
    if (!f) return Err(f.error());
    freed = *f;
  }
  auto removed = remove_file_if_present(entry);
  if (!removed) return Err(removed.error());
  return freed;
}

LocalResult<uint64_t> uninstall(const LocalModelSpec& model) { return RemoteArtifact::of(model).uninstall(); }

LocalResult<uint64_t> RemoteArtifact::uninstall() const {
  const auto dir = default_cache_dir();
  if (!dir) return uint64_t{0};
  return uninstall_in(*dir, *this);
}

namespace {

// One lock per artifact and cache, shared by every caller in the process (the models
// page and the included-model runner), so two fetches never write one blob at once;
// the second caller waits and then finds the first one's file.
std::mutex& artifact_lock(const fs::path& cache_dir, const RemoteArtifact& artifact) {
  // The registry mutex guards only the map and is released on return. Entries are never erased and
  // each mutex has its own allocation, so the returned reference stays valid while the map grows.
  static std::mutex registry_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard hold(registry_mu);
  auto& lock = locks[(cache_dir / artifact.repo / artifact.revision / artifact.file).string()];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

}  // namespace

namespace {

// The digest a cached entry must have: the pinned one, or the hub's, which names the
// blob the entry links to (the cache keeps large files under their SHA-256). None when
// neither is known.
std::optional<std::string> known_digest(const fs::path& entry, const RemoteArtifact& artifact) {
  // A pinned digest comes before the blob name, so a cached link to other bytes fails the check
  // that follows.
  if (!artifact.sha256.empty()) return artifact.sha256;
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(entry, ec))) return std::nullopt;
  const std::string blob = fs::read_symlink(entry, ec).filename().string();
  // A blob whose name is not 64 hex digits says nothing about its contents, so the digest stays
  // unknown.
  if (ec || !is_sha256(blob)) return std::nullopt;
  return blob;
}

// A folder artifact's file as it is: found (reported whole) or `model_missing`.
LocalResult<fs::path> from_folder(const RemoteArtifact& artifact,
                                  const std::function<void(uint64_t, uint64_t)>& report) {
  const fs::path path = *artifact.folder / artifact.file;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return Err(
        failure(LocalRuntimeFailure::ModelMissing,
                fmt::format("local model `{}` is read from the folder {} ({}), which holds no file {}", artifact.id,
                            artifact.folder->string(), asr::source_override_variable(artifact.id), artifact.file)));
  const uint64_t size = fs::file_size(path, ec);
  // Progress is reported once as complete, or as 0 of 0 when the size cannot be read. The bytes
  // are used without a digest check.
  report(ec ? 0 : size, ec ? 0 : size);
  return path;
}

struct Fetch {
  asr::hub::RepoRef repo;
  std::string sha256;
  uint64_t size = 0;
};

// The commit, digest and size a download is checked against, asked of the hub before
// any byte is fetched: main's commit once (then kept in refs/main), and the file's
// metadata. No digest (pinned or the hub's SHA-256), no download; a hub that disagrees
// with a pin is not downloaded from either.
LocalResult<Fetch> plan_fetch(const asr::hub::HubClient& client, const RemoteArtifact& artifact) {
  const auto failed = [&](std::string why) {
    return failure(LocalRuntimeFailure::DownloadFailed, fmt::format("could not download {}: {}", artifact.file, why));
  };
  // Starts from the pinned values; whatever is empty is filled in below from the hub's answers.
  Fetch f{{artifact.repo, artifact.revision}, artifact.sha256, artifact.size};
  if (f.repo.revision.empty()) {
    auto commit = client.pinned_commit(artifact.repo, kMainBranch);
    if (!commit)
      return Err(
          failed(fmt::format("could not resolve the main branch of {}: {}", artifact.repo, commit.error().message)));
    // From here on the plan names a commit, so the metadata and the later download refer to the
    // same files even if the branch moves in between.
    f.repo.revision = *commit;
  }
  auto meta = client.metadata(f.repo, artifact.file);
  if (!meta) return Err(failed(meta.error().message));
  const std::string hub_digest = ascii::lower(meta->etag);
  // There are four cases. With no digest on either side the download is refused, and with only a
  // pin the pin is used. With only the hub's digest, that one is adopted; with both, they must be
  // equal.
  if (!is_sha256(hub_digest)) {
    if (artifact.sha256.empty())
      return Err(failed("the hub gives no SHA-256 for it and none is pinned; an unverified file is never used"));
  } else if (artifact.sha256.empty()) {
    f.sha256 = hub_digest;
    // The size is adopted together with the digest, replacing the one in the table, so the size
    // comparison below can fail only for an artifact with a pinned digest.
    f.size = meta->size;
  } else if (hub_digest != artifact.sha256) {
    return Err(failure(LocalRuntimeFailure::ArtifactCorrupt,
                       fmt::format("the hub's SHA-256 of {} is {}, not the pinned {}; nothing was downloaded",
                                   artifact.file, hub_digest, artifact.sha256)));
  }
  if (meta->size != f.size)
    return Err(failure(LocalRuntimeFailure::ArtifactCorrupt,
                       fmt::format("the hub's {} has {} bytes, not the pinned {}; nothing was downloaded",
                                   artifact.file, meta->size, f.size)));
  return f;
}

}  // namespace

// Returns a file whose digest was verified, except for a folder artifact, which is taken as it is.
// The lock is held to the end, download included, so a second caller for the same artifact waits
// and then finds the finished file in the cache.
LocalResult<fs::path> ensure_artifact_downloaded_in(const fs::path& cache_dir, const asr::hub::HubClient& client,
                                                    const RemoteArtifact& artifact, const DownloadProgress& progress) {
  // The callback may be empty, so reports go through this check.
  const auto report = [&](uint64_t done, uint64_t total) {
    if (progress) progress(done, total);
  };
  if (artifact.folder) return from_folder(artifact, report);
  std::lock_guard one_fetch(artifact_lock(cache_dir, artifact));
  std::optional<fs::path> stale;  // a cached file that is not kept as it is
  bool unknown = false;           // ... because nothing says what its digest should be
  if (auto cached = cached_path_in(cache_dir, artifact)) {
    std::error_code ec;
    const uint64_t size = fs::file_size(*cached, ec);
    const uint64_t actual = ec ? 0 : size;
    const auto entry = snapshot_entry_path_in(cache_dir, artifact);
    const auto digest = entry && *entry ? known_digest(**entry, artifact) : std::nullopt;
    // A right-sized file can still be corrupt (the launch refuses it): only a file
    // whose digest holds is kept, so the models page can always repair it. A file
    // pinned at its first download has the hub's size, checked by its digest.
    if (!artifact.sha256.empty() && actual != artifact.size) {
      log::warn(kTarget, "cached local model has the wrong size; re-fetching",
                {{"path", cached->string()}, {"expected", artifact.size}, {"actual", actual}});
    } else if (!digest) {
      // Not yet known to be wrong: the digest can only be judged once the hub has named it.
      unknown = true;
    } else if (auto intact = verify_sha256(*cached, *digest); !intact) {
      log::warn(kTarget, "cached local model failed its digest check; re-fetching",
                {{"path", cached->string()}, {"error", intact.error().detail}});
    } else {
      // An intact cached file ends the call here without a question to the hub, so it also works
      // offline.
      report(actual, actual);
      return *cached;
    }
    // Only noted for now; the file stays on disk until the plan has succeeded.
    stale = *cached;
  }

  const auto download_failed = [&](LocalRuntimeError err) -> LocalResult<fs::path> {
    log::error(kTarget, "local model download failed",
               {{"model_id", artifact.id}, {"file", artifact.file}, {"error", err.detail}});
    return Err(std::move(err));
  };
  // Nothing is removed before the hub has said what the file should be: a hub that
  // refuses leaves the cache as it was.
  auto planned = plan_fetch(client, artifact);
  if (!planned) return download_failed(planned.error());
  if (stale) {
    // A file placed by hand (no link to a digest-named blob) that is the hub's own.
    if (unknown && verify_sha256(*stale, planned->sha256)) {
      std::error_code ec;
      const uint64_t size = fs::file_size(*stale, ec);
      // The hand-placed file matches the hub's digest, so it is kept and nothing is downloaded.
      report(ec ? 0 : size, ec ? 0 : size);
      return *stale;
    }
    if (unknown) log::warn(kTarget, "cached local model has no known digest; re-fetching", {{"path", stale->string()}});
    // The client reuses a blob it already holds; a wrong one must go first, or the
    // "re-fetch" would relink the same bytes.
    (void)uninstall_in(cache_dir, artifact);
  }
  // Comes after the plan for the same reason as the removal above, and before the download so that
  // a broken link is not in its way.
  clear_dangling_snapshot_link_in(cache_dir, artifact);
  report(0, planned->size);
  auto downloaded =
      client.download(planned->repo, artifact.file, [&](const asr::hub::Progress& p) { report(p.so_far, p.total); });
  if (!downloaded)
    return download_failed(
        failure(LocalRuntimeFailure::DownloadFailed,
                fmt::format("could not download {}: {}", artifact.file, downloaded.error().message)));
  // The cache layout names the commit under refs/{revision} also when the revision is
  // the commit itself; the client records it only for other revisions.
  const fs::path refs = repo_folder(cache_dir, artifact.repo) / "refs" / ref_name(artifact);
  std::error_code ec;
  // Without this entry the next lookup would not find the file and would fetch it again. It is
  // written before the digest check because `uninstall_in` also finds the file through it. The
  // folder name is used only if it is a commit.
  if (!fs::exists(refs, ec) && is_commit(downloaded->parent_path().filename().string())) {
    fs::create_directories(refs.parent_path(), ec);
    (void)write_file_atomic(refs, downloaded->parent_path().filename().string(), 0644);
  }
  if (auto ok = verify_sha256(*downloaded, planned->sha256); !ok) {
    log::error(kTarget, "local model download failed integrity verification",
               {{"model_id", artifact.id}, {"file", artifact.file}, {"error", ok.error().detail}});
    // The blob goes too: the client would otherwise relink the same bad bytes on
    // every retry.
    if (!uninstall_in(cache_dir, artifact)) fs::remove(*downloaded, ec);
    // The failed file is not returned, and the reason from the digest check is passed on
    // unchanged.
    return Err(ok.error());
  }
  // The closing report comes only after the digest check, so a caller sees the full size again
  // once the file has been accepted.
  report(planned->size, planned->size);
  log::info(kTarget, "local model download complete",
            {{"model_id", artifact.id}, {"file", artifact.file}, {"bytes", planned->size}});
  return *downloaded;
}

// A disabled model is refused before the environment, the cache or the hub is consulted.
LocalResult<fs::path> ensure_model_downloaded(const LocalModelSpec& model, const DownloadProgress& progress) {
  if (!model.enabled)
    return Err(failure(LocalRuntimeFailure::ModelMissing, fmt::format("local model `{}` is not enabled", model.id)));
  const RemoteArtifact artifact = RemoteArtifact::of(model);
  // Handled before the client is made, so a model in a folder needs neither a home folder nor a
  // working hub setup.
  if (artifact.folder) {
    return from_folder(artifact, [&](uint64_t done, uint64_t total) {
      if (progress) progress(done, total);
    });
  }
  auto client = api();
  if (!client) return Err(client.error());
  // The root is taken from the client's own cache, so lookups and removals work in the same folder
  // the download writes to.
  return ensure_artifact_downloaded_in(client->cache().root(), *client, artifact, progress);
}

// A quick test before the model server is started: it reads four bytes and says nothing about the
// rest of the file.
LocalResult<void> check_gguf_header(const fs::path& path) {
  static constexpr std::string_view kMagic = "GGUF";
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return Err(failure(LocalRuntimeFailure::DownloadFailed, fmt::format("could not read the local model file {}: {}",
                                                                        path.string(), os_error_message(errno))));
  char head[4] = {};
  in.read(head, sizeof head);
  // A file shorter than four bytes ends the read early, which does not set the bad state, so the
  // count tells how much was there.
  const auto got = static_cast<size_t>(in.gcount());
  if (in.bad())
    return Err(failure(LocalRuntimeFailure::DownloadFailed, fmt::format("could not read the local model file {}: {}",
                                                                        path.string(), os_error_message(errno))));
  // The view takes its length from the count, because the buffer has no terminating zero.
  if (got == kMagic.size() && std::string_view(head, got) == kMagic) return {};
  // An empty or two-byte file is described by its length, while a longer one is told that its
  // beginning is wrong; both count as corrupt.
  return Err(failure(LocalRuntimeFailure::ArtifactCorrupt,
                     got < kMagic.size()
                         ? fmt::format("{} is not a GGUF model file: it holds {} bytes, fewer than the format's "
                                       "4-byte header, so the local model server is not started on it",
                                       path.string(), got)
                         : fmt::format("{} is not a GGUF model file: it does not begin with the format's header "
                                       "\"GGUF\", so the local model server is not started on it",
                                       path.string())));
}

}  // namespace dravo::llm
