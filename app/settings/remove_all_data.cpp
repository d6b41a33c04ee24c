/*
 * Deletes the app's local data step by step and totals the bytes freed. remove_all_data_files sets
 * the order: it closes the app state, then removes folders and files, model caches, stored secrets
 * and the autostart entry, and takes the log folder last. The steps share one RemovalOutcome,
 * which they add to instead of returning early. A size is read before its deletion, because
 * nothing can be measured afterwards, and it is counted only when the deletion reports no error.
 */
#include "app/settings/remove_all_data.h"

#include <sys/stat.h>

#include <span>

#include "asr/models.h"
#include "core/llm/local_models.h"
#include "core/base/log.h"

namespace dravo::app::settings {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "dravo_app::settings";

// Uses lstat, so a dangling link still has a size. A failed lstat gives nullopt, which the callers
// treat as nothing being there.
std::optional<uint64_t> own_size(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}
// A link to a folder answers false, which keeps tree_size from walking out of the folder or round
// a loop of links.
bool is_real_dir(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists_here(const fs::path& path) { return own_size(path).has_value(); }

// Returns the bytes freed. A missing file gives 0 without a log line or list entry; a failed
// removal also gives 0 but is logged and listed.
uint64_t remove_file(WipeFileSystem& fs, const fs::path& path, RemovalOutcome& out) {
  auto size = own_size(path);
  if (!size) return 0;
  if (auto ec = fs.remove_file(path)) {
    log::warn(kTarget, "remove-all-data: could not remove file", {{"path", path.string()}, {"err", ec.message()}});
    out.not_removed.push_back(path.string());
    return 0;
  }
  return *size;
}

// The folder and everything in it; `one_pass` picks the log line of the data folder,
// whose failure the caller follows with the known surfaces.
std::optional<uint64_t> remove_folder(WipeFileSystem& fs, const fs::path& path, RemovalOutcome& out, bool one_pass) {
  // Zero, not nullopt: a folder that is already absent counts as removed, so wipe_local_surfaces
  // does not start its fallback.
  if (!exists_here(path)) return 0;
  // A link passed as the folder is measured as a link, because directory_iterator would open its
  // target while remove_all deletes just the link.
  const uint64_t size = is_real_dir(path) ? tree_size(path) : *own_size(path);
  if (auto ec = fs.remove_tree(path)) {
    log::warn(kTarget,
              one_pass ? "remove-all-data: could not remove the app-data directory tree in one pass (a file inside is "
                         "likely still open) -- falling back to the enumerated known surfaces"
                       : "remove-all-data: could not remove directory",
              {{"path", path.string()}, {"err", ec.message()}});
    // In the one-pass case the caller lists the folder itself, after its fallback, so the path is
    // not entered twice.
    if (!one_pass) out.not_removed.push_back(path.string());
    return std::nullopt;
  }
  return size;
}

class HubSpeechModels final : public SpeechModelCache {
 public:
  std::optional<uint64_t> cached_size(std::string_view id) override { return asr::cached_size_bytes(id); }
  Status<std::string> uninstall(std::string_view id) override {
    const asr::AsrModelSpec* row = asr::find_model(id);
    if (!row) return Err("no such model: " + std::string(id));
    if (auto r = asr::uninstall_model(*row); !r) return Err(r.error().to_string());
    return {};
  }
};

}  // namespace

// The error_code overload reports failure without throwing, and a path that is already gone is not
// an error.
std::error_code WipeFileSystem::remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return ec;
}

// An error can leave the tree partly deleted, so callers must look at the disk again before saying
// what stayed.
std::error_code WipeFileSystem::remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec;
}

std::unique_ptr<SpeechModelCache> hub_speech_model_cache() { return std::make_unique<HubSpeechModels>(); }

// Adds up the entries below the path; folders add their contents but not their own size. Files of
// 300 and 200 bytes beside a subfolder holding 1000 give 1500. A missing or unreadable folder sets
// ec, which ends the loop without throwing.
uint64_t tree_size(const fs::path& path) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path child = it->path();
    if (is_real_dir(child)) total += tree_size(child);
    else if (auto size = own_size(child)) total += *size;
  }
  return total;
}

// Meetings go before the data folder that may contain them, so their bytes are counted once. The
// two stores are removed by name first, so they can go even when the folder around them cannot.
void wipe_local_surfaces(const WipeTargets& t, WipeFileSystem& fs, RemovalOutcome& out) {
  const fs::path meetings = t.meetings_base / "meetings";
  if (exists_here(meetings)) {
    out.freed_bytes += remove_file(fs, meetings / "meetings.redb", out);
    out.freed_bytes += remove_file(fs, meetings / "speakers.redb", out);
    if (auto freed = remove_folder(fs, meetings, out, false)) out.freed_bytes += *freed;
  }
  // An empty result means failure. The fallback then measures and counts only what its named
  // removals still find.
  if (auto freed = remove_folder(fs, t.data_dir, out, true)) {
    out.freed_bytes += *freed;
  } else {
    out.freed_bytes += remove_file(fs, t.data_dir / "history.redb", out);
    if (auto local = remove_folder(fs, t.data_dir / "local-llm", out, false)) out.freed_bytes += *local;
    // Whatever else the failed pass left stays on disk.
    if (exists_here(t.data_dir)) out.not_removed.push_back(t.data_dir.string());
  }
  // With the paths from wipe_targets this file lies inside the data folder, so it is normally gone
  // and adds 0. It matters when the folder could not be removed.
  out.freed_bytes += remove_file(fs, t.config_file, out);
}

namespace {

void remove_model_caches(SpeechModelCache& cache, std::span<const std::string_view> ids, std::string_view message,
                         RemovalOutcome& out) {
  for (std::string_view id : ids) {
    // Read before uninstall. After a failure it also decides the listing: a model with no known
    // size is logged but not reported as left behind.
    const std::optional<uint64_t> size = cache.cached_size(id);
    if (auto removed = cache.uninstall(id); !removed) {
      log::warn(kTarget, message, {{"model_id", id}, {"err", removed.error()}});
      if (size) out.not_removed.emplace_back(id);
      continue;
    }
    out.freed_bytes += size.value_or(0);
  }
}

// An id missing from the model table has no size and fails to uninstall, so remove_model_caches
// logs it without listing it.
class HubLocalModels final : public LocalModelCache {
 public:
  std::optional<uint64_t> cached_size(std::string_view id) override {
    const llm::LocalModelSpec* spec = llm::find_local_model(id);
    return spec ? llm::cached_size_bytes(*spec) : std::nullopt;
  }
  Status<std::string> uninstall(std::string_view id) override {
    const llm::LocalModelSpec* spec = llm::find_local_model(id);
    if (!spec) return Err("no such model: " + std::string(id));
    if (auto r = llm::uninstall(*spec); !r) return Err(r.error().to_string());
    return {};
  }
};

}  // namespace

void remove_all_asr_model_caches(SpeechModelCache& cache, RemovalOutcome& out) {
  remove_model_caches(cache, kRemovedSpeechModels, "remove-all-data: could not remove ASR model cache", out);
}

std::unique_ptr<LocalModelCache> hub_local_model_cache() { return std::make_unique<HubLocalModels>(); }

// Takes the ids from the model table at run time, unlike the fixed list of speech models, so a
// model added to the table is covered.
void remove_all_local_llm_model_caches(SpeechModelCache& cache, RemovalOutcome& out) {
  std::vector<std::string_view> ids;
  for (const llm::LocalModelSpec& spec : llm::local_models()) ids.push_back(spec.id);
  remove_model_caches(cache, ids, "remove-all-data: could not remove a model cache", out);
}

// The slots are written out by hand, so a new KeyProvider must be added here to be cleared. A
// failure is listed by account name, such as "api_key:openrouter".
void clear_all_stored_keys(config::KeyStore& keys, RemovalOutcome& out) {
  for (auto slot :
       {config::KeyProvider::OpenRouter, config::KeyProvider::OpenAi, config::KeyProvider::Anthropic,
        config::KeyProvider::OwnServer, config::KeyProvider::CalendarGoogle, config::KeyProvider::CalendarMicrosoft}) {
    if (auto cleared = keys.clear(slot); !cleared) {
      log::warn(kTarget, "remove-all-data: could not clear a stored secret",
                {{"slot", config::provider_word(slot)}, {"err", cleared.error().to_string()}});
      out.not_removed.emplace_back(config::provider_account(slot));
    }
  }
}

// The settings file's parent serves as both the data folder and the base of the meetings folder.
WipeTargets wipe_targets(const AppState& state) {
  const fs::path data = state.config_path().parent_path();
  return {state.config_path(), state.log_dir(), data, data};
}

RemovalOutcome remove_all_data_files(AppState& state, const RemovalParts& parts) {
  // Must come first: from here settings updates are refused, so a late one cannot write the
  // settings file back after the wipe.
  state.close_for_removal();
  RemovalOutcome out;
  wipe_local_surfaces(parts.targets, parts.fs, out);
  remove_all_asr_model_caches(parts.speech_models, out);
  // Speaker models: this build fetches none, so none is left.
  if (parts.local_models) remove_all_local_llm_model_caches(*parts.local_models, out);
  clear_all_stored_keys(parts.keys, out);
  // Otherwise the next login would start Dravo again.
  if (parts.autostart_entry) out.freed_bytes += remove_file(parts.fs, *parts.autostart_entry, out);

  // Written while logging still runs. A log folder that stays is therefore missing from this line
  // and appears only in the returned outcome.
  if (out.not_removed.empty())
    log::info(kTarget, "remove-all-data: every local surface wiped, quitting", {{"freed_bytes", out.freed_bytes}});
  else
    log::warn(kTarget, "remove-all-data: every local surface wiped, quitting",
              {{"freed_bytes", out.freed_bytes}, {"not_removed", out.not_removed.size()}});

  // The log folder goes last, once the writer has stopped and cannot recreate it.
  state.shut_down_logging();
  const fs::path& logs = parts.targets.log_dir;
  if (exists_here(logs)) {
    const uint64_t size = tree_size(logs);
    // A non-zero error code means failure; it is listed but not logged, as logging has stopped.
    if (parts.fs.remove_tree(logs)) out.not_removed.push_back(logs.string());
    else out.freed_bytes += size;
  }
  std::error_code ec;
  // A missing parent sets ec and is skipped. A parent holding anything else is kept, and an error
  // here is not reported.
  if (fs::is_empty(logs.parent_path(), ec) && !ec) fs::remove(logs.parent_path(), ec);
  return out;
}

}  // namespace dravo::app::settings
