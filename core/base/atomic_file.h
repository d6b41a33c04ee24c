// Crash-safe file replacement and private folders.
//
// `write_file_atomic` writes a temporary file beside the target, syncs it, renames it
// over the target and syncs the folder, so a reader (or a crash) sees either the old
// file whole or the new one whole; on failure the old file stays and the temporary is
// removed. Every file the system rewrites goes through it. Safe to call from any
// thread; concurrent writers of one path each leave a whole file, the last rename wins.
// `write_runtime_file_atomic` replaces a file the same way without the syncs, for the
// session's runtime folder ($XDG_RUNTIME_DIR): files there are made again at every start
// and do not outlive the session, so a power loss costs nothing a start does not redo,
// and the start does not wait on the disk (that folder is not always in memory).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo {

// An OS error as text: "Permission denied (os error 13)".
std::string os_error_message(int code);

// A failed file-system step: what was being done, on which path, and the OS error.
struct FileError {
  std::string action;  // "create", "write", "sync", "rename", "create folder", ...
  std::string path;
  int code = 0;  // errno

  std::string os_message() const { return os_error_message(code); }
  // "could not {action} {path}: {os_message}"
  std::string to_string() const;
  bool operator==(const FileError&) const = default;
};

// Replaces `path` with `bytes`; the new file gets exactly `mode` (the umask is not applied).
Status<FileError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);
Status<FileError> write_runtime_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                            mode_t mode = 0600);

// mkdir -p where every folder it creates is 0700; folders that exist are left as they are.
Status<FileError> create_private_dir(const std::filesystem::path& path);

}  // namespace dravo

DRAVO_FORMAT_AS_STRING(dravo::FileError);
