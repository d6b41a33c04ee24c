// Test helpers for stores on the LMDB layer: a private temporary folder, and the
// ways a store file is damaged in the field (cut short, garbled header, a garbled
// page that the tables still point at).
#pragma once

#include <fcntl.h>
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

}  // namespace dravo::lmdb::testing
