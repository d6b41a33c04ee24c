// Machine facts and capture stamping: the facts every trace names (machine, engines),
// the copy of the capture report into a trace, the process memory sample, and two
// utilities (free space of a path's volume, CPU time of the calling thread).
//
// The facts are read once per process under once-only initialisers and may be read from
// any thread; the last memory sample changes only by an atomic swap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline_runner/reports/neighbour_services.h"
#include "core/pipeline_runner/reports/trace.h"

namespace dravo::pipeline_runner {

// The once-per-process snapshot of the processor and memory facts.
struct MachineFacts {
  std::optional<std::string> chip;
  std::optional<std::string> os_version;
  std::optional<uint32_t> ram_gb;
  uint64_t processor_count = 0;
};

// Builds the snapshot from the text of /proc/cpuinfo, the total memory in bytes and the
// operating system's version.
MachineFacts machine_facts_from(std::string_view cpuinfo, uint64_t total_ram_bytes,
                                std::optional<std::string> os_version);
// The first graphics device under a /sys/class/drm folder: its product name, else its
// driver and PCI id; none when there is none or the name is blank.
std::optional<std::string> gpu_name_from_drm(const std::filesystem::path& drm_root);
// "{chip}", "{chip} · 1 thread" or "{chip} · {n} threads"; none without a chip.
std::optional<std::string> cpu_description(const MachineFacts& facts);

const MachineFacts& machine_facts();  // read once, at first use
MachineInfo detect_machine_info(std::string os);
std::optional<std::string> cached_cpu_description();

EngineInfo engine_info_from_descriptor(const EngineDescriptor& descriptor);
EngineInfo engine_info_for_load_failed(std::string model_id);

// Copies the capture report's timings, levels and counts into the trace; without a
// report the trace comes back unchanged.
DictationTrace stamp_capture_report(DictationTrace trace, const CaptureReport* report);

// The process memory figure of a trace: the larger of this sample and the previous one,
// in MiB; none when both are 0.
std::optional<uint32_t> process_rss_peak_mb();
// The folding step on its own, over a given last-sample cell and sample.
std::optional<uint32_t> fold_rss_sample(std::atomic<uint64_t>& last, std::optional<uint64_t> sample);
// Resident memory of a process in MiB, none when unreadable or 0.
std::optional<uint64_t> sample_pid_rss_mib(int pid);

// Available bytes of the volume whose mount point is the longest component-wise prefix
// of `path`; the volumes are listed afresh on every call.
std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path);
// The mount point chosen for `path` among `mount_points` (later wins on equal length).
std::optional<std::string> mount_point_for(const std::filesystem::path& path,
                                           const std::vector<std::string>& mount_points);

}  // namespace dravo::pipeline_runner
