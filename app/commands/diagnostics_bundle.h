// Support bundles: the general debug bundle (manifest, redacted logs, redacted
// settings, a note) and the dictation repro bundle (the same plus one trace file per
// dictation, texts only when asked for), both ZIP archives built in memory, and the
// one safe way they reach the disk.
//
// Redaction masks secrets and personal settings by name; it never alters the
// structure a reader relies on. Every function here is reentrant and keeps no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/pipeline_runner/history_store.h"

namespace dravo::commands::bundle {

inline constexpr std::string_view kRedacted = "***REDACTED***";

class BundleError {
 public:
  static BundleError read(std::string path, std::string reason) { return {true, std::move(path), std::move(reason)}; }
  static BundleError zip(std::string message) { return {false, {}, std::move(message)}; }
  // "could not read {path}: {reason}" or "could not build zip archive: {message}".
  std::string to_string() const;

 private:
  BundleError(bool read, std::string path, std::string detail)
      : read_(read), path_(std::move(path)), detail_(std::move(detail)) {}
  bool read_;
  std::string path_;
  std::string detail_;
};

using Bytes = std::string;

// Names of settings, log fields and query parameters whose values are masked.
bool is_sensitive_key(std::string_view name);
// Masks every member with a sensitive name, whatever its value, without looking inside.
void redact_json(json::Value& value);
std::string redact_log_line(std::string_view line);
// The object's keys in ascending byte order at every level.
void sort_keys(json::Value& value);
// The "provider"/"model" and "llm_provider"/"llm_model" pairs naming the own server
// get the model "custom", at every level.
void mask_own_server_models(json::Value& value);

// The general bundle.
Result<Bytes, BundleError> build(const std::filesystem::path& log_dir, const std::filesystem::path& settings_path,
                                 std::string_view build_label, uint64_t now_unix_s);

struct ReproInput {
  std::vector<pipeline_runner::HistoryEntry> entries;
  std::optional<std::string> subject_trace_id;
  bool include_content = false;
  std::optional<Bytes> audio;  // a WAV file; written only with the content
};
Result<Bytes, BundleError> build_repro(const std::filesystem::path& log_dir, const std::filesystem::path& settings_path,
                                       std::string_view build_label, const ReproInput& input, uint64_t now_unix_s);

// Writes `bytes` as "{stem}-{seconds}.zip" in `folder` (created 0700 with its parents),
// or "{stem}-{seconds}-{n}.zip" with the first free n from 2 up. The bytes go to a
// 0600 temporary file first, which is then linked to the free name without replacing
// anything, so no half-written zip ever carries the name, a name planted meanwhile
// (a symbolic link included) is never followed or replaced, and two exports in the
// same second get two names. Answers the path written, or the system's reason.
Result<std::filesystem::path, std::string> write_new_bundle(const std::filesystem::path& folder, std::string_view stem,
                                                            uint64_t seconds, const Bytes& bytes);

}  // namespace dravo::commands::bundle
