/*
 * Remembers on disk which server processes were started, so that a later session can kill those
 * left running. A JSON registry holds one record per known process, and a claim file covers the
 * short time while a process is being spawned. Adding and removing records rewrites the whole
 * registry under one process-wide mutex. The sweep goes through the records and then the claims,
 * kills a process only if it still runs the recorded executable, and clears what it has looked at.
 * Disk errors are logged or ignored rather than returned, so they do not stop a start.
 */
#include "core/llm/local_runtime/guard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/ulid.h"
#include "core/base/unicode.h"
#include "core/llm/local_runtime/text.h"

namespace dravo::llm {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "dravo_core::llm::local_runtime::guard";

// The one field list of a registry record; the writer and the reader both walk it.
template <typename Record, typename F>
void record_fields(Record& r, F&& field) {
  field("pid", r.pid, json::ObjectReader::Presence::Required);
  // A record without a port still decodes; in this code the port serves only the log line of a
  // kill.
  field("port", r.port, json::ObjectReader::Presence::Optional);
  field("exe", r.exe, json::ObjectReader::Presence::Required);
  field("spawned_at_ms", r.spawned_at_ms, json::ObjectReader::Presence::Required);
}

json::Result<SidecarRecord> decode_record(const json::Value& v) {
  json::ObjectReader reader(v, "SidecarRecord", 4);
  SidecarRecord rec;
  record_fields(rec, [&](std::string_view key, auto& out, json::ObjectReader::Presence presence) {
    using T = std::decay_t<decltype(out)>;
    reader.field(key, presence, out, &json::Codec<T>::decode);
  });
  return reader.finish(std::move(rec));
}

json::Result<std::vector<SidecarRecord>> decode_registry(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return Err(v.error());
  json::ObjectReader reader(*v, "SidecarRegistry", 1);
  std::vector<SidecarRecord> records;
  reader.field("entries", json::ObjectReader::Presence::Defaulted, records,
               [](const json::Value& list) -> json::Result<std::vector<SidecarRecord>> {
                 auto items = json::expect_array(list, "a sequence");
                 if (!items) return Err(items.error());
                 std::vector<SidecarRecord> out;
                 for (const auto& item : **items) {
                   auto rec = decode_record(item);
                   // One record that does not decode fails the whole list, so the sweep never acts
                   // on part of a damaged registry.
                   if (!rec) return Err(rec.error());
                   out.push_back(std::move(*rec));
                 }
                 return out;
               });
  return reader.finish(std::move(records));
}

// Gives nothing for a file that cannot be opened or read or is not UTF-8. An empty file gives
// empty text, since only a bad input stream counts as a failure.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = ss.str();
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// A path that cannot be resolved is compared as it stands. Linux reports a deleted executable as
// "/x/server (deleted)", which then differs from "/x/server", so that process is left alone.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Kills `pid` when it still runs `exe` (both sides resolved); counts the outcome.
void reap_if_ours(uint32_t pid, const std::string& exe, std::optional<uint16_t> port, SweepReport& report) {
  // pid 0 or one beyond pid_t would address a process group, never one process.
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) {
    ++report.stale;
    return;
  }
  char buf[4096];
  const std::string link = fmt::format("/proc/{}/exe", pid);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink neither ends the text with a null nor reports truncation, so a result that fills the
  // buffer may be cut off and is not compared. A negative result also covers a process that has
  // already gone.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
    ++report.stale;
    return;
  }
  const std::string running(buf, static_cast<size_t>(n));
  if (!unicode::is_valid_utf8(running)) {
    ++report.stale;
    return;
  }
  // Pids are reused: after a restart the recorded number may belong to another program, which must
  // not be killed.
  if (canonical_or_same(running) != canonical_or_same(exe)) {
    ++report.stale;
    return;
  }
  // The process can exit between the comparison and the signal; that counts as stale, like one
  // that was gone before.
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    ++report.stale;
    return;
  }
  ++report.killed;
  log::info(kTarget, "reaped a local-LLM sidecar orphaned by a previous session",
            {{"pid", pid}, {"port", port ? log::FieldValue(*port) : log::FieldValue::raw("None")}, {"exe", exe}});
}

}  // namespace

OrphanGuard linux_orphan_guard() { return {"Drop-kill + PDEATHSIG + startup sweep", 0, 1}; }

std::mutex& registry_mutex() {
  // Allocated once and never deleted, so threads still running while the program exits can go on
  // locking it.
  static std::mutex* mu = new std::mutex;
  return *mu;
}

fs::path registry_path(const fs::path& state_dir) { return state_dir / "sidecars.json"; }
fs::path claims_dir(const fs::path& state_dir) { return state_dir / "sidecar-claims"; }

// A missing file silently means no records, while one that does not decode is logged first.
// Callers see an empty list in both cases.
std::vector<SidecarRecord> read_registry(const fs::path& state_dir) {
  const fs::path path = registry_path(state_dir);
  const auto text = read_text(path);
  if (!text) return {};
  auto records = decode_registry(*text);
  if (!records) {
    log::warn(kTarget, "local-LLM sidecar registry is unreadable; continuing with no records",
              {{"path", path.string()}, {"error", records.error().to_string()}});
    return {};
  }
  return std::move(*records);
}

std::string registry_text(const std::vector<SidecarRecord>& records) {
  json::Writer w(json::WriteOptions{json::Style::Pretty, json::NonFinite::Null});
  w.begin_object().key("entries").begin_array();
  for (const auto& rec : records) {
    w.begin_object();
    record_fields(rec, [&](std::string_view key, const auto& v, json::ObjectReader::Presence) { w.field(key, v); });
    w.end_object();
  }
  w.end_array().end_object();
  return w.text();
}

void write_registry(const fs::path& state_dir, const std::vector<SidecarRecord>& records) {
  (void)create_private_dir(state_dir);
  for (const auto& rec : records)
    if (!unicode::is_valid_utf8(rec.exe)) {
      log::warn(kTarget, "could not serialize the sidecar registry",
                {{"error", "an executable path is not valid UTF-8"}});
      // A single path that is not UTF-8 stops the whole write, and the registry on disk stays as
      // it was.
      return;
    }
  const fs::path path = registry_path(state_dir);
  if (auto r = write_file_atomic(path, registry_text(records)); !r)
    log::warn(kTarget, "could not persist the local-LLM sidecar registry",
              {{"path", path.string()}, {"error", r.error().to_string()}});
}

void upsert_record(const fs::path& state_dir, const SidecarRecord& record) {
  // Held across the read and the write; otherwise two updates could start from the same list and
  // the later write would drop the earlier one's change.
  std::lock_guard lock(registry_mutex());
  auto records = read_registry(state_dir);
  // A pid names one live process, so an older record with the same number is out of date and is
  // replaced.
  std::erase_if(records, [&](const SidecarRecord& r) { return r.pid == record.pid; });
  records.push_back(record);
  write_registry(state_dir, records);
}

void remove_record(const fs::path& state_dir, uint32_t pid) {
  std::lock_guard lock(registry_mutex());
  auto records = read_registry(state_dir);
  // The file is rewritten only if a record was really removed.
  if (std::erase_if(records, [&](const SidecarRecord& r) { return r.pid == pid; }) > 0)
    write_registry(state_dir, records);
}

SpawnClaim::~SpawnClaim() {
  // An empty path means this object has no claim file to remove.
  if (path_.empty()) return;
  fd_.reset();
  std::error_code ec;
  fs::remove(path_, ec);
}

// Writes the executable as the first line and returns the claim with its descriptor still open.
// The sweep looks for the pid on the second line, which is not written here.
std::optional<SpawnClaim> open_claim(const fs::path& state_dir, const fs::path& exe) {
  const fs::path dir = claims_dir(state_dir);
  // A fresh name for each spawn keeps spawns that run at the same time from sharing a claim.
  const fs::path path = dir / (new_ulid_string() + ".claim");
  const auto warn = [&](const std::string& error) {
    log::warn(kTarget,
              "could not open a local-LLM sidecar spawn claim; a crash during this spawn would leave an "
              "unsweepable process",
              {{"path", path.string()}, {"error", error}});
    return std::nullopt;
  };
  if (auto r = create_private_dir(dir); !r) return warn(r.error().to_string());
  // O_CLOEXEC closes the descriptor in the spawned program at exec, so the server does not inherit
  // it.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return warn(os_error_message(errno));
  const std::string line = exe.string() + "\n";
  size_t off = 0;
  // write() may take only part of the line or be interrupted by a signal, so the loop goes on from
  // the offset reached.
  while (off < line.size()) {
    const ssize_t n = ::write(fd.get(), line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because closing and removing the file can change errno. A write of zero bytes
      // sets no errno, so EIO stands in for it.
      const int e = n < 0 ? errno : EIO;
      fd.reset();
      std::error_code ec;
      fs::remove(path, ec);
      return warn(os_error_message(e));
    }
    off += static_cast<size_t>(n);
  }
  return SpawnClaim(path, std::move(fd));
}

SweepReport sweep_orphans(const fs::path& state_dir) {
  SweepReport report;
  const auto records = read_registry(state_dir);
  report.examined = records.size();
  for (const auto& rec : records) reap_if_ours(rec.pid, rec.exe, rec.port, report);
  // Records are cleared whatever came of them, so each one is tried in one sweep only.
  if (!records.empty()) write_registry(state_dir, {});

  std::error_code ec;
  fs::directory_iterator it(claims_dir(state_dir), ec);
  // Without a claims directory there is nothing more to do, and the registry's counts are
  // returned.
  if (ec) return report;
  // Paths are collected before anything is deleted, because removing entries during a directory
  // walk can affect what the walk still returns.
  std::vector<fs::path> claims;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".claim") claims.push_back(it->path());
  }
  for (const auto& path : claims) {
    ++report.examined;
    const auto text = read_text(path);
    if (!text) {
      ++report.stale;
    } else {
      std::vector<std::string_view> lines;
      std::string_view rest = *text;
      // "/x/server\n812\n" gives the two lines "/x/server" and "812", with no empty third one. A
      // carriage return is dropped only in front of a newline.
      while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
        lines.push_back(line);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      }
      if (lines.empty() || lines[0].empty()) {
        ++report.stale;
      } else {
        const std::string exe(lines[0]);
        // A missing second line and one that is not a number are treated alike. Such a claim is
        // neither killed nor counted as stale, so examined can be more than killed plus stale.
        const auto pid = lines.size() > 1 ? text::parse_unsigned<uint32_t>(text::trim(lines[1])) : std::nullopt;
        if (!pid) {
          log::warn(kTarget,
                    "a local-LLM sidecar spawn claim carries no PID: a previous session died between fork and "
                    "exec, and any process it left cannot be identified safely enough to kill",
                    {{"exe", exe}});
        } else {
          reap_if_ours(*pid, exe, std::nullopt, report);
        }
      }
    }
    // Each claim is removed after its one look, also when it was unreadable or had no pid.
    fs::remove(path, ec);
  }
  return report;
}

}  // namespace dravo::llm
