// The local machine profile: which of the three fixed profiles ("low", "base", "gpu")
// this computer gets and whether the large clean-up model is its default size.
//
// The decision rests on the machine facts, the compute backend probe of the shipped
// inference server (kept with the facts it was made on in "local-machine.json", so a
// GPU machine probes once per fact set and server build) and the speed check's
// verdicts. The result lives in the process-wide resolution of core/config.
//
// Every resolve and refresh runs under one mutex (`RESOLVING`), held across the file
// read, the probe, the file write and the verdict lookups; the resolution itself is
// swapped under its own lock only. Stopping models, starting downloads and the
// settings-changed event run after both are released. Safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/config/local_model_choice.h"
#include "core/llm/local_runtime/backend.h"
#include "core/llm/speed_check.h"

namespace dravo::app {
struct Application;
}

namespace dravo::app::local_profile {

struct GpuAdapter {
  std::optional<std::string> name;
  uint64_t dedicated_mib = 0;
  bool software = false;
  // Name (absent first, then by bytes), then memory, then software.
  auto operator<=>(const GpuAdapter&) const = default;
  bool operator==(const GpuAdapter&) const = default;
};

struct MachineFacts {
  bool apple_silicon = false;
  std::vector<GpuAdapter> adapters;
  std::optional<std::string> chip;
  std::optional<uint32_t> ram_gb;
  bool operator==(const MachineFacts&) const = default;
};

struct MachineRecord {
  MachineFacts facts;
  llm::BackendProbe probe;
  std::string runtime;  // the server build that made the probe
  bool operator==(const MachineRecord&) const = default;
};

enum class ClassReason : uint8_t { Cpu8GbOrLess = 0, Cpu = 1, AppleSilicon = 2, SeparateGpu = 3, NoSeparateGpu = 4 };
std::string_view reason_word(ClassReason r);  // "cpu_8gb_or_less", "cpu", ...
config::ProfileTier tier_of(ClassReason r);

enum class RecordSource : uint8_t { Stored = 0, Probed = 1, Unsaved = 2 };
std::string_view source_word(RecordSource s);  // "stored", "probed", "unsaved"

// A dedicated adapter needs at least this much memory to count as a separate GPU.
inline constexpr uint64_t kSeparateGpuMib = 3840;
inline constexpr std::string_view kRecordFile = "local-machine.json";

// The record as compact JSON, keys in their fixed order, absent values as null.
std::string record_text(const MachineRecord& record);
// The record of a file's text; none for anything but one whole, valid record.
std::optional<MachineRecord> parse_record(std::string_view text);
std::optional<MachineRecord> read_record(const std::filesystem::path& path);
// Replaces the file whole through the atomic helper.
Status<std::string> save_record(const std::filesystem::path& path, const MachineRecord& record);

// The facts with their adapters sorted, so the listing order does not matter.
MachineFacts comparable(MachineFacts facts);
// A stored record is reused when its server build is `runtime` and its facts match.
bool record_reusable(const MachineRecord& stored, const MachineFacts& current, std::string_view runtime);

ClassReason classify(const MachineFacts& facts, const llm::BackendProbe& probe);

// The stored verdict for the profile's small (or large) model under this probe.
std::optional<llm::SpeedVerdict> verdict_for(std::span<const llm::StoredVerdict> verdicts, config::ProfileTier tier,
                                             bool large, const llm::BackendProbe& probe);
// The profile and large flag for a class tier and the stored verdicts.
std::pair<config::ProfileTier, bool> choose_profile(config::ProfileTier class_tier,
                                                    std::span<const llm::StoredVerdict> verdicts,
                                                    const llm::BackendProbe& probe);

// "name 8192 MiB; unnamed 0 MiB software"; "none" for no adapter.
std::string describe_adapters(std::span<const GpuAdapter> adapters);

// Whether a running local model must stop: the clean-up model in force or the notes
// model differs between the two sides.
bool needs_teardown(const config::MachineProfile& old_profile, bool old_large,
                    const config::MachineProfile& new_profile, bool new_large,
                    std::optional<config::LocalCleanupSize> configured);

// The graphics adapters under a /sys/class/drm folder (cardN entries only): the
// device's name, its VRAM where the driver publishes it, software for simpledrm/vkms.
std::vector<GpuAdapter> drm_adapters(const std::filesystem::path& drm_root);

// What resolving reads of and does to the application.
struct ProfileEnv {
  std::optional<std::filesystem::path> data_dir;  // none: nothing is read or saved
  std::function<MachineFacts()> facts;
  std::function<std::optional<llm::BackendProbe>()> probe;  // none: the runtime is missing
  std::optional<std::filesystem::path> speed_store;
  std::function<std::optional<config::LocalCleanupSize>()> configured_size;
  std::function<bool()> may_stop_models;  // no meeting capturing or busy
  std::function<void()> stop_local_models;
  std::function<void()> changed;  // wake the included downloads, emit settings-changed
};

struct ProfileInForce {
  const config::MachineProfile* profile = &config::default_machine_profile();
  bool large = false;
  bool operator==(const ProfileInForce&) const = default;
};

void resolve(const ProfileEnv& env);
// The resolution's profile, resolving on this thread when there is none yet; ("base",
// false) when it stays unresolved.
ProfileInForce current_profile(const ProfileEnv& env);
// The clean-up model in force from the configured size and the resolution; never resolves.
config::LocalModelChoice cleanup_model_in_force(const ProfileEnv& env);
// Re-chooses from the stored resolution and the speed check's verdicts.
void refresh(const ProfileEnv& env);
// Installs `next`, releases `resolving` and reacts to a change; the previous values.
ProfileInForce apply_resolution(const ProfileEnv& env, config::ProfileResolution next,
                                std::unique_lock<std::mutex> resolving);
// Starts "dravo-local-profile", which resolves and ends.
void spawn_resolve(ProfileEnv env);

// The environment over the running application (which outlives every resolve): the
// data folder, this machine's facts, the shipped server's probe, the live settings,
// push-to-talk's local clean-up and the included downloads as they exist at the time.
ProfileEnv application_env(Application& app);

}  // namespace dravo::app::local_profile
