/*
 * Keeps two atomic counts of running activities and mirrors their combined state into a marker
 * file. Guards change a count and then notify a wake signal; the marker thread wakes, reads both
 * counts and hands the result to a MarkerWriter, which skips repeats. The signal is shared through
 * one atomic pointer that stays null until start_marker publishes it. start_marker must read the
 * old file before its thread runs, because the first write replaces it.
 */
#include "core/crash_report/activity.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <sstream>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/crash_report/wake_signal.h"

namespace dravo::crash_report::activity {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "dravo_core::crash_report";

// Rows must stay in the order of the Capability enumerators, because capability_word uses the
// enumerator's value as the index. Swapping two rows would write the wrong word without any error.
constexpr std::array<json::Word<Capability>, 5> kWords{{
    {"dictation", Capability::Dictation},
    {"meeting", Capability::Meeting},
    {"both", Capability::Both},
    {"idle", Capability::Idle},
    {"unknown", Capability::Unknown},
}};

std::atomic<uint64_t> g_dictations{0};
std::atomic<uint64_t> g_meetings{0};
// Set once by start_marker and never cleared: the marker thread lives as long as the process.
std::atomic<WakeSignal*> g_marker_wake{nullptr};

std::atomic<uint64_t>& counter(Activity a) { return a == Activity::Dictation ? g_dictations : g_meetings; }

void wake_marker() {
  // Null until start_marker has run, so earlier guards only count. The acquire load pairs with the
  // exchange that publishes the pointer, so the signal is seen fully constructed.
  if (WakeSignal* wake = g_marker_wake.load(std::memory_order_acquire)) wake->notify();
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

}  // namespace

std::string_view capability_word(Capability c) { return kWords[static_cast<size_t>(c)].word; }

std::optional<Capability> capability_from_word(std::string_view word) {
  for (const auto& w : kWords)
    if (w.word == word) return w.value;
  return std::nullopt;
}

void encode_json(json::Writer& w, Capability c) { w.value(capability_word(c)); }

json::Result<Capability> decode_json(const json::Value& v, json::Tag<Capability>) {
  return json::decode_unit_enum(v, kWords);
}

Capability capability_of(uint64_t dictations, uint64_t meetings) {
  if (dictations > 0 && meetings > 0) return Capability::Both;
  if (dictations > 0) return Capability::Dictation;
  if (meetings > 0) return Capability::Meeting;
  return Capability::Idle;
}

// The two loads are not one snapshot, so a change between them can give a mixed picture. Since
// guards notify after changing a count, the marker thread then reads again.
Capability current_capability() { return capability_of(dictations_in_progress(), meetings_in_progress()); }
uint64_t dictations_in_progress() { return g_dictations.load(std::memory_order_acquire); }
uint64_t meetings_in_progress() { return g_meetings.load(std::memory_order_acquire); }

ActivityGuard::ActivityGuard(Activity activity) : activity_(activity) {
  // The count changes before the wake-up; the other way round, the marker thread could read the
  // old count and have no later wake-up to correct it.
  counter(activity_).fetch_add(1, std::memory_order_acq_rel);
  wake_marker();
}

ActivityGuard::ActivityGuard(ActivityGuard&& other) noexcept : activity_(other.activity_), held_(other.held_) {
  // The count now belongs to the new guard. Without this, both destructors would subtract, and an
  // unsigned count of 1 would go to 0 and then wrap around.
  other.held_ = false;
}

ActivityGuard::~ActivityGuard() {
  if (!held_) return;
  counter(activity_).fetch_sub(1, std::memory_order_acq_rel);
  wake_marker();
}

std::string marker_json(const RunMarker& m) {
  json::Writer w;
  w.begin_object().field("pid", m.pid).field("build", m.build).field("capability", m.capability).end_object();
  return w.text();
}

std::optional<RunMarker> parse_marker(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  json::ObjectReader r(*v, "RunMarker");
  RunMarker m;
  r.required("pid", m.pid);
  r.required("build", m.build);
  r.required("capability", m.capability);
  if (!r.finish()) return std::nullopt;
  return m;
}

MarkerWriter::MarkerWriter(fs::path crashes_dir, std::string build, uint32_t pid)
    : dir_(std::move(crashes_dir)), build_(std::move(build)), pid_(pid) {}

bool MarkerWriter::update(Capability now) {
  // last_ is empty at first, so the first call goes on to write whatever the capability is.
  if (last_ == now) return false;
  // Done before each write, so a folder deleted while the process runs is created again.
  Status<FileError> done = create_private_dir(dir_);
  if (done) done = write_file_atomic(dir_ / kMarkerFile, marker_json(RunMarker{pid_, build_, now}));
  if (!done) {
    if (!warned_) log::warn(kTarget, "could not write the activity marker", {{"err", done.error().to_string()}});
    warned_ = true;
    return false;
  }
  last_ = now;
  return true;
}

void run_marker_loop(WakeSignal& wake, MarkerWriter& writer, Capability (*read)()) {
  while (wake.wait()) writer.update(read());
}

std::optional<RunMarker> start_marker(const fs::path& crashes_dir, const std::string& build) {
  std::optional<RunMarker> previous;
  if (auto text = read_text(crashes_dir / kMarkerFile)) previous = parse_marker(*text);

  auto wake = std::make_unique<WakeSignal>();
  WakeSignal* expected = nullptr;
  // Only the first caller swaps null for its signal. A later caller fails here, its own signal is
  // freed by the unique_ptr, and it returns just what it read.
  if (!g_marker_wake.compare_exchange_strong(expected, wake.get(), std::memory_order_acq_rel)) return previous;
  WakeSignal* signal = wake.release();  // lives as long as the process

  auto writer = std::make_shared<MarkerWriter>(crashes_dir, build, static_cast<uint32_t>(::getpid()));
  auto started = spawn_thread("dravo-activity-marker",
                              [signal, writer] { run_marker_loop(*signal, *writer, &current_capability); });
  if (!started) {
    log::warn(kTarget, "could not start the activity marker; native crashes will read as unknown",
              {{"err", started.error().message}});
    // The signal is not freed here: it is already published, and a guard on another thread may be
    // about to notify it.
    return previous;
  }
  // No count need have changed yet, so this wake-up is what makes the thread write the first
  // marker, replacing the previous run's.
  signal->notify();
  return previous;
}

}  // namespace dravo::crash_report::activity
