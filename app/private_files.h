// Keeps the user's data and logs to the user: at start, folders and files that an older
// build or a loose umask left open to others are tightened.
#pragma once

#include <cstddef>
#include <filesystem>

namespace dravo::app {

// Takes group and other access away from `root` and every folder and regular file under
// it (links are not followed, nothing is loosened); each failure is logged and skipped.
// The number of entries tightened.
size_t keep_private(const std::filesystem::path& root);

}  // namespace dravo::app
