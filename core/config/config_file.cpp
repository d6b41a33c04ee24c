/*
 * Turns the settings file into an `AppConfig` and back, and decides for each kind of failure what
 * the run may still do with the file. A load goes from reading the bytes through parsing, the
 * environment overlay and migration to decoding; a failure on the way leads to the fallback record
 * with a warning. `LoadedConfig` carries the outcome to later saves: `newer_config` has to be
 * handed to `save`, which then refuses, while `file_unreadable` must be honoured by the caller,
 * since `save` does not receive it. Backups use the same guarded reader as loads.
 */
#include "core/config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/base/unicode.h"
#include "core/config/config_json.h"
#include "core/config/detail/env_overlay.h"
#include "core/config/migrate.h"

namespace dravo::config {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "dravo_core::config";
constexpr size_t kBackupsKept = 3;

// Settings are a few KiB; anything near this is not a settings file.
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;

// Why the settings file was not read: an OS error, or a path that is no regular file
// of at most 16 MiB (a device, a FIFO or a huge file would hang or exhaust the load).
struct ReadRefusal {
  // The kind decides what happens to the file afterwards: `NotRegular` lets later saves replace
  // the path, while `Os` and `TooLarge` make `load_or_default` report it as unreadable.
  enum class Kind : uint8_t { Os, NotRegular, TooLarge };
  Kind kind;
  std::string message;
};

ReadRefusal os_refusal(const fs::path& path, int code) {
  return {ReadRefusal::Kind::Os, FileError{"read", path.string(), code}.to_string()};
}

// A folder is reported as an OS error (EISDIR) and not as `NotRegular`, so the load marks it
// unreadable instead of open to replacement. A file of exactly 16 MiB passes, as the comparison is
// strict.
std::optional<ReadRefusal> check_kind(const fs::path& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return os_refusal(path, EISDIR);
  if (!S_ISREG(st.st_mode))
    return ReadRefusal{ReadRefusal::Kind::NotRegular, fmt::format("{} is not a regular file", path.string())};
  if (st.st_size > kMaxFileBytes)
    return ReadRefusal{ReadRefusal::Kind::TooLarge, fmt::format("{} is larger than 16 MiB", path.string())};
  return std::nullopt;
}

// The whole file when it is a regular file of at most 16 MiB. Never blocks: the kind
// is checked before opening, and the open itself cannot wait for a FIFO's writer.
Result<std::string, ReadRefusal> read_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err(os_refusal(path, errno));
  if (auto refused = check_kind(path, st)) return Err(*refused);
  // O_NONBLOCK lets the open of a FIFO return at once without a writer, O_NOCTTY keeps a terminal
  // from becoming the process's controlling terminal, and O_CLOEXEC closes the descriptor in
  // programs the process goes on to execute.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Err(os_refusal(path, errno));
  // The path may have been replaced between the two looks.
  if (::fstat(fd, &st) != 0) {
    // Saved first because `close` may overwrite errno.
    int code = errno;
    ::close(fd);
    return Err(os_refusal(path, code));
  }
  if (auto refused = check_kind(path, st)) {
    ::close(fd);
    return Err(*refused);
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return Err(os_refusal(path, code));
    }
    // The limit is tested after each chunk, so `out` can exceed 16 MiB by at most one 16 KiB
    // buffer before the read is given up.
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > static_cast<size_t>(kMaxFileBytes)) {  // grew while being read
      ::close(fd);
      return Err(ReadRefusal{ReadRefusal::Kind::TooLarge, fmt::format("{} is larger than 16 MiB", path.string())});
    }
  }
  ::close(fd);
  return out;
}

// Some editors begin a UTF-8 file with a byte-order mark; it is no part of the JSON.
std::string_view without_bom(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

std::string join(const std::vector<std::string>& keys, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += sep;
    out += keys[i];
  }
  return out;
}

// The warning of a load that backfilled or repaired fields, or none for a clean read.
std::optional<std::string> repair_warning(const fs::path& path, const std::vector<std::string>& missing,
                                          const std::vector<std::string>& malformed) {
  if (missing.empty() && malformed.empty()) return std::nullopt;
  std::vector<std::string> parts;
  if (!missing.empty())
    parts.push_back(fmt::format("missing field(s) [{}] (used defaults for those fields only)", join(missing, ", ")));
  if (!malformed.empty())
    parts.push_back(
        fmt::format("malformed field(s) [{}] (used defaults for those fields only)", join(malformed, ", ")));
  log::warn(
      kTarget,
      "config had missing and/or malformed field(s) at the current schema version; "
      "backfilled/defaulted those fields only, kept the rest",
      {{"path", path.string()}, {"missing_fields", join(missing, ",")}, {"malformed_fields", join(malformed, ",")}});
  return fmt::format("config at {} had {}; the rest of the file was kept", path.string(), join(parts, " and "));
}

// The settings file's text → its merged, migrated tree decoded, or why not.
struct Parsed {
  AppConfig config;
  migrate::Upgraded upgraded;
};
// The steps depend on their order. The overlay writes into an object, so the root is checked
// first; it runs before the upgrade so that overridden values pass through the same migration,
// repair and decoding as values from the file. The error variant keeps a newer version apart from
// other failures, because the caller must block saves for the one and not for the other.
Result<Parsed, std::variant<ConfigError, NewerVersion>> parse_config(std::string_view text) {
  auto tree = json::parse(without_bom(text));
  if (!tree) return Err(ConfigError::read(tree.error().to_string()));
  if (!tree->is_object()) return Err(ConfigError::read(json::invalid_type(*tree, "a map").to_string()));
  if (auto env = detail::apply_environment(*tree, detail::process_environment()); !env)
    return Err(ConfigError::read(env.error()));
  auto upgraded = migrate::upgrade(std::move(*tree));
  if (!upgraded) {
    if (upgraded.error().kind == migrate::MigrateError::Kind::NewerVersion)
      return Err(NewerVersion{upgraded.error().found, kSchemaVersion});
    return Err(ConfigError::read(upgraded.error().to_string()));
  }
  auto config = json::decode<AppConfig>(upgraded->tree);
  if (!config) return Err(ConfigError::read(config.error().to_string()));
  return Parsed{std::move(*config), std::move(*upgraded)};
}

// `back_up` says whether the path may be written over later: true tries to copy the content aside
// and leaves saves allowed, false skips the copy and sets `file_unreadable`. The fallback record
// is returned whether or not the copy succeeds.
LoadedConfig unusable(const fs::path& path, const ConfigError& error, bool back_up) {
  std::string shown = path.string();
  log::warn(kTarget, "config load failed, falling back to defaults", {{"path", shown}, {"error", error.to_string()}});
  if (back_up) backup_unparseable_config(path);
  LoadedConfig out{.config = AppConfig::fallback()};
  out.warning = fmt::format("config at {} could not be loaded ({}); using defaults", shown, error);
  out.file_unreadable = !back_up;
  return out;
}

// Saves are blocked through `newer_config`, which `save` checks; `file_unreadable` stays false
// because the file could be read.
LoadedConfig newer(const fs::path& path, const NewerVersion& v) {
  std::string shown = path.string();
  log::warn(kTarget,
            "config load failed: on-disk config version is newer than this build supports (a "
            "downgrade, not corruption); falling back to defaults and refusing every config "
            "write for this session",
            {{"path", shown}, {"found_version", v.found_version}, {"max_version", v.max_version}});
  backup_unparseable_config(path);
  LoadedConfig out{.config = AppConfig::fallback()};
  out.newer_config = v;
  out.warning = fmt::format(
      "config at {} is from a newer version of Dravo (config v{}) than this build supports (up "
      "to v{}). This build is OLDER than the one that last saved your settings. Your settings on "
      "disk are untouched, but this session is running on defaults and cannot change settings "
      "until you install a newer build.",
      shown, v.found_version, v.max_version);
  return out;
}

// The number after "<name>.bak." ("+" allowed first, digits only, fitting 128 bits).
std::optional<unsigned __int128> backup_number(std::string_view entry, std::string_view prefix) {
  if (!entry.starts_with(prefix)) return std::nullopt;
  std::string_view digits = entry.substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned __int128 n = 0;
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests for overflow before it happens, by asking whether n * 10 + d would exceed kMax. Scaled
    // down to 8 bits, where kMax is 255: n = 25 with d = 5 gives 250 / 10 = 25 and passes, while d
    // = 6 gives 249 / 10 = 24 and is refused.
    if (n > (kMax - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

std::string ConfigError::to_string() const {
  switch (kind) {
    case Kind::Read: return "could not read/parse config: " + message;
    case Kind::Write: return "could not write config: " + message;
    case Kind::NewerVersion:
      return fmt::format(
          "config version {} is newer than this build supports (max {}); this looks like an "
          "older build running against a newer config, not a corrupt file",
          found, max);
  }
  return {};
}

LoadedConfig load_or_default(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOENT alone counts as a new install, with onboarding and no warning. Another failure, such
    // as a parent folder without search permission, does not tell whether settings exist, so the
    // file is marked unreadable.
    if (errno == ENOENT) return LoadedConfig{.config = AppConfig::defaults()};
    return unusable(path, ConfigError::read(FileError{"read", path.string(), errno}.to_string()), false);
  }
  auto text = read_file(path);
  if (!text) {
    // What is no file at all (a device, a FIFO) holds no settings to keep: the backup
    // declines it and saves may replace it. A file that could not be read, or one too
    // large to copy aside, is left alone for this run.
    const bool back_up = text.error().kind == ReadRefusal::Kind::NotRegular;
    return unusable(path, ConfigError::read(text.error().message), back_up);
  }

  auto parsed = parse_config(*text);
  if (!parsed) {
    if (auto* v = std::get_if<NewerVersion>(&parsed.error())) return newer(path, *v);
    return unusable(path, std::get<ConfigError>(parsed.error()), true);
  }
  // A repaired file does not lead to the fallback record: the decoded config is kept and the
  // warning tells of the repairs. The load does not write them back, so the file keeps its old
  // content until a save.
  std::optional<std::string> warning =
      repair_warning(path, parsed->upgraded.missing_fields, parsed->upgraded.malformed_fields);
  return LoadedConfig{.config = std::move(parsed->config), .warning = std::move(warning)};
}

Status<ConfigError> save(const fs::path& path, const AppConfig& config,
                         const std::optional<NewerVersion>& newer_config) {
  // Checked before anything else, so a refusal does not create the parent folder either.
  if (newer_config) return Err(ConfigError::newer(*newer_config));
  if (fs::path parent = path.parent_path(); !parent.empty()) {
    if (auto made = create_private_dir(parent); !made) return Err(ConfigError::write(made.error().os_message()));
  }
  std::string text = write_config_text(config);
  if (path.filename().empty())
    return Err(ConfigError::write(fmt::format("config path {} has no file name", path.string())));
  if (auto written = write_file_atomic(path, text); !written)
    return Err(ConfigError::write(written.error().to_string()));
  return {};
}

void backup_unparseable_config(const fs::path& path) {
  // The file is read again here, so the copy holds its raw bytes, byte-order mark included. What
  // `read_file` refuses gets neither a copy nor a log line.
  auto bytes = read_file(path);
  if (!bytes || path.filename().empty()) return;
  // A clock set before 1970 would put a minus sign in the name, which `backup_number` does not
  // accept, so pruning would pass over the copy.
  int64_t now = std::max<int64_t>(0, unix_millis_now());
  fs::path copy = path.parent_path() / fmt::format("{}.bak.{}", path.filename().string(), now);
  if (auto written = write_file_atomic(copy, *bytes); !written) {
    log::warn(kTarget,
              "failed to back up an unparseable config file before falling back to defaults -- "
              "continuing with defaults regardless (this must never block config loading)",
              {{"path", copy.string()}, {"err", written.error().to_string()}});
    return;
  }
  log::info(kTarget, "backed up an unparseable config file before falling back to defaults", {{"path", copy.string()}});
  prune_old_config_backups(path);
}

void prune_old_config_backups(const fs::path& path) {
  fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  // The prefix and the entry names go through the same lossy conversion, so a file name that is
  // not valid UTF-8 still matches its backups.
  std::string prefix = unicode::from_utf8_lossy(path.filename().string()) + ".bak.";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<std::pair<unsigned __int128, fs::path>> backups;
  for (const fs::directory_entry& entry : it) {
    std::string name = unicode::from_utf8_lossy(entry.path().filename().string());
    if (auto n = backup_number(name, prefix)) backups.emplace_back(*n, entry.path());
  }
  if (backups.size() <= kBackupsKept) return;
  // Sorts by number, not by name: as text, "1000" would come before "999".
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // With five backups and three to keep, i takes 0 and 1, the two smallest numbers. The sum on the
  // left avoids an unsigned subtraction that could wrap. A removal that fails does not stop the
  // next one.
  for (size_t i = 0; i + kBackupsKept < backups.size(); ++i) fs::remove(backups[i].second, ec);
}

}  // namespace dravo::config
