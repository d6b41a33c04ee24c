/*
 * Checks the parsers on invented text, temporary folders and mount lists, and the capture stamping
 * and memory folding on hand-built values. Where a test touches the real machine, it only compares
 * two readings or asks that a value exists, so it doesn't depend on particular hardware.
 */
#include "core/pipeline_runner/reports/machine_facts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/pipeline_runner/reports/trace_fixtures.h"

namespace dravo::pipeline_runner {
namespace {

TEST(MachineFacts, FromProcCpuinfo) {
  // The second processor has another brand, to show that it raises the count but leaves the chip
  // alone.
  const std::string cpuinfo =
      "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t:  AMD Ryzen 7 7840U  \n\n"
      "processor\t: 1\nmodel name\t: Other Brand\n\n";
  MachineFacts f = machine_facts_from(cpuinfo, 17179869184ull, "12");
  EXPECT_EQ(f.chip, "AMD Ryzen 7 7840U");
  EXPECT_EQ(f.processor_count, 2u);
  EXPECT_EQ(f.ram_gb, 16u);
  // One byte below 16 GiB must round down.
  EXPECT_EQ(machine_facts_from(cpuinfo, 17179869183ull, {}).ram_gb, 15u);
  EXPECT_FALSE(machine_facts_from(cpuinfo, 0, {}).ram_gb);
  EXPECT_FALSE(machine_facts_from("processor : 0\nmodel name :   \n", 1, {}).chip);
}

TEST(MachineFacts, CpuDescription) {
  struct Case {
    std::optional<std::string> chip;
    uint64_t count;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"Chip", 0, "Chip"},     {"Chip", 1, "Chip \u00b7 1 thread"}, {"Chip", 8, "Chip \u00b7 8 threads"},
      {"  ", 8, std::nullopt}, {std::nullopt, 8, std::nullopt},
  };
  for (const auto& c : cases) {
    MachineFacts f;
    f.chip = c.chip;
    f.processor_count = c.count;
    EXPECT_EQ(cpu_description(f), c.text);
  }
  MachineInfo m = detect_machine_info("linux");
  EXPECT_EQ(m.os, "linux");
  EXPECT_EQ(m.chip, machine_facts().chip);
}

TEST(MachineFacts, GpuFromDrm) {
  lmdb::testing::TempDir dir;
  EXPECT_FALSE(gpu_name_from_drm(dir.path()));
  std::filesystem::create_directories(dir.path() / "card1" / "device");
  // The connector carries the lower number, so it would win over card1 if its suffix weren't
  // rejected.
  std::filesystem::create_directories(dir.path() / "card0-HDMI-A-1");
  std::ofstream(dir.path() / "card1" / "device" / "uevent") << "DRIVER=i915\nPCI_ID=8086:3E92\n";
  EXPECT_EQ(gpu_name_from_drm(dir.path()), "i915 (8086:3E92)");
  // The uevent file is still there, so this shows that the product name takes precedence.
  std::ofstream(dir.path() / "card1" / "device" / "product_name") << "  Iris Xe  \n";
  EXPECT_EQ(gpu_name_from_drm(dir.path()), "Iris Xe");
}

TEST(MachineFacts, EngineInfo) {
  // An Other backend is shown by its own text, while the Vulkan case below takes its name from the
  // table.
  EngineDescriptor d{"model-x", "nemotron", {AsrBackend::Kind::Other, "rocm"}, "", 0, 0, 0};
  EngineInfo e = engine_info_from_descriptor(d);
  EXPECT_EQ(e.asr, "nemotron");
  EXPECT_EQ(e.asr_model, "model-x");
  EXPECT_EQ(e.asr_backend, "rocm");
  EXPECT_EQ(engine_info_from_descriptor({"m", "n", {AsrBackend::Kind::Vulkan, ""}, "", 0, 0, 0}).asr_backend, "vulkan");
  EngineInfo f = engine_info_for_load_failed("wanted");
  EXPECT_EQ(f.asr, "unknown");
  EXPECT_EQ(f.asr_backend, "unknown");
  EXPECT_EQ(f.asr_model, "wanted");
  EXPECT_FALSE(f.local_profile);
}

TEST(CaptureStamp, NoReportLeavesTheTraceUnchanged) {
  DictationTrace t = testing::skeleton_trace();
  EXPECT_EQ(stamp_capture_report(t, nullptr), t);
}

TEST(CaptureStamp, RoundsAndWarnsOnTheParentBound) {
  CaptureReport r;
  // With no extra times, the base of 2.5 ms alone rounds up to 3 for both denoise figures. The
  // floor drop is -50 - (-62.5) = 12.5 dB.
  r.denoise = CaptureReport::Denoise{2.5, std::nullopt, std::make_pair(-50.0f, -62.5f)};
  r.ring_wait_ms = 400;
  r.downmix_ms = 10.4f;
  r.high_pass_ms = 10.5f;
  r.resample_ms = 0.4f;
  r.denoise_ms = 0.6f;
  // A negative timing must be recorded as 0.
  r.fan_out_ms = -3;
  // Unlike the float timings, the open duration is cut to whole milliseconds: 85.9 gives 85.
  r.open_duration = std::chrono::microseconds(85'900);
  r.ring_overruns = 4;
  r.flush_lost = true;
  DictationTrace t = testing::skeleton_trace();
  // The rounded parts 10, 11, 0, 1 and 0 add up to 22, one more than this parent, so a warning is
  // due. The 400 ms ring wait is reported but stays out of that sum.
  t.timings_ms.capture = 21;
  log::ScopedCapture logs;
  DictationTrace s = stamp_capture_report(t, &r);
  EXPECT_EQ(s.timings_ms.denoise_compute, 3u);
  EXPECT_EQ(s.timings_ms.denoise, 3u);
  EXPECT_EQ(s.audio.noise_floor_dbfs, -50.0f);
  EXPECT_EQ(s.audio.noise_floor_drop_db, 12.5f);
  EXPECT_EQ(s.timings_ms.capture_breakdown, (CaptureBreakdownMs{400, 10, 11, 0, 1, 0}));
  EXPECT_EQ(s.timings_ms.capture_open, 85u);
  EXPECT_EQ(s.audio.ring_overruns, 4u);
  EXPECT_TRUE(s.audio.denoise_flush_lost);
  auto events = logs->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "dravo_core::pipeline_runner");
  EXPECT_EQ(events[0].field("capture_cpu_ms"), "22");
  EXPECT_EQ(events[0].field("ring_wait_ms"), "400");

  // A sum equal to the parent is still within the bound and must log nothing.
  s.timings_ms.capture = 22;
  logs->clear();
  stamp_capture_report(s, &r);
  EXPECT_TRUE(logs->events().empty());
}

// A silent capture measures a floor of -inf dBFS: the trace records "not measured" and
// stays writable.
TEST(CaptureStamp, UnmeasurableFloorsAreLeftOut) {
  CaptureReport r;
  const float inf = std::numeric_limits<float>::infinity();
  // The extras are added to the base before rounding: 1.0 + 0.4 gives 1 for compute and 1.0 + 0.6
  // gives 2 for the total. Subtracting the two infinite floors would give NaN, so the drop must be
  // absent too.
  r.denoise = CaptureReport::Denoise{1.0, std::make_pair(0.4f, 0.6f), std::make_pair(-inf, -inf)};
  DictationTrace s = stamp_capture_report(testing::skeleton_trace(), &r);
  EXPECT_FALSE(s.audio.noise_floor_dbfs);
  EXPECT_FALSE(s.audio.noise_floor_drop_db);
  EXPECT_EQ(s.timings_ms.denoise_compute, 1u);
  EXPECT_EQ(s.timings_ms.denoise, 2u);
}

TEST(MemorySample, TakesTheLargerOfThisAndThePreviousSample) {
  std::atomic<uint64_t> last{0};
  EXPECT_EQ(fold_rss_sample(last, 300), 300u);
  // The result is the larger value, but the cell now holds 200, not 300. That is why the next
  // call, whose missing sample counts as 0, returns 200 and leaves 0 behind for the call after it.
  EXPECT_EQ(fold_rss_sample(last, 200), 300u);
  EXPECT_EQ(fold_rss_sample(last, std::nullopt), 200u);
  EXPECT_EQ(fold_rss_sample(last, std::nullopt), std::nullopt);
  EXPECT_EQ(fold_rss_sample(last, 50), 50u);
  EXPECT_TRUE(process_rss_peak_mb().has_value());
}

TEST(MachineFacts, MountPointIsTheLongestComponentPrefix) {
  // "/Volumes/Dat" and "/Volumes/Data" are both text prefixes of "/Volumes/Database" but not
  // component prefixes, so that path falls back to the root.
  const std::vector<std::string> mounts = {"/", "/Volumes/Data", "/Volumes/Dat", "/home", "/home"};
  EXPECT_EQ(mount_point_for("/Volumes/Data/models", mounts), "/Volumes/Data");
  EXPECT_EQ(mount_point_for("/Volumes/Database", mounts), "/");
  EXPECT_EQ(mount_point_for("/etc", mounts), "/");
  EXPECT_FALSE(mount_point_for("/x", {"/y"}));
  EXPECT_TRUE(free_disk_bytes("/tmp").has_value());
}

}  // namespace
}  // namespace dravo::pipeline_runner
