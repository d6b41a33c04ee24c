/*
 * Copies a capture report's measurements into a dictation trace and samples a process's resident
 * memory. Timings are rounded to whole milliseconds first, and the check of the parent bound works
 * on those rounded figures. Memory goes from pages to MiB, then through a fold that remembers one
 * earlier sample, where 0 stands for none.
 */
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "core/base/log.h"
#include "core/pipeline_runner/reports/machine_facts.h"

namespace dravo::pipeline_runner {
namespace {

constexpr std::string_view kTarget = "dravo_core::pipeline_runner";

// Nearest whole ms, halves away from zero; negative or unmeasurable values give 0.
uint64_t round_ms(double ms) {
  // NaN and both infinities give 0 too. Otherwise 0.4 gives 0 and 2.5 gives 3.
  if (!std::isfinite(ms) || ms <= 0) return 0;
  const double r = std::round(ms);
  // As a double this constant is 2^64, the first value that does not fit. Casting it or more would
  // be undefined, so it is capped.
  if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

}  // namespace

// Without a report the trace comes back unchanged.
DictationTrace stamp_capture_report(DictationTrace trace, const CaptureReport* report) {
  if (!report) return trace;
  if (const auto& dn = report->denoise) {
    // The extra pair holds compute time, then total time. A base of 10.3 with {2.4, 4.9} gives
    // 12.7 and 15.2, stored as 13 and 15; without extras both fields get the base.
    const double compute = dn->extra_ms ? dn->extra_ms->first : 0.0f;
    const double total = dn->extra_ms ? dn->extra_ms->second : 0.0f;
    trace.timings_ms.denoise_compute = round_ms(dn->base_ms + compute);
    trace.timings_ms.denoise = round_ms(dn->base_ms + total);
    if (const auto& floors = dn->noise_floor_dbfs) {
      // A floor that was not measurable (silence gives -inf dBFS) is recorded as not
      // measured, so the trace stays writable.
      trace.audio.noise_floor_dbfs = finite_level(floors->first);
      // First floor minus second: -50 and -62 dBFS give a drop of 12 dB. Two floors of -inf would
      // give NaN.
      trace.audio.noise_floor_drop_db = finite_level(floors->first - floors->second);
    }
  }
  CaptureBreakdownMs b;
  b.ring_wait = round_ms(report->ring_wait_ms);
  b.downmix = round_ms(report->downmix_ms);
  b.high_pass = round_ms(report->high_pass_ms);
  b.resample = round_ms(report->resample_ms);
  b.denoise = round_ms(report->denoise_ms);
  b.fan_out = round_ms(report->fan_out_ms);
  trace.timings_ms.capture_breakdown = b;
  if (trace.timings_ms.capture) {
    // The ring wait is left out, being time spent waiting and not CPU time.
    const uint64_t cpu = b.downmix + b.high_pass + b.resample + b.denoise + b.fan_out;
    // Equal sums pass. Exceeding the bound only logs; the figures stay in the trace as measured.
    if (cpu > *trace.timings_ms.capture) {
      log::warn(kTarget,
                "capture sub-timings sum to more CPU than their parent `capture` "
                "(docs/rules/telemetry.md rule 4's parent bound); the capture chain did not "
                "keep up with realtime on this dictation, or a phase is being measured twice",
                {{"parent_bound_exceeded", true},
                 {"capture_cpu_ms", cpu},
                 {"capture_ms", *trace.timings_ms.capture},
                 {"ring_wait_ms", b.ring_wait},
                 {"downmix_ms", b.downmix},
                 {"high_pass_ms", b.high_pass},
                 {"resample_ms", b.resample},
                 {"denoise_ms", b.denoise},
                 {"fan_out_ms", b.fan_out}});
    }
  }
  // Part milliseconds are cut off here, not rounded: 12.9 ms become 12.
  if (report->open_duration) {
    trace.timings_ms.capture_open =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*report->open_duration).count());
  }
  trace.audio.ring_overruns = report->ring_overruns;
  trace.audio.denoise_flush_lost = report->flush_lost;
  return trace;
}

std::optional<uint64_t> sample_pid_rss_mib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  uint64_t size = 0, resident = 0;
  // The first two fields of statm are total and resident size in pages. If the process is gone the
  // read fails and there is no sample.
  if (!(in >> size >> resident)) return std::nullopt;
  // 51200 pages of 4096 bytes are 200 MiB. Less than 1 MiB shifts to 0 and counts as no sample.
  const uint64_t mib = (resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) >> 20;
  if (mib == 0) return std::nullopt;
  return mib;
}

// Gives the larger of this sample and the one before: 300, 280, 250 yield 300, 300, 280. When a
// sample is missing, the previous one is reported once and then cleared.
std::optional<uint32_t> fold_rss_sample(std::atomic<uint64_t>& last, std::optional<uint64_t> sample) {
  uint64_t value;
  if (sample) {
    const uint64_t previous = last.exchange(*sample);
    value = std::max(previous, *sample);
  } else {
    value = last.exchange(0);
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::optional<uint32_t> process_rss_peak_mb() {
  // One value for the whole process, so the result spans the samples of two successive calls,
  // whoever makes them.
  static std::atomic<uint64_t> last{0};
  return fold_rss_sample(last, sample_pid_rss_mib(static_cast<int>(getpid())));
}

}  // namespace dravo::pipeline_runner
