/*
 * Finds out which compute backend a server binary offers by running it with a listing flag and
 * reading its output. A probe looks in a process-wide cache first, then builds the command, runs
 * it, parses the text and stores the answer under the server path. A run that fails is stored too,
 * as the default CPU probe, so it is not tried again in this process.
 */
#include "core/llm/local_runtime/backend.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/llm/local_runtime/text.h"

namespace dravo::llm {
namespace fs = std::filesystem;
namespace {

using text::trim;

constexpr std::string_view kTarget = "dravo_core::llm::local_runtime";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts letters followed by at least one digit and nothing else, in any letter case: "ROCm1"
// gives Rocm, while "CUDA" and "CUDA0x" give nothing.
std::optional<ComputeBackend> family(std::string_view name) {
  size_t letters = 0;
  while (letters < name.size() && is_ascii_letter(name[letters])) ++letters;
  if (letters == 0 || letters == name.size()) return std::nullopt;
  for (size_t i = letters; i < name.size(); ++i)
    if (!is_ascii_digit(name[i])) return std::nullopt;
  const std::string lower = unicode::to_lower(name.substr(0, letters));
  // Metal devices are known by "mtl" alone, so a line starting with "Metal0:" is passed over.
  if (lower == "mtl") return ComputeBackend::Metal;
  if (lower == "hip" || lower == "rocm") return ComputeBackend::Rocm;
  if (lower == "cuda") return ComputeBackend::Cuda;
  if (lower == "vulkan") return ComputeBackend::Vulkan;
  return std::nullopt;
}

struct ProbeCache {
  std::mutex mu;
  std::vector<std::pair<fs::path, BackendProbe>> entries;
};
// Allocated once and never deleted, so threads still running while static objects are destroyed
// can use the mutex and the entries.
ProbeCache& cache() {
  static ProbeCache* c = new ProbeCache;
  return *c;
}

}  // namespace

std::string_view backend_name(ComputeBackend backend) {
  switch (backend) {
    case ComputeBackend::Cpu: return "cpu";
    case ComputeBackend::Vulkan: return "vulkan";
    case ComputeBackend::Metal: return "metal";
    case ComputeBackend::Cuda: return "cuda";
    case ComputeBackend::Rocm: return "rocm";
  }
  // Reached only by a value outside the enumerators, for example one cast from a stray number.
  return "cpu";
}

json::Result<ComputeBackend> decode_backend(const json::Value& v) {
  static constexpr json::Word<ComputeBackend> kWords[] = {{"cpu", ComputeBackend::Cpu},
                                                          {"vulkan", ComputeBackend::Vulkan},
                                                          {"metal", ComputeBackend::Metal},
                                                          {"cuda", ComputeBackend::Cuda},
                                                          {"rocm", ComputeBackend::Rocm}};
  return json::decode_unit_enum(v, kWords);
}

ProcessCommand server_command(const fs::path& server_path) {
  ProcessCommand cmd;
  cmd.program = server_path;
  if (server_path.has_parent_path()) {
    std::string value = server_path.parent_path().string();
    const char* inherited = std::getenv("LD_LIBRARY_PATH");
    // The colon is added only together with a non-empty value, because the loader reads an empty
    // entry in this variable as the current directory. A server in /opt/a with /usr/lib inherited
    // gives "/opt/a:/usr/lib".
    if (inherited && *inherited && unicode::is_valid_utf8(inherited)) value += std::string(":") + inherited;
    cmd.set_env("LD_LIBRARY_PATH", std::move(value));
  }
  return cmd;
}

Result<std::string, IoError> list_devices(const fs::path& server_path, std::chrono::milliseconds timeout) {
  ProcessCommand cmd = server_command(server_path);
  cmd.args = {"--list-devices"};
  auto out = output_with_timeout(cmd, timeout);
  if (!out) return Err(out.error());
  // The line feed keeps an unfinished last line of standard output from running into the first
  // line of standard error, which would hide a device there from the line parser.
  return unicode::from_utf8_lossy(out->stdout_bytes) + "\n" + unicode::from_utf8_lossy(out->stderr_bytes);
}

BackendProbe parse_device_listing(std::string_view listing) {
  size_t start = 0;
  while (start < listing.size()) {
    const size_t nl = listing.find('\n', start);
    std::string_view line = listing.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A last line without a line feed moves start to the end, which finishes the loop after that
    // line.
    start = nl == std::string_view::npos ? listing.size() : nl + 1;
    line = trim(line);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto backend = family(line.substr(0, colon));
    if (!backend) continue;
    const std::string_view desc = trim(line.substr(colon + 1));
    BackendProbe probe{*backend, std::nullopt, std::nullopt};
    // Searching from the right keeps parentheses inside a name: "Card (Rev 2) (100 MiB)" gives the
    // name "Card (Rev 2)" and 100.
    const size_t open = desc.rfind('(');
    if (open != std::string_view::npos && !desc.empty() && desc.back() == ')') {
      // The opening and closing parentheses are different characters here, so the length cannot
      // wrap below zero.
      std::string_view inner = desc.substr(open + 1, desc.size() - open - 2);
      // The total stands before the comma: "21845 MiB, 20000 MiB free" is cut to "21845 MiB".
      inner = trim(inner.substr(0, inner.find(',')));
      constexpr std::string_view kMib = " MiB";
      if (inner.size() >= kMib.size() && inner.substr(inner.size() - kMib.size()) == kMib) {
        if (auto mib = text::parse_unsigned<uint64_t>(trim(inner.substr(0, inner.size() - kMib.size())))) {
          probe.device_total_mib = *mib;
          const std::string_view name = trim(desc.substr(0, open));
          if (!name.empty()) probe.device = std::string(name);
          return probe;
        }
      }
    }
    // Without a readable size the whole description becomes the name, so "Card (lots MiB)" is kept
    // as it is.
    if (!desc.empty()) probe.device = std::string(desc);
    return probe;
  }
  return {};
}

BackendProbe probe_backend(const fs::path& server_path) {
  auto& c = cache();
  {
    std::lock_guard lock(c.mu);
    for (const auto& [path, probe] : c.entries)
      if (path == server_path) return probe;
  }
  BackendProbe result;
  auto listing = list_devices(server_path);
  if (!listing) {
    log::warn(kTarget, "local-LLM backend probe failed; falling back to CPU",
              {{"bin", server_path.string()}, {"error", listing.error().message}});
  } else {
    result = parse_device_listing(*listing);
  }
  std::lock_guard lock(c.mu);
  c.entries.emplace_back(server_path, result);
  // Two threads that both missed the cache may each append an entry for one path. Searching from
  // the front gives both the entry added first, so every caller sees the same probe.
  for (const auto& [path, probe] : c.entries)
    if (path == server_path) return probe;
  return result;
}

}  // namespace dravo::llm
