// Test helpers for stores on the LMDB layer: a private temporary folder, and the
// ways a store file is damaged in the field (cut short, garbled header, a garbled
// page that the tables still point at).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace dravo::lmdb::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The first `bytes` of a file, as bytes.
std::string read_bytes(const std::filesystem::path& file);
// Overwrites `count` bytes at `offset` with a fixed pseudo-random pattern.
void garble(const std::filesystem::path& file, uint64_t offset, size_t count);
// The page size of a store file and the page number of the root of one of its named
// tables (read from the file's newer meta page and the main table's root leaf).
uint32_t page_size_of(const std::filesystem::path& file);
uint64_t table_root_page(const std::filesystem::path& file, const std::string& table);

// A writer for crash tests: this test binary re-executed to run the one test `filter`
// with `env_name` set to `value`; that test writes a line on descriptor 3 after each
// commit. `read_line` answers the next line (empty when the writer stopped);
// `kill_now` SIGKILLs it and answers whether the kill ended it.
class ReportingChild {
 public:
  ReportingChild(const std::string& filter, const char* env_name, const std::string& value);
  ~ReportingChild();
  std::string read_line();
  bool kill_now();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;
};

namespace {

template <typename T>
inline T load(const std::string& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

}  // namespace

inline TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dravo-store-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

inline TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void garble(const std::filesystem::path& file, uint64_t offset, size_t count) {
  std::string junk(count, '\0');
  uint32_t x = 0x9E3779B9u;
  for (auto& c : junk) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::pwrite(fd, junk.data(), junk.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(count))
    throw std::runtime_error("garble failed");
  ::close(fd);
}

inline uint32_t page_size_of(const std::filesystem::path& file) { return load<uint32_t>(read_bytes(file), 16 + 24); }

inline uint64_t table_root_page(const std::filesystem::path& file, const std::string& table) {
  const std::string b = read_bytes(file);
  const uint32_t ps = load<uint32_t>(b, 16 + 24);
  const size_t meta = load<uint64_t>(b, ps + 16 + 128) > load<uint64_t>(b, 16 + 128) ? ps : 0;
  const uint64_t main_root = load<uint64_t>(b, meta + 16 + 112);
  // A leaf page: 16-byte header (lower bound at 12), then 2-byte node offsets; a node
  // is lo, hi, flags, key size (2 bytes each), the key, then its table record.
  const size_t page = main_root * ps;
  const uint16_t lower = load<uint16_t>(b, page + 12);
  for (size_t p = 16; p < lower; p += 2) {
    const size_t node = page + load<uint16_t>(b, page + p);
    const uint16_t ksize = load<uint16_t>(b, node + 6);
    if (b.compare(node + 8, ksize, table) == 0) return load<uint64_t>(b, node + 8 + ksize + 40);
  }
  throw std::runtime_error("no table " + table);
}

inline ReportingChild::ReportingChild(const std::string& filter, const char* env_name, const std::string& value) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(out[0]);
    if (out[1] != 3) ::dup2(out[1], 3);
    ::setenv(env_name, value.c_str(), 1);
    const std::string arg = "--gtest_filter=" + filter;
    ::execl("/proc/self/exe", "/proc/self/exe", arg.c_str(), nullptr);
    std::_Exit(127);
  }
  ::close(out[1]);
  fd_ = out[0];
}

inline ReportingChild::~ReportingChild() {
  kill_now();
  if (fd_ >= 0) ::close(fd_);
}

inline std::string ReportingChild::read_line() {
  char buf[4096];
  for (;;) {
    if (const size_t nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return {};
    pending_.append(buf, static_cast<size_t>(n));
  }
}

inline bool ReportingChild::kill_now() {
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGKILL);
  int status = 0;
  const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
  pid_ = -1;
  return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace dravo::lmdb::testing
