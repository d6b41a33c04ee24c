/*
 * Buffers log lines in memory and appends them to a file named for the current UTC date. Opening a
 * writer and crossing midnight follow the same path: old files are pruned first, then the day's
 * file is opened, with its folder created if need be. Each write asks the clock whether the day
 * has changed before it buffers the line, so a line goes whole to one file. Failures to list,
 * delete or switch files are reported on standard error and do not stop logging.
 */
#include "core/telemetry/log_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/telemetry/log_names.h"

namespace dravo::logging {
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// A size that triggers a flush, not a cap: the line that crosses 65,536 bytes is buffered whole
// first. Smaller amounts wait for flush(), a rotation or the destructor.
constexpr size_t kFlushAt = 64 * 1024;

// The result is strictly later than `now`: exactly 00:00 on 10 June gives 00:00 on 11 June. A
// rotation at midnight therefore cannot trigger itself again.
system_clock::time_point next_utc_midnight(system_clock::time_point now) {
  return std::chrono::floor<std::chrono::days>(now) + std::chrono::days(1);
}

struct OpenResult {
  int fd = -1;
  std::string error;
};

// The log names the user's files and what they dictated: a file that an older build (or
// another umask) left readable by others loses those bits; nothing is ever loosened.
void keep_private(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
}

// Opens (append, create) the file named for `now`; if that fails, creates the folder
// with its parents and tries once more.
OpenResult open_log_file(const fs::path& dir, system_clock::time_point now) {
  fs::path path = dir / log_file_name(now);
  auto try_open = [&] {
    // O_APPEND lets a restart on the same day continue the existing file. The mode applies only to
    // a newly created file, hence the keep_private call for one that was already there.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) keep_private(fd);
    return fd;
  };
  int fd = try_open();
  if (fd >= 0) return {fd, ""};
  if (auto made = create_private_dir(dir); !made) return {-1, made.error().to_string()};
  fd = try_open();
  if (fd >= 0) return {fd, ""};
  return {-1, FileError{"create", path.string(), errno}.to_string()};
}

struct LogFile {
  fs::path path;
  int64_t created_ns;
};

// Creation time where the filesystem records it, else the last modification.
std::optional<LogFile> regular_log_file(const fs::path& path) {
  struct statx st {};
  // Not following links makes a symbolic link fail the regular-file test, so it is neither counted
  // nor deleted.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME, &st) != 0 ||
      !S_ISREG(st.stx_mode)) {
    return std::nullopt;
  }
  const auto& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
  return LogFile{path, t.tv_sec * 1'000'000'000LL + t.tv_nsec};
}

}  // namespace

namespace detail {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void report_line(int fd, std::string_view line) { write_all(fd, fmt::format("{}\n", line)); }

}  // namespace detail

std::string log_file_name(system_clock::time_point t) {
  std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{}.{:04}-{:02}-{:02}", kLogFilePrefix, static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

void prune_old_logs(const fs::path& dir, size_t keep) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    detail::report_line(STDERR_FILENO,
                        fmt::format("Error reading the log directory/files: {}", os_error_message(ec.value())));
    return;
  }
  std::vector<LogFile> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->path().filename().string().starts_with(kLogFilePrefix)) continue;
    if (auto file = regular_log_file(it->path())) files.push_back(std::move(*file));
  }
  if (files.size() < keep) return;
  std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    return a.created_ns != b.created_ns ? a.created_ns < b.created_ns : a.path < b.path;
  });
  // Leaves the newest keep - 1 files. With keep 2 and three files, i = 0 and 1 are deleted and the
  // loop ends at i = 2, since 2 + 1 is not below 3.
  for (size_t i = 0; i + (keep - 1) < files.size(); ++i) {
    if (::unlink(files[i].path.c_str()) != 0) {
      detail::report_line(STDERR_FILENO, fmt::format("Failed to remove old log file {}: {}", files[i].path.string(),
                                                     os_error_message(errno)));
    }
  }
}

Result<std::unique_ptr<DailyFileWriter>, std::string> DailyFileWriter::open(fs::path dir, Clock clock) {
  // One reading of the clock serves both the file name and the next rotation, so they agree even
  // if midnight passes during the open.
  auto now = clock();
  prune_old_logs(dir, kMaxFiles);
  OpenResult opened = open_log_file(dir, now);
  // No writer exists without an open descriptor, so flush and the destructor use fd_ without
  // checking it.
  if (opened.fd < 0) return Err(std::move(opened.error));
  return std::unique_ptr<DailyFileWriter>(new DailyFileWriter(std::move(dir), std::move(clock), opened.fd, now));
}

DailyFileWriter::DailyFileWriter(fs::path dir, Clock clock, int fd, system_clock::time_point now)
    : dir_(std::move(dir)), clock_(std::move(clock)), fd_(fd), next_rotation_(next_utc_midnight(now)) {}

DailyFileWriter::~DailyFileWriter() {
  flush();
  ::close(fd_);
}

void DailyFileWriter::write(std::string_view line) {
  auto now = clock_();
  if (now >= next_rotation_) rotate(now);
  buffer_.append(line);
  if (buffer_.size() >= kFlushAt) flush();
}

void DailyFileWriter::flush() {
  if (buffer_.empty()) return;
  detail::write_all(fd_, buffer_);  // a failing disk loses these lines; nothing else to do
  buffer_.clear();
}

// A failed switch keeps the previous file until the next midnight.
void DailyFileWriter::rotate(system_clock::time_point now) {
  // Set before anything can fail; otherwise a failed switch would be retried and reported on every
  // line.
  next_rotation_ = next_utc_midnight(now);
  // Lines buffered before midnight must reach the old file while fd_ still refers to it.
  flush();
  prune_old_logs(dir_, kMaxFiles);
  OpenResult opened = open_log_file(dir_, now);
  if (opened.fd < 0) {
    detail::report_line(STDERR_FILENO, fmt::format("Couldn't create writer for logs: {}", opened.error));
    return;
  }
  ::close(fd_);
  fd_ = opened.fd;
}

}  // namespace dravo::logging
