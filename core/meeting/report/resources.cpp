/*
 * Turns a run of process readings into one phase's figures. Each sample, whether it comes from a
 * tick, a mark, the ticker thread or the close, runs `MeterState::sample` under the state's lock
 * and folds the readings into running totals and peaks. Processor time arrives as cumulative
 * counters, so only the growth between two readings is counted, while memory keeps its first,
 * latest and highest values. `close` takes a last sample and freezes the record; after that no
 * call samples again.
 */
#include "core/meeting/report/resources.h"

#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "core/base/saturating.h"
#include "core/base/thread.h"

namespace dravo::meeting::resources {

std::optional<ProcessReading> read_process(uint32_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  // `statm` counts pages, so the resident figure is scaled by the page size below: 25,600 pages of
  // 4,096 bytes make 100 MiB. `size` is read only to reach the second field.
  uint64_t size = 0, resident = 0;
  {
    std::ifstream statm(dir + "/statm");
    if (!(statm >> size >> resident)) return std::nullopt;
  }
  const uint64_t bytes = resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  if (bytes / 1048576 == 0) return std::nullopt;
  std::ifstream stat_file(dir + "/stat");
  std::stringstream text;
  text << stat_file.rdbuf();
  const std::string s = text.str();
  // The process name may itself hold spaces or ')', so fields can be split on blanks only after
  // the last ')'. An unreadable stat file leaves the text empty and ends here too.
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After the name: state (field 3) ... utime (14) and stime (15).
  std::istringstream rest(s.substr(close + 1));
  std::string field;
  uint64_t utime = 0, stime = 0;
  for (int n = 3; n <= 15 && rest >> field; ++n) {
    if (n == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (n == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  const auto ticks = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
  // Multiplying first keeps the part below a second: 250 + 55 ticks at 100 per second give 3,050
  // ms.
  return ProcessReading{bytes / 1048576, ticks ? (utime + stime) * 1000 / ticks : 0};
}

std::optional<ProcessReading> SysinfoSampler::app() { return read_process(static_cast<uint32_t>(::getpid())); }
std::optional<ProcessReading> SysinfoSampler::child(uint32_t pid) { return read_process(pid); }

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kStartupSeconds = 20;

// Adds the growth of a cumulative reading to its total; nothing when it went backwards.
void add_growth(uint64_t& total, std::optional<uint64_t>& reading, uint64_t now) {
  if (reading && now > *reading) total = saturating_add(total, now - *reading);
  reading = now;
}

// An empty slot counts as lower than any value, so the first reading becomes the peak even when it
// is 0.
template <typename T>
void raise_max(std::optional<T>& slot, T v) {
  if (!slot || v > *slot) slot = v;
}

}  // namespace

// `young`, `sample` and `record` do not lock; their callers hold `mu`, which is not recursive.
struct MeterState {
  std::mutex mu;
  MonoNow now;
  ResourcePhase phase = ResourcePhase::Recording;
  Clock::time_point started;
  std::optional<Clock::time_point> last_sample;
  // Kept apart from the total, so a counter that restarts moves this baseline down without
  // lowering what was already counted.
  std::optional<uint64_t> app_cpu_reading;
  uint64_t app_cpu_total = 0;
  std::optional<uint64_t> rss_start;
  std::optional<uint64_t> rss_peak;
  std::optional<uint64_t> startup_peak;
  std::optional<uint64_t> latest_rss;
  bool child_present = false;
  uint32_t child_id = 0;
  std::optional<uint64_t> child_cpu_reading;
  uint64_t child_cpu_total = 0;
  std::optional<uint64_t> child_peak;
  // The last list that could be read; a failed read leaves it in place as the baseline for the
  // next one.
  std::optional<std::vector<std::pair<uint32_t, uint64_t>>> webviews;
  uint64_t webview_cpu_total = 0;
  std::optional<PhaseResources> closed;

  // Whole seconds since the start still under 20, or the clock reads before the start.
  bool young(Clock::time_point at) const {
    if (at < started) return true;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(at - started).count()) <
           kStartupSeconds;
  }

  void sample(ResourceSampler& sampler, const std::optional<ChildProvider>& provider) {
    const auto at = now();
    // Stamped before the reads, so a sample whose reads all fail still uses up its interval.
    last_sample = at;
    if (provider) {
      const std::optional<uint32_t> id = (*provider)();
      // A different, new or vanished child drops the baseline but keeps the total and the peak.
      // Without the reset, the new process's counter would be compared with the old one's.
      if (id.has_value() != child_present || (id && *id != child_id)) {
        child_present = id.has_value();
        child_id = id.value_or(0);
        child_cpu_reading.reset();
      }
    }
    if (auto r = sampler.app()) {
      add_growth(app_cpu_total, app_cpu_reading, r->cpu_ms);
      if (!rss_start) rss_start = r->rss_mib;
      latest_rss = r->rss_mib;
      raise_max(rss_peak, r->rss_mib);
      if (young(at)) raise_max(startup_peak, r->rss_mib);
    } else {
      // `mark` returns this value, so a failed read must not leave an older figure in it; start
      // and peak stay.
      latest_rss.reset();
    }
    if (child_present) {
      if (auto r = sampler.child(child_id)) {
        add_growth(child_cpu_total, child_cpu_reading, r->cpu_ms);
        raise_max(child_peak, r->rss_mib);
      }
    }
    if (auto list = sampler.webviews()) {
      if (webviews) {
        for (const auto& [pid, ms] : *list) {
          // A process that was not in the previous list counts in full, since its time was spent
          // after that list. With {7: 100} followed by {7: 150, 9: 40}, 50 + 40 = 90 ms are added.
          // The first list only sets the baseline.
          uint64_t added = ms;
          for (const auto& [old_pid, old_ms] : *webviews) {
            if (old_pid != pid) continue;
            added = ms > old_ms ? ms - old_ms : 0;
            break;
          }
          webview_cpu_total = saturating_add(webview_cpu_total, added);
        }
      }
      webviews = std::move(list);
    }
  }

  PhaseResources record() const {
    PhaseResources r;
    r.phase = phase;
    const auto at = now();
    r.wall_ms =
        at < started
            ? 0
            : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(at - started).count());
    // The total starts at 0, so the reading decides between "no growth" and "never read".
    if (app_cpu_reading) r.cpu_ms = app_cpu_total;
    r.rss_peak_mb = rss_peak;
    r.rss_start_mb = rss_start;
    r.rss_startup_peak_mb = startup_peak;
    // Null when the present child has given no reading since the last change, even if an earlier
    // child added to the total.
    if (child_cpu_reading) r.sidecar_cpu_ms = child_cpu_total;
    r.sidecar_rss_peak_mb = child_peak;
    if (webviews) r.webview_cpu_ms = webview_cpu_total;
    return r;
  }
};

PhaseMeter PhaseMeter::start(ResourcePhase phase, std::shared_ptr<ResourceSampler> sampler,
                             std::optional<ChildProvider> child, MonoNow now) {
  auto state = std::make_shared<MeterState>();
  state->now = now ? std::move(now) : MonoNow([] { return Clock::now(); });
  state->phase = phase;
  // Set before the first sample, because `young` compares against it, and so that the sample's own
  // duration counts as wall time.
  state->started = state->now();
  PhaseMeter meter(std::move(sampler), std::move(state), std::move(child));
  meter.tick_now();
  return meter;
}

void PhaseMeter::tick() const {
  std::lock_guard lock(state_->mu);
  if (state_->closed) return;
  if (state_->last_sample) {
    const auto at = state_->now();
    if (at < *state_->last_sample) return;
    // Both sides are whole seconds: a sample at 19 s and a tick at 20.5 s give 1 against an
    // interval of 5, so nothing is taken.
    const auto interval = state_->young(at) ? 1 : 5;
    if (std::chrono::duration_cast<std::chrono::seconds>(at - *state_->last_sample).count() < interval) return;
  }
  state_->sample(*sampler_, child_);
}

void PhaseMeter::tick_now() const {
  std::lock_guard lock(state_->mu);
  if (state_->closed) return;
  state_->sample(*sampler_, child_);
}

std::optional<uint64_t> PhaseMeter::mark() const {
  std::lock_guard lock(state_->mu);
  if (state_->closed) return std::nullopt;
  state_->sample(*sampler_, child_);
  return state_->latest_rss;
}

PhaseResources PhaseMeter::close() const {
  std::lock_guard lock(state_->mu);
  if (!state_->closed) {
    state_->sample(*sampler_, child_);
    state_->closed = state_->record();
  }
  return *state_->closed;
}

PhaseTicker PhaseMeter::spawn_ticker() const {
  auto stop = std::make_shared<TickerStop>();
  // The thread owns a copy, which keeps the shared state and the sampler alive even if the
  // caller's meter goes first.
  PhaseMeter meter = *this;
  auto thread = spawn_thread("dravo-meeting-phase-meter", [meter, stop] {
    std::unique_lock lock(stop->mu);
    while (!stop->stop) {
      bool young;
      {
        std::lock_guard state_lock(meter.state_->mu);
        young = meter.state_->young(meter.state_->now());
      }
      const auto wait = std::chrono::seconds(young ? 1 : 5);
      // A wake-up before the time-out (spurious or not) waits a full interval again.
      if (stop->wake.wait_for(lock, wait) == std::cv_status::no_timeout) continue;
      if (stop->stop) break;
      // Released during the sample so that the destructor can set the flag meanwhile; the loop
      // condition then sees it before another wait.
      lock.unlock();
      meter.tick_now();
      lock.lock();
    }
  });
  if (!thread) return PhaseTicker(std::move(stop), std::nullopt);
  return PhaseTicker(std::move(stop), std::move(*thread));
}

PhaseTicker::~PhaseTicker() {
  // A moved-from ticker has an empty `stop_` and must not join the thread it handed over.
  if (!stop_) return;
  {
    std::lock_guard lock(stop_->mu);
    // Set under the lock, so it cannot slip in between the thread's check of the flag and its
    // wait, where the notification would be lost.
    stop_->stop = true;
  }
  stop_->wake.notify_all();
  if (thread_) (void)thread_->join();
}

}  // namespace dravo::meeting::resources
