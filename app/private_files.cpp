/*
 * Strips group and other permission bits from a folder tree: keep_private tightens the root, then
 * hands each entry its walk reaches to tighten, which logs its own failures so one bad entry does
 * not stop the rest.
 */
#include "app/private_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/base/atomic_file.h"
#include "core/base/log.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "dravo_app::startup";

// Drops group and other bits of one folder or regular file; false when nothing changed.
bool tighten(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT)  // gone meanwhile: nothing to keep private
      log::warn(kTarget, "could not read the permissions of an app file",
                {{"path", path.string()}, {"err", os_error_message(errno)}});
    return false;
  }
  // lstat describes a link itself, so links stop here; chmod would follow one and change its
  // target.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 077) == 0) return false;
  // The mask keeps the owner bits: 0644 becomes 0600.
  if (::chmod(path.c_str(), st.st_mode & 07700) != 0) {
    log::warn(kTarget, "could not make an app file private",
              {{"path", path.string()}, {"err", os_error_message(errno)}});
    return false;
  }
  return true;
}

}  // namespace

size_t keep_private(const std::filesystem::path& root) {
  // The iterator does not yield the root itself, so it is counted here.
  size_t tightened = tighten(root) ? 1 : 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (tighten(it->path())) ++tightened;
  }
  return tightened;
}

}  // namespace dravo::app
