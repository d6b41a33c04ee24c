/*
 * Finds crash reports left on disk and hands each new crash to a sink. A sweep gathers and parses
 * both kinds of report, merges an abort with the panic that led to it, and picks what to send by
 * comparing ids with the saved list; then the list is trimmed, the picks go to the sink and the
 * list is saved. That file is what carries the ids from one Reporter to the next. run_reporter
 * takes the start marker and makes two sweeps with one Reporter; spawn_reporter runs it on its own
 * thread.
 */
#include "core/crash_report/reporter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_set>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/base/unicode.h"
#include "core/crash_report/crash_file.h"
#include "core/pipeline_runner/reports/machine_facts.h"

namespace dravo::crash_report::reporter {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "dravo_core::crash_report";
// These prefixes are stored in the saved list, so changing one makes listed reports look new.
// file_of relies on them to find the file again.
constexpr std::string_view kPanicPrefix = "panic:";
constexpr std::string_view kNativePrefix = "ips:";

bool is_abort(const RecordedCrash& c) {
  if (!c.exception) return false;
  const std::string& e = *c.exception;
  constexpr std::string_view kAbort = "/SIGABRT";
  return e == "0xC0000409" ||
         (e.size() >= kAbort.size() && e.compare(e.size() - kAbort.size(), kAbort.size(), kAbort) == 0);
}

// The native crash ends the process the panic ran in: same pid, and dated within the
// window after the panic (a pid reused by a later run is not the same process).
bool same_process(const Found& native, const Found& panic) {
  // Two missing pids would compare equal; sweep rules that out by requiring the native one.
  if (panic.crash.pid != native.crash.pid || !panic.time_ms || !native.time_ms) return false;
  // Order is tested first, as the unsigned difference would wrap for a native crash dated earlier.
  // A gap of 40 ms passes, one of 60000 ms does not.
  return *native.time_ms >= *panic.time_ms && *native.time_ms - *panic.time_ms <= kFoldWindowMs;
}

// The native crash keeps its kind, exception and frames and takes the panic's text and ids, so
// both reports are listed as one crash.
void fold_into(Found& native, Found panic) {
  for (auto& id : panic.ids) native.ids.push_back(std::move(id));
  native.crash.location = std::move(panic.crash.location);
  native.crash.message = std::move(panic.crash.message);
  native.crash.build = std::move(panic.crash.build);
  if (panic.crash.capability != Capability::Unknown) native.crash.capability = panic.crash.capability;
}

std::string reported_json(const std::vector<std::string>& ids) { return json::to_string(ids); }

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

bool is_panic_report_name(std::string_view n) { return n.starts_with("crash-") && n.ends_with(".json"); }
bool is_native_report_name(std::string_view n) { return n.starts_with("dravo-app") && n.ends_with(".ips"); }

Result<std::vector<NamedText>, std::error_code> read_files(const fs::path& dir, NameFilter filter) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Err(ec);
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (unicode::is_valid_utf8(name) && filter(name)) names.push_back(std::move(name));
  }
  if (ec) return Err(ec);
  std::sort(names.begin(), names.end());
  std::vector<NamedText> out;
  for (auto& name : names) {
    const fs::path p = dir / name;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxFileBytes) continue;
    auto text = read_text(p);
    if (!text || !unicode::is_valid_utf8(*text)) continue;
    out.push_back(NamedText{std::move(name), std::move(*text)});
  }
  return out;
}

std::optional<std::vector<std::string>> parse_reported(std::string_view text) {
  // None and an empty list differ for sweep: none means a first run, "[]" does not.
  auto ids = json::from_str<std::vector<std::string>>(text);
  if (!ids) return std::nullopt;
  return std::move(*ids);
}

void Reporter::warn_once(std::string_view message, std::string_view err) {
  if (warned_) return;
  warned_ = true;
  log::warn(kTarget, message, {{"err", err}});
}

std::vector<Found> Reporter::gather() {
  std::vector<Found> found;
  if (auto files = read_files(config_.crashes_dir, is_panic_report_name)) {
    for (auto& f : *files) {
      auto crash = from_panic_report(f.text, config_.machine);
      // A report that does not parse gets no id, so it is tried again at the next pass.
      if (!crash) continue;
      std::optional<uint64_t> at;
      if (auto report = parse_crash_report(f.text)) at = report->unix_ms;
      found.push_back(Found{{std::string(kPanicPrefix) + f.name}, std::move(*crash), at});
    }
  }
  if (config_.native_dir) {
    auto files = read_files(*config_.native_dir, is_native_report_name);
    if (!files && files.error() != std::errc::no_such_file_or_directory)
      warn_once("could not read DiagnosticReports; native crashes are not reported", files.error().message());
    if (files) {
      for (auto& f : *files) {
        auto crash = from_ips(f.text, config_.previous, config_.machine);
        if (!crash) continue;
        found.push_back(Found{{std::string(kNativePrefix) + f.name}, std::move(*crash), ips_time_ms(f.text)});
      }
    }
  }
  return found;
}

std::optional<fs::path> Reporter::file_of(const std::string& id) const {
  if (id.starts_with(kPanicPrefix)) return config_.crashes_dir / id.substr(kPanicPrefix.size());
  if (id.starts_with(kNativePrefix) && config_.native_dir) return *config_.native_dir / id.substr(kNativePrefix.size());
  return std::nullopt;
}

// Ids whose report is gone are dropped first; past the bound, the oldest reports are
// deleted with their ids, so an evicted id can never be found (and sent) again.
void Reporter::keep_list_bounded(std::vector<std::string>& list) {
  // Only ENOENT counts as gone. After another error the id stays, so a report that cannot be
  // examined for the moment is not taken for a new one later.
  std::erase_if(list, [&](const std::string& id) {
    auto file = file_of(id);
    if (!file) return false;
    struct stat st {};
    return ::lstat(file->c_str(), &st) != 0 && errno == ENOENT;
  });
  if (list.size() <= kMaxIds) return;
  // New ids are appended, so the oldest stand at the front: 600 ids give an excess of 88. An id
  // whose file cannot be deleted is kept and the next one is tried in its place.
  size_t excess = list.size() - kMaxIds;
  std::vector<std::string> kept;
  kept.reserve(kMaxIds);
  for (auto& id : list) {
    if (excess > 0) {
      auto file = file_of(id);
      if (!file || ::unlink(file->c_str()) == 0 || errno == ENOENT) {
        --excess;
        continue;
      }
    }
    kept.push_back(std::move(id));
  }
  list = std::move(kept);
}

void Reporter::sweep(pipeline_runner::TraceSink& sink) {
  std::vector<Found> found = gather();

  std::optional<std::vector<std::string>> existing;
  if (auto text = read_text(config_.crashes_dir / kReportedFile)) existing = parse_reported(*text);
  const bool first_run = !existing;
  std::vector<std::string> list = existing.value_or(std::vector<std::string>{});
  std::unordered_set<std::string> listed(list.begin(), list.end());

  std::vector<Found> panics, natives;
  for (auto& f : found) (f.crash.kind == CrashKind::Panic ? panics : natives).push_back(std::move(f));

  for (Found& native : natives) {
    if (!is_abort(native.crash) || !native.crash.pid) continue;
    // The first match in name order is taken and then erased, so a panic is folded at most once.
    auto it = std::find_if(panics.begin(), panics.end(), [&](const Found& p) { return same_process(native, p); });
    if (it == panics.end()) continue;
    fold_into(native, std::move(*it));
    panics.erase(it);
  }

  std::vector<Found> ordered = std::move(panics);
  for (auto& n : natives) ordered.push_back(std::move(n));

  auto record = [&](const Found& f) {
    for (const auto& id : f.ids)
      if (listed.insert(id).second) list.push_back(id);
  };
  // Pointers into `ordered`, which must not change until the sink loop has run.
  std::vector<const Found*> queued;
  for (const Found& f : ordered) {
    // One listed id settles the whole crash: an abort whose panic was sent in an earlier pass is
    // only added to the list.
    if (std::any_of(f.ids.begin(), f.ids.end(), [&](const std::string& id) { return listed.count(id) > 0; })) {
      record(f);
      continue;
    }
    const std::optional<uint32_t>& pid = f.crash.pid;
    // On a first run old reports are listed without being sent, except those of the previous or
    // the current process.
    const bool send = !first_run || (pid && config_.previous && *pid == config_.previous->pid) ||
                      (pid && *pid == config_.current_pid);
    if (!send) {
      record(f);
      continue;
    }
    // Goes on rather than stopping, so that later crashes already listed still get their remaining
    // ids recorded.
    if (queued.size() == kMaxSentPerPass) continue;  // left for the next pass, unrecorded
    record(f);
    queued.push_back(&f);
  }

  keep_list_bounded(list);

  // Sending comes before saving: if the process dies between the two, the file does not name these
  // crashes yet and a later run can send them again.
  for (const Found* f : queued) sink.record_crash(f->crash);

  Status<FileError> saved = create_private_dir(config_.crashes_dir);
  if (saved) saved = write_file_atomic(config_.crashes_dir / kReportedFile, reported_json(list));
  if (!saved) warn_once("could not record the crashes reported; they may be sent again", saved.error().to_string());

  if (!queued.empty()) log::info(kTarget, "crash reports recorded", {{"count", queued.size()}});
}

void run_reporter(const fs::path& crashes_dir, std::optional<fs::path> native_dir, pipeline_runner::TraceSink& sink,
                  const ReporterSeams& seams) {
  std::optional<RunMarker> previous = seams.start_marker();
  seams.sleep(kFirstPass);
  // One Reporter serves both passes, so a warning given in the first is not repeated in the
  // second. The machine is looked up only after the first wait.
  Reporter reporter(
      ReporterConfig{crashes_dir, std::move(native_dir), seams.machine(), std::move(previous), uint32_t(::getpid())});
  reporter.sweep(sink);
  seams.sleep(kSecondPass);
  reporter.sweep(sink);
}

void spawn_reporter(fs::path crashes_dir, std::optional<fs::path> native_dir, std::string build,
                    std::shared_ptr<pipeline_runner::TraceSink> sink) {
  // The thread owns copies of the paths and a share of the sink, so it does not depend on the
  // caller's lifetime. The seams capture by reference, which holds because run_reporter returns
  // before the closure ends.
  auto started = spawn_thread("dravo-crash-reports", [crashes_dir, native_dir, build, sink]() mutable {
    ReporterSeams seams{
        [&] { return activity::start_marker(crashes_dir, build); },
        [](std::chrono::seconds d) { std::this_thread::sleep_for(d); },
        [] { return pipeline_runner::detect_machine_info("linux"); },
    };
    run_reporter(crashes_dir, std::move(native_dir), *sink, seams);
  });
  if (!started) log::warn(kTarget, "could not start the crash reporter", {{"err", started.error().message}});
}

}  // namespace dravo::crash_report::reporter
