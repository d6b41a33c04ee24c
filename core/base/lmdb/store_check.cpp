/*
 * Decides whether a store file can be mapped, first by plain reads of its meta pages and then by a
 * full walk in a child process. The checker from `child_store_checker` starts this executable
 * again with the hidden argument; there `store_check_entry` runs `walk_store_file` and turns the
 * finding into an exit status and a line on standard output, which the parent reads back as the
 * reason. `g_self_exec` ties the two sides together: until `store_check_entry` has run in the
 * parent, the checker starts no child and accepts the file.
 */
#include "core/base/lmdb/store_check.h"

#include <lmdb.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "core/base/child_process.h"
#include "core/base/log.h"

namespace dravo::lmdb {
namespace {

constexpr std::string_view kTarget = "dravo_core::lmdb";
// Set on a normal start by `store_check_entry`. Without it a child might ignore the hidden
// argument and run as a full second program.
std::atomic<bool> g_self_exec{false};

// The on-disk meta page (LMDB 0.9, 64-bit): a 16-byte page header, then the meta record.
constexpr size_t kPageHeader = 16;
constexpr size_t kMetaBytes = kPageHeader + 136;
constexpr uint16_t kMetaFlag = 0x08;
constexpr uint32_t kMagic = 0xBEEFC0DE;
constexpr uint32_t kDataVersion = 1;
// LMDB's root page number for a table with no entries, so it must be exempt from range checks.
constexpr uint64_t kNoPage = ~uint64_t{0};

// Copies instead of casting the pointer, since a byte buffer promises no alignment for `T`. The
// bytes are taken in the machine's own order, as LMDB writes them.
template <typename T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Meta {
  uint32_t page_size = 0;
  uint64_t roots[2] = {0, 0};  // free-page table, main table
  uint64_t last_page = 0;
  uint64_t txn_id = 0;
};

// Fills `meta` only when every check passes; otherwise answers what is wrong. `which` serves the
// messages alone, `at` decides what is read.
std::optional<std::string> read_meta(int fd, off_t at, int which, Meta& meta) {
  unsigned char page[kMetaBytes];
  const ssize_t got = ::pread(fd, page, sizeof page, at);
  if (got != static_cast<ssize_t>(sizeof page)) return fmt::format("meta page {} is cut short", which);
  if ((load<uint16_t>(page + 10) & kMetaFlag) == 0) return fmt::format("page {} is not a meta page", which);
  const unsigned char* m = page + kPageHeader;
  if (load<uint32_t>(m) != kMagic) return fmt::format("meta page {} has no store signature", which);
  if (load<uint32_t>(m + 4) != kDataVersion) return fmt::format("meta page {} has another format version", which);
  // LMDB keeps the page size in this otherwise unused field. The two table records start at 24 and
  // 72, 48 bytes each, with the root 40 bytes in.
  meta.page_size = load<uint32_t>(m + 24);      // the free table's md_pad
  meta.roots[0] = load<uint64_t>(m + 24 + 40);  // md_root of the free table
  meta.roots[1] = load<uint64_t>(m + 72 + 40);  // md_root of the main table
  meta.last_page = load<uint64_t>(m + 120);
  meta.txn_id = load<uint64_t>(m + 128);
  return std::nullopt;
}

// Reads every byte of the value so that each of its pages is touched.
unsigned sum(const MDB_val& v) {
  unsigned s = 0;
  const auto* p = static_cast<const unsigned char*>(v.mv_data);
  for (size_t i = 0; i < v.mv_size; ++i) s += p[i];
  return s;
}

std::string lmdb_text(std::string_view step, int rc) { return fmt::format("{}: {}", step, mdb_strerror(rc)); }

// Visits entries in stored order, so no key comparison is involved and a table with its own
// `compare` can be walked without it. `acc` is volatile so that the compiler cannot drop the
// reads.
std::optional<std::string> walk_table(MDB_txn* txn, MDB_dbi dbi, std::string_view name, volatile unsigned& acc) {
  MDB_cursor* cur = nullptr;
  if (int rc = mdb_cursor_open(txn, dbi, &cur)) return lmdb_text(fmt::format("table {}", name), rc);
  // LMDB reads a garbled page as one full of entries without complaint: the walk
  // also holds every key to LMDB's size limit and the count of entries to the one
  // the table's record keeps on another page.
  MDB_stat st{};
  if (int rc = mdb_stat(txn, dbi, &st)) return lmdb_text(fmt::format("table {}", name), rc);
  const size_t max_key = static_cast<size_t>(mdb_env_get_maxkeysize(mdb_txn_env(txn)));
  MDB_val k{}, v{};
  size_t count = 0;
  int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
  while (rc == 0) {
    // The key size is tested before the key is read, because a garbled length could lead far
    // outside the page. Stopping at the first surplus entry also bounds the loop on pages that
    // never seem to end.
    if (k.mv_size > max_key || ++count > st.ms_entries) break;
    acc = acc + sum(k) + sum(v);
    rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT);
  }
  mdb_cursor_close(cur);
  if (rc != 0 && rc != MDB_NOTFOUND) return lmdb_text(fmt::format("table {}", name), rc);
  if (k.mv_size > max_key) return fmt::format("table {} holds a key of {} bytes", name, k.mv_size);
  // The walk stops at the first surplus entry, so the true number is unknown then and the message
  // says "more". With 300 recorded, a 301st entry gives "more"; ending after 120 gives "120".
  if (count != st.ms_entries)
    return fmt::format("table {} holds {} entries where its record counts {}", name,
                       count > st.ms_entries ? "more" : std::to_string(count), st.ms_entries);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fmt::format("cannot read the file's size: {}", std::strerror(errno));
  if (st.st_size == 0) return std::nullopt;
  Meta first, second;
  // Page 0 has to be read first: its page size gives the offset of the second meta page.
  if (auto bad = read_meta(fd, 0, 0, first)) return bad;
  const uint32_t ps = first.page_size;
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6000 & 5999 is
  // not.
  if (ps < 512 || ps > 65536 || (ps & (ps - 1)) != 0) return fmt::format("meta page 0 names page size {}", ps);
  if (auto bad = read_meta(fd, ps, 1, second)) return bad;
  // LMDB writes its meta pages in turn, so the higher transaction id describes the latest commit.
  // A tie keeps page 0.
  const Meta& newer = second.txn_id > first.txn_id ? second : first;
  for (uint64_t root : newer.roots)
    if (root != kNoPage && root > newer.last_page)
      return fmt::format("a table's root page {} lies past the last page {}", root, newer.last_page);
  // Pages count from 0, hence the plus one: last page 99 at 4096 bytes needs 409600. A longer file
  // is accepted.
  const uint64_t needed = (newer.last_page + 1) * uint64_t{ps};
  if (static_cast<uint64_t>(st.st_size) < needed)
    return fmt::format("the file holds {} bytes; its pages need {}", st.st_size, needed);
  return std::nullopt;
}

std::optional<std::string> walk_store_file(const std::filesystem::path& path) {
  MDB_env* env = nullptr;
  if (int rc = mdb_env_create(&env)) return lmdb_text("create", rc);
  struct Closer {
    MDB_env* e;
    ~Closer() { mdb_env_close(e); }
  } closer{env};
  // Each named table opened below takes one of these slots.
  mdb_env_set_maxdbs(env, 256);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // The map has to span the file for its pages to be reachable. If the size cannot be read, LMDB's
  // default stays and the open below gives the verdict.
  if (!ec) mdb_env_set_mapsize(env, std::max<size_t>(size, size_t{1} << 20));
  // Read-only and without locking, so the walk leaves no "-lock" file and does not change the
  // store.
  if (int rc = mdb_env_open(env, path.c_str(), MDB_RDONLY | MDB_NOLOCK | MDB_NOSUBDIR | MDB_NOTLS, 0600))
    return lmdb_text("open", rc);
  MDB_txn* txn = nullptr;
  if (int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn)) return lmdb_text("read transaction", rc);
  // Declared after `closer` and so destroyed before it: the transaction must end before the
  // environment closes.
  struct Aborter {
    MDB_txn* t;
    ~Aborter() { mdb_txn_abort(t); }
  } aborter{txn};
  volatile unsigned acc = 0;
  constexpr MDB_dbi kFreeTable = 0, kMainTable = 1;
  if (auto bad = walk_table(txn, kFreeTable, "of free pages", acc)) return bad;
  if (auto bad = walk_table(txn, kMainTable, "of tables", acc)) return bad;
  // Every named table is a key of the main table.
  std::vector<std::string> names;
  MDB_cursor* cur = nullptr;
  if (int rc = mdb_cursor_open(txn, kMainTable, &cur)) return lmdb_text("table of tables", rc);
  MDB_val k{}, v{};
  for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
    names.emplace_back(static_cast<const char*>(k.mv_data), k.mv_size);
  mdb_cursor_close(cur);
  for (const auto& name : names) {
    // `c_str()` would end at the inner zero byte and could open a different table.
    if (name.find('\0') != std::string::npos) continue;  // not a table name
    MDB_dbi dbi = 0;
    const int rc = mdb_dbi_open(txn, name.c_str(), 0, &dbi);
    if (rc == MDB_INCOMPATIBLE || rc == MDB_NOTFOUND) continue;  // a plain key
    if (rc) return lmdb_text(fmt::format("table {}", name), rc);
    if (auto bad = walk_table(txn, dbi, name, acc)) return bad;
  }
  return std::nullopt;
}

StoreChecker child_store_checker(std::chrono::milliseconds time_limit) {
  return [time_limit](const std::filesystem::path& path) -> std::optional<std::string> {
    // The acquire load pairs with the release store in `store_check_entry`.
    if (!g_self_exec.load(std::memory_order_acquire)) {
      log::debug(kTarget, "this executable has no store-check mode; the table walk is skipped",
                 {{"path", path.string()}});
      return std::nullopt;
    }
    ChildCommand command{current_executable(), {kStoreCheckArgument, path.string()}, time_limit};
    auto ran = run_child(command);
    // Failing to start a child says nothing about the file, so the store is accepted; only a child
    // that did run can condemn it.
    if (!ran) {
      log::warn(kTarget, "could not start the store check; opening the store unchecked",
                {{"path", path.string()}, {"err", ran.error().message}});
      return std::nullopt;
    }
    if (ran->exited_with(0)) return std::nullopt;
    std::string reason = ran->output;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    // The output counts as the reason only with status 3. A crash, an overrun, status 2 or empty
    // output is described by how the child ended.
    if (reason.empty() || !ran->exited_with(3)) reason = fmt::format("the table walk {}", ran->describe(time_limit));
    return reason;
  };
}

std::optional<int> store_check_entry(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], kStoreCheckArgument) != 0) {
    g_self_exec.store(true, std::memory_order_release);
    return std::nullopt;
  }
  if (argc != 3) return 2;
  // A crash here is the expected answer for a damaged file: leave no core behind.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (auto bad = walk_store_file(argv[2])) {
    std::fputs(bad->c_str(), stdout);
    // Needed because `store_check_hook` leaves through `_Exit`, which need not flush stdio; the
    // reason could be lost.
    std::fflush(stdout);
    return 3;
  }
  return 0;
}

}  // namespace dravo::lmdb

namespace dravo::lmdb::testing {

// Rebuilds the arguments from /proc, for use where `main` does not pass them on. They are
// separated by zero bytes, and an empty argument keeps its place.
bool store_check_hook() {
  std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
  std::string all;
  if (f) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
    std::fclose(f);
  }
  std::vector<std::string> args;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::vector<char*> argv;
  // Pointers are taken only once `args` is complete, since a growing vector moves its strings. The
  // closing null matches what `main` receives.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // `_Exit` ends the child at once, running no static destructors or exit handlers.
  if (auto code = store_check_entry(static_cast<int>(args.size()), argv.data())) std::_Exit(*code);
  return true;
}

}  // namespace dravo::lmdb::testing
