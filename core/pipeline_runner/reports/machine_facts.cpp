/*
 * Gathers processor, memory, operating system, graphics and disk facts from Linux system files and
 * calls, and shapes them into the values a trace carries. The parsers take text, a folder or a
 * list of mount points as arguments, so they run on made-up input as well, while thin wrappers
 * feed them the real sources. Two function-local statics hold the snapshots: the first caller pays
 * for the reading and later callers share the same object. A fact that can't be found ends as an
 * empty optional, so callers must expect gaps.
 */
#include "core/pipeline_runner/reports/machine_facts.h"

#include <mntent.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "core/base/ascii.h"

namespace dravo::pipeline_runner {
namespace {

std::string trim(std::string_view s) { return std::string(ascii::trim(s)); }

std::optional<std::string> non_blank(std::string_view s) {
  std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  return t;
}

// A file that can't be opened reads as an empty string, which lets callers fall through to their
// next source without a separate error path.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The value of `key=` in a KEY=VALUE file (uevent, os-release), unquoted.
std::optional<std::string> key_value(std::string_view text, std::string_view key) {
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    // The length test keeps the index of the '=' check inside the line, and that check stops a key
    // from matching a longer one that starts with it.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
      std::string v = trim(std::string_view(line).substr(key.size() + 1));
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      // The first matching line settles the result: if its value is blank, the search ends with
      // none.
      return non_blank(v);
    }
  }
  return std::nullopt;
}

std::optional<std::string> os_product_version() {
  if (auto v = key_value(read_file("/etc/os-release"), "VERSION_ID")) return v;
  utsname u{};
  // Without a usable VERSION_ID the kernel release stands in, so the result isn't always a
  // distribution version.
  if (uname(&u) == 0) return non_blank(u.release);
  return std::nullopt;
}

}  // namespace

MachineFacts machine_facts_from(std::string_view cpuinfo, uint64_t total_ram_bytes,
                                std::optional<std::string> os_version) {
  MachineFacts f;
  f.os_version = std::move(os_version);
  // The shift rounds down to whole GiB: one byte short of 16 GiB gives 15, and less than 1 GiB
  // gives 0, which differs from the none of an unknown total.
  if (total_ram_bytes != 0) f.ram_gb = static_cast<uint32_t>(total_ram_bytes >> 30);
  std::istringstream in{std::string(cpuinfo)};
  std::string line;
  bool brand_read = false;  // only the first processor's brand counts
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = trim(std::string_view(line).substr(0, colon));
    if (key == "processor") {
      ++f.processor_count;
    } else if (key == "model name" && f.processor_count <= 1 && !brand_read) {
      // Set even when the brand turns out blank, so a later "model name" line can't replace it.
      brand_read = true;
      f.chip = non_blank(std::string_view(line).substr(colon + 1));
    }
  }
  return f;
}

std::optional<std::string> gpu_name_from_drm(const std::filesystem::path& drm_root) {
  std::error_code ec;
  std::optional<std::pair<unsigned long, std::filesystem::path>> first;
  for (const auto& entry : std::filesystem::directory_iterator(drm_root, ec)) {
    std::string name = entry.path().filename().string();
    // A bare "card" must be dropped here: its empty digits would pass the all_of test and make
    // stoul throw.
    if (name.rfind("card", 0) != 0 || name.size() == 4) continue;
    std::string digits = name.substr(4);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;  // connectors such as card0-HDMI-A-1
    unsigned long n = std::stoul(digits);
    // Directory order is unspecified, so the lowest number is picked, compared as a number: card2
    // comes before card10.
    if (!first || n < first->first) first = {n, entry.path()};
  }
  if (!first) return std::nullopt;
  const auto device = first->second / "device";
  if (auto product = non_blank(read_file(device / "product_name"))) return product;
  const std::string uevent = read_file(device / "uevent");
  auto driver = key_value(uevent, "DRIVER");
  auto pci = key_value(uevent, "PCI_ID");
  if (driver && pci) return *driver + " (" + *pci + ")";
  if (driver) return driver;
  return pci;
}

std::optional<std::string> cpu_description(const MachineFacts& facts) {
  if (!facts.chip) return std::nullopt;
  auto chip = non_blank(*facts.chip);
  if (!chip) return std::nullopt;
  if (facts.processor_count == 0) return chip;
  if (facts.processor_count == 1) return fmt::format("{} \u00b7 1 thread", *chip);
  return fmt::format("{} \u00b7 {} threads", *chip, facts.processor_count);
}

const MachineFacts& machine_facts() {
  static const MachineFacts facts = [] {
    struct sysinfo si {};
    uint64_t total = 0;
    // totalram counts units of mem_unit bytes; widening first keeps the product in 64 bits. On
    // failure the total stays 0 and ram_gb is left empty.
    if (sysinfo(&si) == 0) total = static_cast<uint64_t>(si.totalram) * si.mem_unit;
    return machine_facts_from(read_file("/proc/cpuinfo"), total, os_product_version());
  }();
  return facts;
}

namespace {
const std::optional<std::string>& gpu_name() {
  // Kept apart from machine_facts so that asking only for the processor text doesn't scan the
  // graphics devices.
  static const std::optional<std::string> name = gpu_name_from_drm("/sys/class/drm");
  return name;
}
}  // namespace

MachineInfo detect_machine_info(std::string os) {
  const MachineFacts& f = machine_facts();
  MachineInfo m;
  m.os = std::move(os);
  m.chip = f.chip;
  m.ram_gb = f.ram_gb;
  m.gpu = gpu_name();
  m.os_version = f.os_version;
  return m;
}

std::optional<std::string> cached_cpu_description() { return cpu_description(machine_facts()); }

EngineInfo engine_info_from_descriptor(const EngineDescriptor& d) {
  EngineInfo e;
  e.asr = d.engine_name;
  e.asr_model = d.model_id;
  e.asr_backend = d.backend.display();
  return e;
}

EngineInfo engine_info_for_load_failed(std::string model_id) {
  EngineInfo e = EngineInfo::unknown();
  e.asr_model = std::move(model_id);
  return e;
}

std::string AsrBackend::display() const {
  // The order must follow the values of Kind, which index this table. Other lies past its end and
  // has to return before the lookup.
  static constexpr std::string_view kNames[] = {"cpu", "metal", "vulkan", "cuda", "coreml", "directml"};
  if (kind == Kind::Other) return other;
  return std::string(kNames[static_cast<size_t>(kind)]);
}

std::optional<std::string> mount_point_for(const std::filesystem::path& path,
                                           const std::vector<std::string>& mount_points) {
  const auto target = path.lexically_normal();
  std::optional<std::string> best;
  size_t best_len = 0;
  for (const auto& mp : mount_points) {
    const auto mount = std::filesystem::path(mp).lexically_normal();
    auto m = mount.begin();
    auto t = target.begin();
    size_t len = 0;
    // Compares whole components, so /data doesn't cover /database. The empty component left by a
    // trailing slash ends the mount point.
    for (; m != mount.end() && !m->empty(); ++m, ++t, ++len)
      if (t == target.end() || *m != *t) break;
    if (m != mount.end() && !m->empty()) continue;
    if (!best || len >= best_len) {
      best = mp;
      best_len = len;
    }
  }
  return best;
}

std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  std::vector<std::string> mounts;
  if (FILE* f = setmntent("/proc/self/mounts", "r")) {
    // The strings in entry point into buf, which the next call overwrites, so each mount point is
    // copied out at once.
    mntent entry{};
    char buf[4096];
    while (getmntent_r(f, &entry, buf, sizeof buf)) mounts.emplace_back(entry.mnt_dir);
    endmntent(f);
  }
  // A relative path would lack the root component and match no mount point.
  auto mp = mount_point_for(std::filesystem::absolute(path), mounts);
  if (!mp) return std::nullopt;
  struct statvfs st {};
  if (statvfs(mp->c_str(), &st) != 0) return std::nullopt;
  // Asking about the mount point means the path itself need not exist yet. f_bavail counts the
  // blocks open to unprivileged users, in units of f_frsize.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace dravo::pipeline_runner
