/*
 * Chooses the local model profile for this machine and publishes it as config's resolution.
 * resolve gathers the hardware facts, reuses the stored backend probe or runs a new one, and
 * derives a class, a tier and a model size; refresh repeats only the choice of tier and size when
 * the speed verdicts may have changed. Both hold g_resolving and finish in apply_resolution, which
 * publishes, unlocks and then runs the environment's callbacks. Until a resolve succeeds, readers
 * get a default ProfileInForce.
 */
#include "app/local_profile/local_profile.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/base/atomic_file.h"
#include "core/base/json_record.h"
#include "core/base/log.h"
#include "core/base/thread.h"
#include "runtime-asset/runtime_asset.h"

namespace dravo::app::local_profile {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "dravo_app::local_profile";
// Indexed by the value of ClassReason, so the order must follow the enum; a reason without a word
// makes `at` throw.
constexpr std::array<std::string_view, 5> kReasonWords = {"cpu_8gb_or_less", "cpu", "apple_silicon", "separate_gpu",
                                                          "no_separate_gpu"};
constexpr std::array<std::string_view, 3> kSourceWords = {"stored", "probed", "unsaved"};

// Serialises every resolve and refresh; guards no data of its own.
std::mutex g_resolving;

std::string_view runtime_tag() { return runtime_asset::kBuildLabel; }

constexpr auto kAdapterFields = [](auto& a, auto& f) {
  f.optional("name", a.name);
  f.required("dedicated_mib", a.dedicated_mib);
  f.required("software", a.software);
};

constexpr auto kFactsFields = [](auto& m, auto& f) {
  f.required("apple_silicon", m.apple_silicon);
  f.required("adapters", m.adapters);
  f.optional("chip", m.chip);
  f.optional("ram_gb", m.ram_gb);
};

// The backend is stored as its word.
struct BackendWord {
  static void encode(json::Writer& w, llm::ComputeBackend b) { w.value(llm::backend_name(b)); }
  static json::Result<llm::ComputeBackend> decode(const json::Value& v) { return llm::decode_backend(v); }
};
constexpr BackendWord kBackendWord{};

constexpr auto kProbeFields = [](auto& p, auto& f) {
  f.required("backend", p.backend, kBackendWord);
  f.optional("device", p.device);
  f.optional("device_total_mib", p.device_total_mib);
};

// The probe is the inference server's type; this file gives its stored form.
struct ProbeRecord {
  static void encode(json::Writer& w, const llm::BackendProbe& p) { json::write_record(w, p, kProbeFields); }
  static json::Result<llm::BackendProbe> decode(const json::Value& v) {
    return json::read_record<llm::BackendProbe>(v, "BackendProbe", 3, kProbeFields);
  }
};
constexpr ProbeRecord kProbeRecord{};

constexpr auto kRecordFields = [](auto& m, auto& f) {
  f.required("facts", m.facts);
  f.required("probe", m.probe, kProbeRecord);
  f.required("runtime", m.runtime);
};

}  // namespace

// The number beside each type name equals the count of fields in its list above, as does the 3 for
// BackendProbe; adding a field means changing both.
DRAVO_RECORD_CODEC(GpuAdapter, "GpuAdapter", 3, kAdapterFields)
DRAVO_RECORD_CODEC(MachineFacts, "MachineFacts", 4, kFactsFields)
DRAVO_RECORD_CODEC(MachineRecord, "MachineRecord", 3, kRecordFields)

namespace {

// The file's bytes; none when it is not a readable regular file (a folder in its
// place makes the stream throw).
std::optional<std::string> read_file(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  try {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), {});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Merges a missing file with an empty one, which suits the optional device attributes read in
// drm_adapters.
std::string read_whole(const fs::path& p) { return read_file(p).value_or(""); }

std::string size_word(bool large) { return large ? "large" : "small"; }

const config::MachineProfile& profile_of(config::ProfileTier tier) { return config::machine_profile(tier); }

// With no resolution yet this returns the default value, whose profile apply_resolution
// dereferences as the previous one.
ProfileInForce read_in_force() {
  const auto r = config::resolution();
  if (!r) return {};
  return {r->profile, r->large};
}

// Casts by number, as resolve does in the other direction, so the two backend enums must keep
// equal values.
llm::BackendProbe probe_of(const config::ProfileResolution& r) {
  return {static_cast<llm::ComputeBackend>(static_cast<uint8_t>(r.backend)), r.device, r.device_total_mib};
}

// Opens the store on each call, so a refresh sees verdicts written since the last one.
std::vector<llm::StoredVerdict> stored_verdicts(const ProfileEnv& env) {
  return llm::SpeedCheckStore::open(env.speed_store).records;
}

std::string verdict_text(std::optional<llm::SpeedVerdict> v) {
  return v ? std::string(llm::verdict_word(*v)) : std::string("none");
}

}  // namespace

std::string_view reason_word(ClassReason r) { return kReasonWords.at(static_cast<size_t>(r)); }
std::string_view source_word(RecordSource s) { return kSourceWords.at(static_cast<size_t>(s)); }

config::ProfileTier tier_of(ClassReason r) {
  switch (r) {
    case ClassReason::Cpu8GbOrLess: return config::ProfileTier::Low;
    case ClassReason::AppleSilicon:
    case ClassReason::SeparateGpu: return config::ProfileTier::Gpu;
    case ClassReason::Cpu:
    case ClassReason::NoSeparateGpu: break;
  }
  return config::ProfileTier::Base;
}

std::string record_text(const MachineRecord& m) {
  json::Writer w;
  json::encode(w, m);
  return w.text();
}

// Text that does not decode counts as no record, which makes resolve probe again instead of
// failing.
std::optional<MachineRecord> parse_record(std::string_view text) {
  auto m = json::from_str<MachineRecord>(text);
  if (!m) return std::nullopt;
  return std::move(*m);
}

std::optional<MachineRecord> read_record(const fs::path& path) {
  const std::optional<std::string> text = read_file(path);
  if (!text) return std::nullopt;
  return parse_record(*text);
}

Status<std::string> save_record(const fs::path& path, const MachineRecord& record) {
  if (path.parent_path().empty()) return Err(std::string("the store path has no folder"));
  auto written = write_file_atomic(path, record_text(record));
  if (!written) return Err(written.error().to_string());
  return {};
}

// Sorts a copy of the adapters, so that the same cards listed in another order still compare
// equal.
MachineFacts comparable(MachineFacts facts) {
  std::sort(facts.adapters.begin(), facts.adapters.end());
  return facts;
}

// The probe result depends on the runtime as well as on the hardware, so a new build label
// discards the record even when the facts are unchanged.
bool record_reusable(const MachineRecord& stored, const MachineFacts& current, std::string_view runtime) {
  return stored.runtime == runtime && comparable(stored.facts) == comparable(current);
}

// The probe is judged before the hardware: a machine with a large graphics card whose runtime
// reports Cpu is still classed by its memory. With Cpu, 8 GB gives Cpu8GbOrLess, while 9 GB or an
// unknown amount gives Cpu.
ClassReason classify(const MachineFacts& facts, const llm::BackendProbe& probe) {
  if (probe.backend == llm::ComputeBackend::Cpu)
    return facts.ram_gb && *facts.ram_gb <= 8 ? ClassReason::Cpu8GbOrLess : ClassReason::Cpu;
  if (facts.apple_silicon) return ClassReason::AppleSilicon;
  // One adapter is enough, but it must be real hardware with at least kSeparateGpuMib of its own
  // memory.
  const bool separate = std::any_of(facts.adapters.begin(), facts.adapters.end(), [](const GpuAdapter& a) {
    return !a.software && a.dedicated_mib >= kSeparateGpuMib;
  });
  return separate ? ClassReason::SeparateGpu : ClassReason::NoSeparateGpu;
}

// Finds the stored verdict for the model that a tier would run at the given size on this probe. It
// is empty when the tier has no profile, when the large model is asked of a tier without one, or
// when no verdict matches.
std::optional<llm::SpeedVerdict> verdict_for(std::span<const llm::StoredVerdict> verdicts, config::ProfileTier tier,
                                             bool large, const llm::BackendProbe& probe) {
  const llm::MachineProfile p = llm::machine_profile(static_cast<llm::LocalProfileTier>(static_cast<uint8_t>(tier)));
  if (!p) return std::nullopt;
  if (large && !p->large) return std::nullopt;
  return llm::verdict_in(verdicts, large ? *p->large : p->small, probe);
}

// Low ignores the verdicts. Base stays Base unless its small model earned MoveUp, and then it
// continues as Gpu. Gpu takes the large model unless that one was judged CleanupToSmall. A missing
// verdict therefore keeps the class's default: a Base machine with MoveUp and no verdict on the
// large model gets Gpu with large.
std::pair<config::ProfileTier, bool> choose_profile(config::ProfileTier class_tier,
                                                    std::span<const llm::StoredVerdict> verdicts,
                                                    const llm::BackendProbe& probe) {
  if (class_tier == config::ProfileTier::Low) return {config::ProfileTier::Low, false};
  if (class_tier == config::ProfileTier::Base &&
      verdict_for(verdicts, config::ProfileTier::Base, false, probe) != llm::SpeedVerdict::MoveUp)
    return {config::ProfileTier::Base, false};
  const bool large = verdict_for(verdicts, config::ProfileTier::Gpu, true, probe) != llm::SpeedVerdict::CleanupToSmall;
  return {config::ProfileTier::Gpu, large};
}

std::string describe_adapters(std::span<const GpuAdapter> adapters) {
  if (adapters.empty()) return "none";
  std::string out;
  for (const GpuAdapter& a : adapters) {
    if (!out.empty()) out += "; ";
    out += a.name.value_or("unnamed");
    out += " " + std::to_string(a.dedicated_mib) + " MiB";
    if (a.software) out += " software";
  }
  return out;
}

// Running models have to stop only if the clean-up model or the notes model really differs; a
// change of tier that keeps both leaves them loaded.
bool needs_teardown(const config::MachineProfile& old_profile, bool old_large,
                    const config::MachineProfile& new_profile, bool new_large,
                    std::optional<config::LocalCleanupSize> configured) {
  return config::cleanup_model_in_force(old_profile, old_large, configured) !=
             config::cleanup_model_in_force(new_profile, new_large, configured) ||
         old_profile.notes.id != new_profile.notes.id;
}

// Lists the graphics cards the kernel exposes under the given folder. A missing or unreadable
// folder gives an empty list and no error, and an attribute that cannot be read leaves its part of
// the adapter unfilled.
std::vector<GpuAdapter> drm_adapters(const fs::path& drm_root) {
  std::vector<GpuAdapter> out;
  std::error_code ec;
  std::vector<fs::path> cards;
  for (fs::directory_iterator it(drm_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Keeps names such as card0 and skips connectors such as card0-HDMI-A-1, which would list the
    // same card again.
    if (name.size() > 4 && name.starts_with("card") &&
        std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      cards.push_back(it->path());
  }
  // Directory order is not fixed; sorting keeps the list and the log line stable. The order is
  // textual, so card10 comes before card2.
  std::sort(cards.begin(), cards.end());
  for (const fs::path& card : cards) {
    GpuAdapter a;
    const std::string uevent = read_whole(card / "device" / "uevent");
    auto field = [&](std::string_view key) -> std::optional<std::string> {
      const std::string needle = std::string(key) + "=";
      // Walks line by line and matches only at the start of a line, so a key that merely ends in
      // the wanted name is not taken. The clamp to the text's size handles a last line without a
      // newline and ends the loop.
      for (size_t at = 0; at < uevent.size();) {
        const size_t end = std::min(uevent.find('\n', at), uevent.size());
        if (uevent.compare(at, needle.size(), needle) == 0)
          return uevent.substr(at + needle.size(), end - at - needle.size());
        at = end + 1;
      }
      return std::nullopt;
    };
    const std::string driver = field("DRIVER").value_or("");
    // The product name is preferred, then the driver with its PCI id, then the driver alone; with
    // none of them the adapter stays unnamed.
    std::string product = read_whole(card / "device" / "product_name");
    while (!product.empty() && (product.back() == '\n' || product.back() == ' ')) product.pop_back();
    if (!product.empty()) a.name = product;
    else if (!driver.empty()) a.name = field("PCI_ID") ? driver + " (" + *field("PCI_ID") + ")" : driver;
    std::string vram = read_whole(card / "device" / "mem_info_vram_total");
    if (!vram.empty()) {
      try {
        // Bytes become MiB: 8589934592 >> 20 is 8192. stoull stops at the trailing newline and
        // throws on text without a number or on overflow, which counts as 0.
        a.dedicated_mib = std::stoull(vram) >> 20;
      } catch (const std::exception&) {
        a.dedicated_mib = 0;
      }
    }
    // These drivers have no graphics processor behind them, so classify must not count them as a
    // separate card.
    a.software = driver == "simpledrm" || driver == "vkms";
    out.push_back(std::move(a));
  }
  return out;
}

// Takes the lock by value so that it can release it between publishing and the callbacks. Returns
// what was in force before, so that the caller can report the change.
ProfileInForce apply_resolution(const ProfileEnv& env, config::ProfileResolution next,
                                std::unique_lock<std::mutex> resolving) {
  // Must be read before set_resolution, or the comparison below would see the new value on both
  // sides.
  const ProfileInForce previous = read_in_force();
  const ProfileInForce now{next.profile, next.large};
  config::set_resolution(std::move(next));
  // g_resolving is not recursive: a callback that led back into resolve or refresh with the lock
  // held would deadlock.
  if (resolving.owns_lock()) resolving.unlock();
  if (*previous.profile == *now.profile && previous.large == now.large) return previous;
  const std::optional<config::LocalCleanupSize> size = env.configured_size ? env.configured_size() : std::nullopt;
  // A missing may_stop_models counts as permission. When it refuses, the models keep running, yet
  // `changed` is still called because the new profile is already published.
  if ((!env.may_stop_models || env.may_stop_models()) &&
      needs_teardown(*previous.profile, previous.large, *now.profile, now.large, size) && env.stop_local_models)
    env.stop_local_models();
  if (env.changed) env.changed();
  return previous;
}

void resolve(const ProfileEnv& env) {
  std::unique_lock lock(g_resolving);
  // Checked under the lock, so callers that waited for a running resolve return here instead of
  // probing a second time.
  if (config::resolution()) return;
  std::optional<fs::path> path;
  if (env.data_dir) path = *env.data_dir / kRecordFile;
  const std::optional<MachineRecord> stored = path ? read_record(*path) : std::nullopt;
  const MachineFacts facts = env.facts ? env.facts() : MachineFacts{};

  llm::BackendProbe probe;
  RecordSource source = RecordSource::Stored;
  if (stored && record_reusable(*stored, facts, runtime_tag())) {
    probe = stored->probe;
  } else {
    const std::optional<llm::BackendProbe> probed = env.probe ? env.probe() : std::nullopt;
    // Nothing is published in this case, so a later current_profile call tries again.
    if (!probed) return;  // the runtime is missing: readers keep the default
    probe = *probed;
    // A Cpu result is used but not stored, so the next start probes again and can pick up a GPU
    // that was unavailable this time.
    source = probe.backend == llm::ComputeBackend::Cpu ? RecordSource::Unsaved : RecordSource::Probed;
    if (source == RecordSource::Probed && path) {
      auto saved = save_record(*path, MachineRecord{facts, probe, std::string(runtime_tag())});
      // A failed save costs only a new probe at the next start; the result still applies now.
      if (!saved) log::warn(kTarget, "the machine record was not saved", {{"err", saved.error()}});
    }
  }

  const ClassReason reason = classify(facts, probe);
  const config::ProfileTier class_tier = tier_of(reason);
  const std::vector<llm::StoredVerdict> verdicts = stored_verdicts(env);
  const auto [tier, large] = choose_profile(class_tier, verdicts, probe);
  // Looked up again only for the log line; choose_profile has already decided.
  const auto base_verdict = verdict_for(verdicts, config::ProfileTier::Base, false, probe);
  const auto large_verdict = verdict_for(verdicts, config::ProfileTier::Gpu, true, probe);

  config::ProfileResolution next;
  next.device_total_mib = probe.device_total_mib;
  next.device = probe.device;
  next.backend = static_cast<config::LocalBackend>(static_cast<uint8_t>(probe.backend));
  next.profile = &profile_of(tier);
  next.large = large;
  // Keeps the class from the hardware and not the chosen tier, because refresh starts its choice
  // from it.
  next.hardware_class = class_tier;
  apply_resolution(env, std::move(next), std::move(lock));

  log::info(
      kTarget, "local model profile classified",
      {{"source", source_word(source)},
       {"adapters", describe_adapters(facts.adapters)},
       {"chip", facts.chip.value_or("unknown")},
       {"ram_gb", facts.ram_gb ? log::FieldValue(*facts.ram_gb) : log::FieldValue::raw("None")},
       {"apple_silicon", facts.apple_silicon},
       {"backend", llm::backend_name(probe.backend)},
       {"device", probe.device.value_or("none")},
       {"device_mib", probe.device_total_mib ? log::FieldValue(*probe.device_total_mib) : log::FieldValue::raw("None")},
       {"runtime", runtime_tag()},
       {"class", config::profile_tier_word(class_tier)},
       {"reason", reason_word(reason)},
       {"base_verdict", verdict_text(base_verdict)},
       {"large_verdict", verdict_text(large_verdict)},
       {"profile", config::profile_tier_word(tier)},
       {"default_size", size_word(large)}});
}

// May block for the whole probe on the first call, or behind another thread's resolve. Once a
// resolution exists it does not take the lock.
ProfileInForce current_profile(const ProfileEnv& env) {
  if (config::resolution()) return read_in_force();
  resolve(env);
  return read_in_force();
}

// Does not start a resolve: before the first one it answers from the default profile and the
// configured size.
config::LocalModelChoice cleanup_model_in_force(const ProfileEnv& env) {
  const ProfileInForce in_force = read_in_force();
  const std::optional<config::LocalCleanupSize> size = env.configured_size ? env.configured_size() : std::nullopt;
  return config::cleanup_model_in_force(*in_force.profile, in_force.large, size);
}

void refresh(const ProfileEnv& env) {
  std::unique_lock lock(g_resolving);
  const std::optional<config::ProfileResolution> stored = config::resolution();
  if (!stored) return;  // a later resolve reads the new verdicts
  const llm::BackendProbe probe = probe_of(*stored);
  // Starts from the hardware class and not from the tier in force, so a Base machine that had
  // moved up returns to Base when its MoveUp verdict is gone.
  const auto [tier, large] = choose_profile(stored->hardware_class, stored_verdicts(env), probe);
  config::ProfileResolution next = *stored;
  next.profile = &profile_of(tier);
  next.large = large;
  const ProfileInForce previous = apply_resolution(env, std::move(next), std::move(lock));
  if (previous.profile->tier != tier || previous.large != large)
    log::info(kTarget, "local model profile changed",
              {{"old", config::profile_tier_word(previous.profile->tier)},
               {"new", config::profile_tier_word(tier)},
               {"old_size", size_word(previous.large)},
               {"new_size", size_word(large)}});
}

// Moves the environment into the thread, so whatever its callbacks point to must outlive the
// resolve. The priority is set by thread id, which on Linux lowers this thread and not the whole
// process. If the thread cannot start, the profile stays unresolved until current_profile or
// resolve is called.
void spawn_resolve(ProfileEnv env) {
  auto started = spawn_thread("dravo-local-profile", [env = std::move(env)] {
    // Beside the start at a lower priority (nice 10, its runtime probe inherits it): on a
    // busy or single-processor machine the first window does not wait for the probe.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    resolve(env);
  });
  if (!started) log::warn(kTarget, "the profile could not be resolved", {{"err", started.error().to_string()}});
}

}  // namespace dravo::app::local_profile
