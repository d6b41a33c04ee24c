// The settings file "config.json": loading with migration and repair, and saving.
//
// Loading never fails and never loses the user's settings: a file from a newer build
// is left untouched (the run uses defaults and refuses every save), a file that cannot
// be parsed is copied aside (three newest copies kept) before falling back, and a file
// that exists but cannot be read at all is left alone and never written over in that
// run. Saves replace the file durably (temporary file, fsync, rename, fsync folder).
// These functions take no lock; the settings state serialises them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/config/app_config.h"

namespace dravo::config {

struct NewerVersion {
  uint64_t found_version = 0;
  uint64_t max_version = kSchemaVersion;
  bool operator==(const NewerVersion&) const = default;
};

struct ConfigError {
  enum class Kind : uint8_t { Read, Write, NewerVersion };
  Kind kind;
  std::string message;  // Read, Write
  uint64_t found = 0;   // NewerVersion
  uint64_t max = kSchemaVersion;

  static ConfigError read(std::string m) { return {Kind::Read, std::move(m)}; }
  static ConfigError write(std::string m) { return {Kind::Write, std::move(m)}; }
  static ConfigError newer(const NewerVersion& v) { return {Kind::NewerVersion, {}, v.found_version, v.max_version}; }
  std::string to_string() const;
};

struct LoadedConfig {
  AppConfig config;
  std::optional<NewerVersion> newer_config{};  // the file is from a newer build
  std::optional<std::string> warning{};        // none after a clean read
  // The file exists but could not be read (permissions, I/O): this run must not
  // write over it.
  bool file_unreadable = false;
};

LoadedConfig load_or_default(const std::filesystem::path& path);

// Refused without touching the file while `newer` is present.
Status<ConfigError> save(const std::filesystem::path& path, const AppConfig& config,
                         const std::optional<NewerVersion>& newer);

// Copies an unusable settings file aside as "<name>.bak.<unix ms>" and prunes old
// copies; never fails (a failure is logged).
void backup_unparseable_config(const std::filesystem::path& path);
// Keeps the three backups with the largest numbers; other names are left alone.
void prune_old_config_backups(const std::filesystem::path& path);

}  // namespace dravo::config

DRAVO_FORMAT_AS_STRING(dravo::config::ConfigError);
