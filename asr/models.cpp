/*
 * Turns a registry row into files on disk: finds them in the hub cache, downloads them, checks
 * hand-placed ones and removes them. Calls that take a row or an id first pass it through
 * effective_row, so a source named in the environment takes effect, and then treat three kinds
 * apart: a user's folder, a Hugging Face repository, and a pinned folder under the home directory.
 * Lookups use cache_repo and stay off the network; fetches use api and pinned_repo. Both must lead
 * to the same commit, or a finished download would look missing.
 */
#include "asr/models.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "core/base/log.h"

namespace dravo::asr {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kClientName = "dravo-hub";
constexpr std::string_view kMainBranch = "main";

AsrError not_found(std::string text) { return AsrError(AsrError::Kind::ModelNotFound, std::move(text)); }
AsrError download_failed(std::string text) { return AsrError(AsrError::Kind::DownloadFailed, std::move(text)); }

AsrError local_refusal(const AsrModelSpec& row) {
  return not_found(fmt::format("model \"{}\" is local-dir-pinned, not a Hugging Face source", row.id));
}

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return fs::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<hub::HubCache> default_cache() { return hub::HubCache::from_environment(); }

// Whether every pinned file is present with its pinned size (no hashing).
bool local_dir_pin_present(const ModelSource& source) {
  auto home = home_folder();
  // A source with no pinned files is never present, in line with resolve_local_dir_pin, which
  // refuses it; without this test the loop below would accept the empty list.
  if (!home || source.pinned.empty()) return false;
  fs::path folder = *home / source.path;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  for (const auto& p : source.pinned) {
    // file_size sets ec for a missing file and clears it on success, so one ec serves the loop. A
    // file of the right length with other bytes passes here and is stopped by its hash in
    // resolve_local_dir_pin.
    auto size = fs::file_size(folder / p.name, ec);
    if (ec || size != p.size) return false;
  }
  return true;
}

fs::path alias_path(const fs::path& source, const std::string& alias) { return source.parent_path() / alias; }

}  // namespace

// Single quotes keep a shell from reading anything inside them, but cannot hold a quote
// themselves. Each one therefore closes the text, adds an escaped quote and opens it again: it's
// becomes 'it'\''s', and empty text becomes ''.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

Result<hub::HubClient, AsrError> api() {
  auto cache = default_cache();
  if (!cache) {
    return Err(download_failed(fmt::format("could not start {} client: no home folder for the cache", kClientName)));
  }
  auto client = hub::HubClient::create(*cache, hub::ClientOptions::from_environment());
  if (!client) {
    return Err(download_failed(fmt::format("could not start {} client: {}", kClientName, client.error().message)));
  }
  return std::move(*client);
}

namespace {

AsrError folder_refusal(const AsrModelSpec& row) {
  return not_found(fmt::format("model \"{}\" is read from the folder {} ({}), not a Hugging Face source", row.id,
                               row.source.folder->string(), source_override_variable(row.id)));
}

// Every file of a folder source, as regular files (links followed).
Result<std::vector<fs::path>, AsrError> folder_files(const AsrModelSpec& row) {
  const fs::path& folder = *row.source.folder;
  std::vector<fs::path> out;
  for (const auto& f : row.source.files) {
    std::error_code ec;
    fs::path path = folder / f;
    // A folder, a dangling link and a path that cannot be read all count as missing. The message
    // names the first such file in the row's order; later ones are not looked at.
    if (!fs::is_regular_file(path, ec)) {
      return Err(not_found(fmt::format("model \"{}\" is read from the folder {} ({}), which holds no file {}", row.id,
                                       folder.string(), source_override_variable(row.id), f)));
    }
    out.push_back(std::move(path));
  }
  return out;
}

// The repository as the cache knows it, without the network: at the row's commit,
// or at "main" whose ref holds the pinned commit for a row without one.
hub::RepoRef cache_repo(const AsrModelSpec& row) {
  // For a row without a commit, lookups under main succeed only after pinned_repo has had a commit
  // stored for it; until then they miss and the model counts as not cached.
  return hub::RepoRef{*row.source.repo, row.source.revision.empty() ? std::string(kMainBranch) : row.source.revision};
}

// The repository at the commit every request uses: the row's commit, or the main
// branch's commit pinned in the cache (the hub is asked once).
Result<hub::RepoRef, AsrError> pinned_repo(const hub::HubClient& client, const AsrModelSpec& row,
                                           const std::atomic<bool>* cancel) {
  if (!row.source.revision.empty()) return hub::RepoRef{*row.source.repo, row.source.revision};
  auto commit = client.pinned_commit(*row.source.repo, kMainBranch, cancel);
  if (!commit) {
    return Err(download_failed(
        fmt::format("could not resolve the main branch of {}: {}", *row.source.repo, commit.error().message)));
  }
  // The commit is handed on, not the branch name, so the files of one model cannot come from two
  // commits when the branch moves between requests.
  return hub::RepoRef{*row.source.repo, *commit};
}

// `row` is already effective (its source replaced where the user said so).
Result<fs::path, AsrError> fetch_file(const AsrModelSpec& row, std::string_view file) {
  if (row.source.is_folder()) {
    fs::path path = *row.source.folder / std::string(file);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return Err(folder_files(row).error());
    return path;
  }
  if (!row.source.is_hub()) return Err(local_refusal(row));
  // Each file gets its own client. The pinned commit lives in the cache on disk and not in the
  // client, so the second file uses the commit stored for the first.
  auto client = api();
  if (!client) return Err(client.error());
  auto repo = pinned_repo(*client, row, nullptr);
  if (!repo) return Err(repo.error());
  auto path = client->get(*repo, file);
  if (!path) return Err(download_failed(fmt::format("{}/{}: {}", repo->repo_id, file, path.error().message)));
  return *path;
}

Status<AsrError> make_aliases(const AsrModelSpec& row) {
  if (row.source.is_folder()) return {};  // the user's folder is used as it is
  if (!row.source.is_hub()) return Err(local_refusal(row));
  for (const auto& a : row.source.aliases) {
    auto source = fetch_file(row, a.source);
    if (!source) return Err(source.error());
    // The alias is joined to the source's folder, so a name such as a/b would land in a subfolder
    // instead of beside the source.
    if (!hub::is_safe_relative_name(a.alias) || a.alias.find('/') != std::string::npos) {
      return Err(download_failed(
          fmt::format("could not create alias \"{}\" for \"{}\": not a plain file name", a.alias, a.source)));
    }
    fs::path at = alias_path(*source, a.alias);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as present; exists on
    // the path would miss it and the hard link would then fail. Skipping what is there lets the
    // call be repeated.
    if (fs::exists(fs::symlink_status(at, ec))) continue;  // something is there already
    ec.clear();
    // A hard link takes no further space for the contents; the copy below serves file systems that
    // cannot make one.
    fs::create_hard_link(*source, at, ec);
    if (!ec) continue;
    ec.clear();
    fs::copy_file(*source, at, ec);
    if (ec) {
      return Err(download_failed(fmt::format("could not create alias \"{}\" for \"{}\" at {}: {}", a.alias, a.source,
                                             at.string(), ec.message())));
    }
  }
  return {};
}

}  // namespace

Result<hub::RepoRef, AsrError> spec_repo(const AsrModelSpec& row) {
  auto eff = effective_row(row);
  if (!eff) return Err(eff.error());
  if (eff->source.is_folder()) return Err(folder_refusal(*eff));
  if (!eff->source.is_hub()) return Err(local_refusal(*eff));
  return cache_repo(*eff);
}

Result<fs::path, AsrError> fetch_model_file(const AsrModelSpec& row, std::string_view file) {
  auto eff = effective_row(row);
  if (!eff) return Err(eff.error());
  return fetch_file(*eff, file);
}

Result<fs::path, AsrError> ensure_model_downloaded(const AsrModelSpec& row) {
  auto eff = effective_row(row);
  if (!eff) return Err(eff.error());
  if (eff->source.is_folder()) {
    if (auto files = folder_files(*eff); !files) return Err(files.error());
    return *eff->source.folder;
  }
  if (!eff->source.is_hub()) return Err(local_refusal(*eff));
  // Without this an empty list would skip the loop and leave folder unset when it is dereferenced
  // at the end.
  if (eff->source.files.empty()) {
    return Err(not_found(fmt::format("model \"{}\" is misconfigured: expected at least one file", row.id)));
  }
  std::optional<fs::path> folder;
  for (const auto& file : eff->source.files) {
    auto path = fetch_file(*eff, file);
    if (!path) return Err(path.error());
    if (!path->has_parent_path()) {
      return Err(download_failed(fmt::format("downloaded {} has no parent directory: {}", file, path->string())));
    }
    // The first listed file decides the folder returned, so a row's first file must lie directly
    // in the folder the engine is to load from, not in a subfolder of it.
    if (!folder) folder = path->parent_path();
  }
  // Aliases come last because each is made from a file fetched above.
  if (auto aliases = make_aliases(*eff); !aliases) return Err(aliases.error());
  return *folder;
}

Status<AsrError> create_file_aliases(const AsrModelSpec& row) {
  auto eff = effective_row(row);
  if (!eff) return Err(eff.error());
  return make_aliases(*eff);
}

Result<fs::path, AsrError> resolve_local_dir_pin(const ModelSource& source) {
  auto home = home_folder();
  if (!home) {
    return Err(not_found("could not resolve the current user's home directory for a local-dir-pinned model"));
  }
  fs::path folder = *home / source.path;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return Err(not_found(fmt::format(
        "local-dir-pinned model artifact not found at {} -- the pinned files must be placed at that path by hand",
        folder.string())));
  }
  if (source.pinned.empty()) {
    return Err(not_found(
        fmt::format("model at {} has no pinned files -- refusing to load an unverifiable artifact", folder.string())));
  }
  for (const auto& p : source.pinned) {
    fs::path file = folder / p.name;
    // Hashing reads each file whole, so this takes time in proportion to the model's size.
    // is_cached compares sizes instead and can be asked often.
    auto digest = hub::file_sha256(file);
    if (!digest) {
      return Err(not_found(fmt::format("local-dir-pinned model is missing or unreadable file {}: {}", file.string(),
                                       digest.error().message)));
    }
    if (*digest != p.sha256) {
      return Err(not_found(fmt::format(
          "sha256 mismatch for {}: expected {}, got {} -- refusing to load an unverified/corrupted artifact",
          file.string(), p.sha256, *digest)));
    }
  }
  return folder;
}

bool is_cached(std::string_view model_id) {
  const AsrModelSpec* found = find_model(model_id);
  if (!found) return false;
  auto row = effective_row(*found);
  // An override that cannot be read gives false here, as an unknown id does; the calls that return
  // a Result report the reason.
  if (!row) return false;
  if (row->source.is_folder()) return static_cast<bool>(folder_files(*row));
  if (!row->source.is_hub()) return local_dir_pin_present(row->source);
  auto cache = default_cache();
  if (!cache) return false;
  const hub::RepoRef repo = cache_repo(*row);
  for (const auto& f : row->source.files) {
    if (!cache->lookup(repo, f)) return false;
  }
  // Aliases count as part of the model: if work stopped after the last file but before
  // make_aliases, the answer is false, and the next ensure_model_downloaded adds them.
  for (const auto& a : row->source.aliases) {
    if (!cache->lookup(repo, a.alias)) return false;
  }
  return true;
}

std::optional<uint64_t> cached_size_bytes(std::string_view model_id) {
  const AsrModelSpec* found = find_model(model_id);
  if (!found) return std::nullopt;
  auto row = effective_row(*found);
  if (!row) return std::nullopt;
  std::vector<fs::path> paths;
  if (row->source.is_folder()) {
    auto files = folder_files(*row);
    if (!files) return std::nullopt;
    paths = std::move(*files);
  } else if (!row->source.is_hub()) {
    if (!local_dir_pin_present(row->source)) return std::nullopt;
    uint64_t total = 0;
    for (const auto& p : row->source.pinned) total += p.size;
    return total;
  } else {
    auto cache = default_cache();
    if (!cache) return std::nullopt;
    const hub::RepoRef repo = cache_repo(*row);
    for (const auto& f : row->source.files) {
      auto path = cache->lookup(repo, f);
      if (!path) return std::nullopt;
      paths.push_back(std::move(*path));
    }
  }
  uint64_t total = 0;
  for (const auto& path : paths) {
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    total += size;
  }
  return total;
}

std::optional<uint32_t> dir_bytes_mib(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  uint64_t total = 0;
  // Only the folder's own entries are counted, not those in subfolders. An entry that cannot be
  // read is left out, and an error in the walk itself ends it with the sum so far.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    fs::file_status status = fs::status(it->path(), entry_ec);  // follows links
    if (entry_ec || !fs::is_regular_file(status)) continue;
    uint64_t size = fs::file_size(it->path(), entry_ec);
    if (entry_ec) continue;
    // The room left is compared before adding, so the sum stops at the maximum. With room for 10
    // and a size of 12, plain addition would wrap round to 1.
    total = size > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max() : total + size;
  }
  // No bytes at all gives no value, but a small folder still gives one: the division rounds down,
  // so 500000 bytes give 0 and 3500000 give 3.
  if (total == 0) return std::nullopt;
  uint64_t mib = total / (1024 * 1024);
  return static_cast<uint32_t>(std::min<uint64_t>(mib, std::numeric_limits<uint32_t>::max()));
}

Status<AsrError> uninstall_model(const AsrModelSpec& found) {
  auto eff = effective_row(found);
  if (!eff) return Err(eff.error());
  const AsrModelSpec& row = *eff;
  if (row.source.is_folder()) {
    // The user's own folder: its files are theirs, never removed here.
    log::info("dravo_asr::models", "model files in a folder named by the environment are left in place",
              {{"model_id", row.id}, {"folder", row.source.folder->string()}});
    return {};
  }
  if (!row.source.is_hub()) return Err(local_refusal(row));
  const std::string& repo = *row.source.repo;
  // The cache keeps one folder per repository, whatever the commit, so another row with the same
  // repository blocks the removal even if it is not downloaded. Rows are compared after their
  // overrides, as the folders are.
  for (const auto& registered : registry()) {
    if (registered.id == row.id) continue;
    auto other = effective_row(registered);
    if (other && other->source.repo == repo) {
      return Err(download_failed(fmt::format(
          "cannot remove cached files for \"{}\": it shares its Hugging Face repo ({}) with \"{}\" -- "
          "removing it would also delete files \"{}\" still needs; uninstall \"{}\" as well if you want both removed",
          row.id, repo, other->id, other->id, other->id)));
    }
  }
  auto cache = default_cache();
  if (!cache) return {};
  fs::path folder = cache->repo_folder(repo);
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return {};
  // This takes the whole repository folder, including the pinned commit under refs, so a row
  // without a commit is pinned afresh at its next download. A folder already gone counts as
  // success above, so uninstalling twice does no harm.
  fs::remove_all(folder, ec);
  if (ec) {
    return Err(
        download_failed(fmt::format("failed to remove cached model files: could not remove \"{}\"'s cache at {}: {}",
                                    row.id, folder.string(), ec.message())));
  }
  return {};
}

Result<fs::path, AsrError> download_one_with_progress(const hub::HubClient& client, const hub::RepoRef& client_repo,
                                                      const hub::RepoRef& cache_repo, std::string_view file,
                                                      const std::function<void(const DownloadProgress&)>& report,
                                                      const std::atomic<bool>* cancel) {
  // A file already in the cache reports 1 of 1, which means finished and is not a byte count. The
  // file is looked up under one reference and downloaded under the other, so both must mean the
  // same commit.
  if (auto cached = client.cache().lookup(cache_repo, file)) {
    if (report) report(DownloadProgress{std::string(file), 1, 1});
    return *cached;
  }
  auto path = client.download(
      client_repo, file,
      [&](const hub::Progress& p) {
        if (report) report(DownloadProgress{p.file, p.so_far, p.total});
      },
      cancel);
  if (!path) return Err(download_failed(fmt::format("{}: {}", file, path.error().message)));
  return *path;
}

Status<AsrError> download_asr_model_blocking(const AsrModelSpec& found,
                                             const std::function<void(uint64_t, bool, uint64_t)>& progress,
                                             const std::atomic<bool>* cancel) {
  auto eff = effective_row(found);
  if (!eff) return Err(eff.error());
  const AsrModelSpec& row = *eff;
  if (row.source.is_folder()) {
    if (auto files = folder_files(row); !files) return Err(files.error());
    if (progress) progress(1, true, 1);
  } else if (!row.source.is_hub()) {
    auto folder = resolve_local_dir_pin(row.source);
    if (!folder) return Err(folder.error());
    if (progress) progress(1, true, 1);
  } else {
    auto client = api();
    if (!client) return Err(client.error());
    auto repo = pinned_repo(*client, row, cancel);
    if (!repo) return Err(repo.error());
    for (const auto& file : row.source.files) {
      auto path = download_one_with_progress(
          *client, *repo, *repo, file,
          [&](const DownloadProgress& p) {
            // A total of 0 means the size is unknown, hence the flag. The numbers are passed on
            // for one file at a time and not summed over the row, so a caller sees them start
            // again with the next file.
            if (progress) progress(p.so_far, p.total != 0, p.total);
          },
          cancel);
      if (!path) return Err(path.error());
    }
    // Reached only when every file has arrived; a failed or cancelled one returns above, and
    // neither aliases nor the completion message follow.
    if (auto aliases = make_aliases(row); !aliases) return Err(aliases.error());
  }
  log::info("dravo_asr::models", "asr model download completed", {{"model_id", row.id}});
  return {};
}

}  // namespace dravo::asr
