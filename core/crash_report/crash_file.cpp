/*
 * Turns a panic record into a JSON file and back. One field list drives both the encoder and the
 * decoder, so the keys and their order cannot drift apart. Writing goes from creating the folder,
 * through formatting, to a loop over numbered names in which exclusive creation settles who owns a
 * name. No state is kept between calls, so the file system alone arbitrates between threads.
 */
#include "core/crash_report/crash_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace dravo::crash_report {
namespace fs = std::filesystem;

namespace {

// The record's one field list: name, member and how a reader treats its absence.
#define DRAVO_CRASH_REPORT_FIELDS(X) \
  X(unix_ms, required)               \
  X(build, required)                 \
  X(thread_name, required)           \
  X(message, required)               \
  X(location, optional)              \
  X(backtrace, required)             \
  X(pid, optional)                   \
  X(capability, optional)            \
  X(message_static, defaulted)

// Counters start at 1, and 1 gives the plain name: for 77 ms the sequence is "crash-77.json",
// "crash-77-2.json", "crash-77-3.json", with no "-1" form.
std::string name_for(uint64_t unix_ms, uint64_t n) {
  return n < 2 ? fmt::format("crash-{}.json", unix_ms) : fmt::format("crash-{}-{}.json", unix_ms, n);
}

Status<int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(int(errno));
    }
    // write may take fewer bytes than offered, so only the accepted part is dropped and the loop
    // offers the rest.
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

// lstat does not follow links, so a dangling symlink still counts as a taken name. Any lstat
// failure reads as free, which includes a folder that does not exist yet.
bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

void encode_json(json::Writer& w, const CrashReport& r) {
  w.begin_object();
// The member name doubles as the JSON key, so renaming a member changes the file format. The
// presence word matters to reading only.
#define DRAVO_ENCODE(name, presence) w.field(#name, r.name);
  DRAVO_CRASH_REPORT_FIELDS(DRAVO_ENCODE)
#undef DRAVO_ENCODE
  w.end_object();
}

json::Result<CrashReport> decode_json(const json::Value& v, json::Tag<CrashReport>) {
  json::ObjectReader reader(v, "CrashReport");
  CrashReport r;
// The presence word becomes the ObjectReader method called, so each word in the list must be the
// name of one.
#define DRAVO_DECODE(name, presence) reader.presence(#name, r.name);
  DRAVO_CRASH_REPORT_FIELDS(DRAVO_DECODE)
#undef DRAVO_DECODE
  return reader.finish(std::move(r));
}

std::string format_crash_report(const CrashReport& r) {
  auto text = json::write(r, json::WriteOptions{json::Style::Pretty, json::NonFinite::Refuse});
  if (text) return std::move(*text);
  std::string why = text.error().to_string();
  for (char& c : why)
    if (c == '"') c = '\'';
  json::Writer w;
  w.value("failed to serialize crash report: " + why);
  return "{\"error\": " + w.text() + "}";
}

std::optional<CrashReport> parse_crash_report(std::string_view text) {
  auto r = json::from_str<CrashReport>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

fs::path unique_crash_report_path(const fs::path& dir, uint64_t unix_ms) {
  // The path is only looked up, not reserved; another thread can take it before the caller creates
  // it.
  for (uint64_t n = 1;; ++n)
    if (fs::path p = dir / name_for(unix_ms, n); !entry_exists(p)) return p;
}

Result<fs::path, FileError> write_crash_report(const fs::path& dir, const CrashReport& r) {
  if (auto made = create_private_dir(dir); !made) return Err(made.error());
  const std::string text = format_crash_report(r);
  for (uint64_t n = 1;; ++n) {
    fs::path path = dir / name_for(r.unix_ms, n);
    if (entry_exists(path)) continue;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // taken since the lookup, by another thread's panic
      return Err(FileError{"create", path.string(), errno});
    }
    auto written = write_all(fd, text);
    // Closing comes before either result is examined, so a failed write does not leak the
    // descriptor. A write error is then reported ahead of a close error.
    const int closed = ::close(fd);
    if (!written) return Err(FileError{"write", path.string(), written.error()});
    if (closed != 0) return Err(FileError{"close", path.string(), errno});
    return path;
  }
}

}  // namespace dravo::crash_report
