/*
 * Swaps an unpacked release with the installed folder, decides whether the running copy may do so,
 * tries out the staged program and removes old staging folders. File-system failures travel as
 * errno values up to swap_in, which turns them into text. The two moving calls go through the
 * FileSystem interface so that a caller can substitute failures.
 */
#include "core/update/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

#include "core/base/child_process.h"

namespace dravo::update {
namespace {

class RealFileSystem final : public FileSystem {
 public:
  int exchange(const std::filesystem::path& a, const std::filesystem::path& b) override {
    // The exchange is atomic and needs both paths to exist, so the installed name never goes
    // missing in between.
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
  }
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // RENAME_NOREPLACE gives EEXIST when the target exists, where a plain rename could replace an
    // empty folder.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  }
};

}  // namespace

FileSystem& real_file_system() {
  static RealFileSystem fs;
  return fs;
}

Status<std::string> swap_in(const std::filesystem::path& staged, const std::filesystem::path& installed,
                            FileSystem& fs) {
  const int exchanged = fs.exchange(staged, installed);
  if (exchanged == 0) return {};
  // These three codes mean that the kernel or file system lacks the exchange, and lead to the
  // renames below. Another error, such as EACCES, ends here with nothing moved.
  if (exchanged != EINVAL && exchanged != ENOSYS && exchanged != ENOTSUP)
    return Err(fmt::format("could not put the update in place: {}", std::strerror(exchanged)));
  // Without an exchange: the old tree moves aside, the new one takes its name, and the
  // old one comes back when that fails.
  const std::filesystem::path aside = staged.string() + ".old";
  if (int e = fs.rename(installed, aside); e != 0)
    return Err(fmt::format("could not move the installation aside: {}", std::strerror(e)));
  // The installed name has to be free by now, since the rename does not replace; that is why the
  // old tree moves first.
  if (int e = fs.rename(staged, installed); e != 0) {
    const int back = fs.rename(aside, installed);
    if (back != 0)
      return Err(fmt::format("could not put the update in place ({}), nor the old installation back ({}); it is at {}",
                             std::strerror(e), std::strerror(back), aside.string()));
    return Err(fmt::format("could not put the update in place: {}", std::strerror(e)));
  }
  // The staging name now holds the old tree, as after an exchange.
  (void)fs.rename(aside, staged);
  return {};
}

Installation installation_of(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Installation::NotInstalled;
  // The parent folder must be writable because the swap renames entries in it. This comes before
  // the marker, so a folder of another user is System whether or not it has one.
  const bool ours = st.st_uid == ::geteuid() && ::access(folder.parent_path().c_str(), W_OK) == 0;
  if (!ours) return Installation::System;
  const std::filesystem::path marker = folder / kInstallMarker;
  // lstat does not follow links, so a symlink named like the marker does not count.
  if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Installation::NotInstalled;
  return Installation::PerUser;
}

std::string_view refusal_of(Installation installation) {
  switch (installation) {
    case Installation::PerUser: return "";
    case Installation::System: return "Dravo was installed by the system; update it with the system's package manager.";
    case Installation::NotInstalled: return "This copy of Dravo was not installed, so it cannot update itself.";
  }
  return "";
}

Status<std::string> check_staged_program(const std::filesystem::path& staged, std::string_view version) {
  ChildCommand command;
  command.program = staged / "dravo-app";
  command.args = {"--version"};
  command.time_limit = std::chrono::seconds(30);
  auto ran = run_child(command);
  if (!ran) return Err(fmt::format("the update's program does not start: {}", ran.error().to_string()));
  if (!ran->exited_with(0)) return Err(fmt::format("the update's program {}", ran->describe(command.time_limit)));
  std::string_view out = ran->output;
  // Only the first line is compared, and exactly: "dravo-app 2.11.0" passes for 2.11.0, while a
  // longer line fails.
  if (const size_t nl = out.find('\n'); nl != std::string_view::npos) out = out.substr(0, nl);
  if (out != "dravo-app " + std::string(version))
    return Err(fmt::format("the update's program is not version {}", version));
  return {};
}

size_t sweep_leftovers(const std::filesystem::path& installed) {
  size_t removed = 0;
  std::error_code ec;
  // With the error code passed in, an unreadable parent yields an empty iteration and the result
  // is 0.
  for (const auto& entry : std::filesystem::directory_iterator(installed.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kStagingPrefix) || entry.is_symlink()) continue;
    std::error_code gone;
    std::filesystem::remove_all(entry.path(), gone);
    // A folder that cannot be removed is left out of the count and the loop goes on with the next
    // one.
    if (!gone) ++removed;
  }
  return removed;
}

}  // namespace dravo::update
