/*
 * Turns the updater's record into JSON and back, and guards its changes. One field table drives
 * both parse_state and state_json, so the two cannot disagree on keys or order. Changes run
 * through update_state, which loads, edits a copy, compares and saves under one process-wide
 * mutex. The two reopen functions build on it: settle_reopen_at_start is meant for start-up and
 * leaves a matching mark in place, which take_whats_new_reopen later consumes.
 */
#include "app/state/updater_state.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/state/app_state.h"
#include "core/base/json.h"
#include "core/base/log.h"

namespace dravo::app::updater {
namespace {

// The record's fields in file order: one table for the reader and the writer.
struct Field {
  // Exactly one of `number` and `text` is set in a row; the reader and the writer test `number`
  // and otherwise use `text` unchecked.
  std::string_view key;
  std::optional<uint64_t> UpdaterState::*number = nullptr;
  std::optional<std::string> UpdaterState::*text = nullptr;
};
// The row order is part of the file format: the array form is read by position, so moving a row
// would give old arrays another meaning.
constexpr std::array<Field, 8> kFields{{
    {"last_check_unix_secs", &UpdaterState::last_check_unix_secs, nullptr},
    {"last_check_error", nullptr, &UpdaterState::last_check_error},
    {"available_version", nullptr, &UpdaterState::available_version},
    {"available_notes", nullptr, &UpdaterState::available_notes},
    {"notified_version", nullptr, &UpdaterState::notified_version},
    {"notified_at_unix_secs", &UpdaterState::notified_at_unix_secs, nullptr},
    {"reopen_whats_new", nullptr, &UpdaterState::reopen_whats_new},
    {"seen_notes_version", nullptr, &UpdaterState::seen_notes_version},
}};

// Every read-modify-write of the file, in this process.
std::mutex& state_lock() {
  static std::mutex* mu = new std::mutex();  // never destroyed: writers may run at exit
  return *mu;
}

}  // namespace

UpdaterState parse_state(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !(value->is_object() || value->is_array())) return {};
  UpdaterState state;
  json::ObjectReader r(*value, "UpdaterState", kFields.size());
  for (const Field& f : kFields) {
    if (f.number) r.defaulted(f.key, state.*f.number);
    else r.defaulted(f.key, state.*f.text);
  }
  // One bad field discards the fields already read too, so a caller never gets a half-filled
  // record.
  if (!r.finish()) return {};
  return state;
}

std::string state_json(const UpdaterState& state) {
  json::Writer w;
  w.begin_object();
  for (const Field& f : kFields) {
    if (f.number) w.field(f.key, state.*f.number);
    else w.field(f.key, state.*f.text);
  }
  w.end_object();
  return w.text();
}

UpdaterState load_state(const std::filesystem::path& file) {
  // stdio rather than a stream: reading a folder must fail quietly, not throw.
  FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return {};
  std::string text;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  // fread returns 0 both at the end and on an error, and only ferror tells them apart; it has to
  // be asked before the stream is closed. A folder can be opened for reading on Linux but fails
  // here.
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return {};
  return parse_state(text);
}

Status<FileError> save_state(const std::filesystem::path& file, const UpdaterState& state) {
  if (file.has_parent_path()) {
    if (auto made = create_private_dir(file.parent_path()); !made) return made;
  }
  return write_file_atomic(file, state_json(state));
}

std::filesystem::path state_file(const std::filesystem::path& data_dir) { return data_dir / kStateFile; }

std::optional<std::filesystem::path> state_file_of(const AppState* state) {
  if (state) return state_file(state->config_path().parent_path());
  auto paths = resolve_app_paths();
  if (!paths) return std::nullopt;
  return state_file(paths->data_dir);
}

bool update_state(const std::filesystem::path& file, const std::function<void(UpdaterState&)>& change) {
  // The mutex is not recursive and `change` runs while it is held, so `change` must not call
  // update_state, not even for another file.
  std::lock_guard lock(state_lock());
  const UpdaterState before = load_state(file);
  UpdaterState after = before;
  change(after);
  // False also stands for a failed save, so the result alone does not tell "nothing to do" from
  // "not written".
  if (after == before) return false;
  if (auto saved = save_state(file, after); !saved) {
    log::warn(kLogTarget, fmt::format("failed to save {}", kStateFile), {{"err", saved.error().to_string()}});
    return false;
  }
  return true;
}

bool settle_reopen_at_start(const std::filesystem::path& file, std::string_view running_version) {
  const UpdaterState state = load_state(file);
  if (!state.reopen_whats_new) return false;
  if (*state.reopen_whats_new == running_version) return true;
  // A mark left by an install into another version: this start is an ordinary one.
  update_state(file, [](UpdaterState& s) { s.reopen_whats_new.reset(); });
  return false;
}

bool take_whats_new_reopen(const std::filesystem::path& file, std::string_view running_version) {
  bool answer = false;
  // Test and clearing share one hold of the lock, so a second caller in this process loads the
  // record only after the first one's save.
  update_state(file, [&](UpdaterState& s) {
    if (s.reopen_whats_new && *s.reopen_whats_new == running_version) {
      s.reopen_whats_new.reset();
      answer = true;
    }
  });
  return answer;
}

}  // namespace dravo::app::updater
