// Reading Dravo's entry out of an assistant's JSON settings file, and writing or
// removing it without disturbing anything else: comments, layout, key order and every
// other entry stay byte for byte. The file is read leniently (comments and trailing
// commas), backed up once, replaced by one rename of a synced temporary file (the
// folder synced after), and read back.
//
// Only regular files are read: a FIFO or device at the path is refused without
// blocking. Stateless; callers serialise their own edits (the connector lock).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <cstdint>

#include "app/assistant/connect.h"
#include "core/base/result.h"

namespace dravo::app::assistant::connect {

// The entry held in `text` ("mcpServers" → "dravo"), none, or the message naming `name`.
Result<std::optional<ServerEntry>, std::string> entry_in(std::string_view text, std::string_view name);
// `text` with the entry set to `wanted` (none removes it); nothing when it already is.
Result<std::optional<std::string>, std::string> apply(std::string_view text, std::string_view name,
                                                      const std::optional<ServerEntry>& wanted);

// The entry in the file at `path` (named by its whole path in messages).
EntryRead read_entry(const std::filesystem::path& path);

// Called once a pass's temporary file is written and synced, just before the file is
// read again; tests change the file there.
using BeforeSecondLook = std::function<void(const std::filesystem::path& target)>;

// Makes the file at `path` hold exactly `wanted` (none: no entry). The message on failure;
// the file is then as it was.
Status<std::string> edit_entry(const std::filesystem::path& path, const std::optional<ServerEntry>& wanted,
                               const BeforeSecondLook& before_second_look = {});

// The file name with ".dravo.bak" appended, in the same folder.
std::filesystem::path backup_path(const std::filesystem::path& path);
// The file reads and its top-level object has `key` as a direct member.
bool has_root_key(const std::filesystem::path& path, std::string_view key);
// "dravo": {…} as plans show it: two-space indentation, one argument per line.
std::string entry_text(const ServerEntry& entry);

// Messages shared with the other connectors.
std::string could_not_read(std::string_view name);  // "Dravo could not read {}."

// A regular file's text with its modification time and mode.
struct FileText {
  std::string text;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  uint32_t mode = 0;
  bool operator==(const FileText&) const = default;
};
// Reads a regular file without blocking on anything else at the path (opened
// O_NONBLOCK, checked with fstat). Nothing when it does not exist; the errno otherwise
// (EINVAL for a folder, FIFO or device).
Result<std::optional<FileText>, int> read_regular_file(const std::filesystem::path& path);

}  // namespace dravo::app::assistant::connect
