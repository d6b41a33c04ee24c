#include "app/local_profile/local_profile.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/thread.h"
#include "runtime-asset/runtime_asset.h"

namespace dravo::app::local_profile {
namespace {

namespace fs = std::filesystem;
using Presence = json::ObjectReader::Presence;

constexpr std::string_view kTarget = "dravo_app::local_profile";
constexpr std::array<std::string_view, 5> kReasonWords = {"cpu_8gb_or_less", "cpu", "apple_silicon", "separate_gpu",
                                                          "no_separate_gpu"};
constexpr std::array<std::string_view, 3> kSourceWords = {"stored", "probed", "unsaved"};

// Serialises every resolve and refresh; guards no data of its own.
std::mutex g_resolving;

std::string_view runtime_tag() { return runtime_asset::kBuildLabel; }

json::Result<GpuAdapter> decode_adapter(const json::Value& v) {
  json::ObjectReader r(v, "GpuAdapter", 3);
  GpuAdapter a;
  r.optional("name", a.name);
  r.required("dedicated_mib", a.dedicated_mib);
  r.required("software", a.software);
  return r.finish(std::move(a));
}

json::Result<std::vector<GpuAdapter>> decode_adapters(const json::Value& v) {
  auto items = json::expect_array(v, "a sequence");
  if (!items) return Err(items.error());
  std::vector<GpuAdapter> out;
  for (const json::Value& item : **items) {
    auto a = decode_adapter(item);
    if (!a) return Err(a.error());
    out.push_back(std::move(*a));
  }
  return out;
}

json::Result<MachineFacts> decode_facts(const json::Value& v) {
  json::ObjectReader r(v, "MachineFacts", 4);
  MachineFacts f;
  r.required("apple_silicon", f.apple_silicon);
  r.field("adapters", Presence::Required, f.adapters, &decode_adapters);
  r.optional("chip", f.chip);
  r.optional("ram_gb", f.ram_gb);
  return r.finish(std::move(f));
}

json::Result<llm::BackendProbe> decode_probe(const json::Value& v) {
  json::ObjectReader r(v, "BackendProbe", 3);
  llm::BackendProbe p;
  r.field("backend", Presence::Required, p.backend, &llm::decode_backend);
  r.optional("device", p.device);
  r.optional("device_total_mib", p.device_total_mib);
  return r.finish(std::move(p));
}

json::Result<MachineRecord> decode_record(const json::Value& v) {
  json::ObjectReader r(v, "MachineRecord", 3);
  MachineRecord m;
  r.field("facts", Presence::Required, m.facts, &decode_facts);
  r.field("probe", Presence::Required, m.probe, &decode_probe);
  r.required("runtime", m.runtime);
  return r.finish(std::move(m));
}

template <typename T>
void optional_value(json::Writer& w, const std::optional<T>& v) {
  if (v)
    w.value(*v);
  else
    w.null();
}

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

std::string read_whole(const fs::path& p) { return read_file(p).value_or(""); }

std::string size_word(bool large) { return large ? "large" : "small"; }

const config::MachineProfile& profile_of(config::ProfileTier tier) { return config::machine_profile(tier); }

ProfileInForce read_in_force() {
  const auto r = config::resolution();
  if (!r) return {};
  return {r->profile, r->large};
}

llm::BackendProbe probe_of(const config::ProfileResolution& r) {
  return {static_cast<llm::ComputeBackend>(static_cast<uint8_t>(r.backend)), r.device, r.device_total_mib};
}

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
  w.begin_object().key("facts").begin_object();
  w.key("apple_silicon").value(m.facts.apple_silicon);
  w.key("adapters").begin_array();
  for (const GpuAdapter& a : m.facts.adapters) {
    w.begin_object().key("name");
    optional_value(w, a.name);
    w.key("dedicated_mib").value(a.dedicated_mib).key("software").value(a.software).end_object();
  }
  w.end_array().key("chip");
  optional_value(w, m.facts.chip);
  w.key("ram_gb");
  optional_value(w, m.facts.ram_gb);
  w.end_object().key("probe").begin_object().key("backend").value(llm::backend_name(m.probe.backend)).key("device");
  optional_value(w, m.probe.device);
  w.key("device_total_mib");
  optional_value(w, m.probe.device_total_mib);
  w.end_object().key("runtime").value(m.runtime).end_object();
  return w.text();
}

std::optional<MachineRecord> parse_record(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  auto m = decode_record(*v);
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

MachineFacts comparable(MachineFacts facts) {
  std::sort(facts.adapters.begin(), facts.adapters.end());
  return facts;
}

bool record_reusable(const MachineRecord& stored, const MachineFacts& current, std::string_view runtime) {
  return stored.runtime == runtime && comparable(stored.facts) == comparable(current);
}

ClassReason classify(const MachineFacts& facts, const llm::BackendProbe& probe) {
  if (probe.backend == llm::ComputeBackend::Cpu)
    return facts.ram_gb && *facts.ram_gb <= 8 ? ClassReason::Cpu8GbOrLess : ClassReason::Cpu;
  if (facts.apple_silicon) return ClassReason::AppleSilicon;
  const bool separate = std::any_of(facts.adapters.begin(), facts.adapters.end(), [](const GpuAdapter& a) {
    return !a.software && a.dedicated_mib >= kSeparateGpuMib;
  });
  return separate ? ClassReason::SeparateGpu : ClassReason::NoSeparateGpu;
}

std::optional<llm::SpeedVerdict> verdict_for(std::span<const llm::StoredVerdict> verdicts, config::ProfileTier tier,
                                             bool large, const llm::BackendProbe& probe) {
  const llm::MachineProfile p = llm::machine_profile(static_cast<llm::LocalProfileTier>(static_cast<uint8_t>(tier)));
  if (!p) return std::nullopt;
  if (large && !p->large) return std::nullopt;
  return llm::verdict_in(verdicts, large ? *p->large : p->small, probe);
}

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

bool needs_teardown(const config::MachineProfile& old_profile, bool old_large, const config::MachineProfile& new_profile,
                    bool new_large, std::optional<config::LocalCleanupSize> configured) {
  return config::cleanup_model_in_force(old_profile, old_large, configured) !=
             config::cleanup_model_in_force(new_profile, new_large, configured) ||
         old_profile.notes.id != new_profile.notes.id;
}

std::vector<GpuAdapter> drm_adapters(const fs::path& drm_root) {
  std::vector<GpuAdapter> out;
  std::error_code ec;
  std::vector<fs::path> cards;
  for (fs::directory_iterator it(drm_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.starts_with("card") &&
        std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      cards.push_back(it->path());
  }
  std::sort(cards.begin(), cards.end());
  for (const fs::path& card : cards) {
    GpuAdapter a;
    const std::string uevent = read_whole(card / "device" / "uevent");
    auto field = [&](std::string_view key) -> std::optional<std::string> {
      const std::string needle = std::string(key) + "=";
      for (size_t at = 0; at < uevent.size();) {
        const size_t end = std::min(uevent.find('\n', at), uevent.size());
        if (uevent.compare(at, needle.size(), needle) == 0) return uevent.substr(at + needle.size(), end - at - needle.size());
        at = end + 1;
      }
      return std::nullopt;
    };
    const std::string driver = field("DRIVER").value_or("");
    std::string product = read_whole(card / "device" / "product_name");
    while (!product.empty() && (product.back() == '\n' || product.back() == ' ')) product.pop_back();
    if (!product.empty())
      a.name = product;
    else if (!driver.empty())
      a.name = field("PCI_ID") ? driver + " (" + *field("PCI_ID") + ")" : driver;
    std::string vram = read_whole(card / "device" / "mem_info_vram_total");
    if (!vram.empty()) {
      try {
        a.dedicated_mib = std::stoull(vram) >> 20;
      } catch (const std::exception&) {
        a.dedicated_mib = 0;
      }
    }
    a.software = driver == "simpledrm" || driver == "vkms";
    out.push_back(std::move(a));
  }
  return out;
}

ProfileInForce apply_resolution(const ProfileEnv& env, config::ProfileResolution next,
                                std::unique_lock<std::mutex> resolving) {
  const ProfileInForce previous = read_in_force();
  const ProfileInForce now{next.profile, next.large};
  config::set_resolution(std::move(next));
  if (resolving.owns_lock()) resolving.unlock();
  if (*previous.profile == *now.profile && previous.large == now.large) return previous;
  const std::optional<config::LocalCleanupSize> size = env.configured_size ? env.configured_size() : std::nullopt;
  if ((!env.may_stop_models || env.may_stop_models()) &&
      needs_teardown(*previous.profile, previous.large, *now.profile, now.large, size) && env.stop_local_models)
    env.stop_local_models();
  if (env.changed) env.changed();
  return previous;
}

void resolve(const ProfileEnv& env) {
  std::unique_lock lock(g_resolving);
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
    if (!probed) return;  // the runtime is missing: readers keep the default
    probe = *probed;
    source = probe.backend == llm::ComputeBackend::Cpu ? RecordSource::Unsaved : RecordSource::Probed;
    if (source == RecordSource::Probed && path) {
      auto saved = save_record(*path, MachineRecord{facts, probe, std::string(runtime_tag())});
      if (!saved) log::warn(kTarget, "the machine record was not saved", {{"err", saved.error()}});
    }
  }

  const ClassReason reason = classify(facts, probe);
  const config::ProfileTier class_tier = tier_of(reason);
  const std::vector<llm::StoredVerdict> verdicts = stored_verdicts(env);
  const auto [tier, large] = choose_profile(class_tier, verdicts, probe);
  const auto base_verdict = verdict_for(verdicts, config::ProfileTier::Base, false, probe);
  const auto large_verdict = verdict_for(verdicts, config::ProfileTier::Gpu, true, probe);

  config::ProfileResolution next;
  next.device_total_mib = probe.device_total_mib;
  next.device = probe.device;
  next.backend = static_cast<config::LocalBackend>(static_cast<uint8_t>(probe.backend));
  next.profile = &profile_of(tier);
  next.large = large;
  next.hardware_class = class_tier;
  apply_resolution(env, std::move(next), std::move(lock));

  log::info(kTarget, "local model profile classified",
            {{"source", source_word(source)},
             {"adapters", describe_adapters(facts.adapters)},
             {"chip", facts.chip.value_or("unknown")},
             {"ram_gb", facts.ram_gb ? log::FieldValue(*facts.ram_gb) : log::FieldValue::raw("None")},
             {"apple_silicon", facts.apple_silicon},
             {"backend", llm::backend_name(probe.backend)},
             {"device", probe.device.value_or("none")},
             {"device_mib", probe.device_total_mib ? log::FieldValue(*probe.device_total_mib)
                                                    : log::FieldValue::raw("None")},
             {"runtime", runtime_tag()},
             {"class", config::profile_tier_word(class_tier)},
             {"reason", reason_word(reason)},
             {"base_verdict", verdict_text(base_verdict)},
             {"large_verdict", verdict_text(large_verdict)},
             {"profile", config::profile_tier_word(tier)},
             {"default_size", size_word(large)}});
}

ProfileInForce current_profile(const ProfileEnv& env) {
  if (config::resolution()) return read_in_force();
  resolve(env);
  return read_in_force();
}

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

void spawn_resolve(ProfileEnv env) {
  auto started = spawn_thread("dravo-local-profile", [env = std::move(env)] { resolve(env); });
  if (!started) log::warn(kTarget, "the profile could not be resolved", {{"err", started.error().to_string()}});
}

}  // namespace dravo::app::local_profile
