// The compute backend of the shipped inference server, from one run of
// "llama-server --list-devices" per server path and process (any failure gives the
// CPU), and `server_command`, the start of every command that runs the server.
//
// Safe to call from any thread; `probe_backend` blocks while the listing runs (at
// most 20 s) and never holds its cache lock meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/llm/local_runtime/process.h"

namespace dravo::llm {

enum class ComputeBackend : uint8_t { Cpu = 0, Vulkan = 1, Metal = 2, Cuda = 3, Rocm = 4 };
std::string_view backend_name(ComputeBackend backend);  // "cpu", "vulkan", "metal", "cuda", "rocm"
// The stored records' backend: the exact word, or a one-key object of the word with a
// null value; anything else fails naming the accepted words.
json::Result<ComputeBackend> decode_backend(const json::Value& v);

struct BackendProbe {
  ComputeBackend backend = ComputeBackend::Cpu;
  std::optional<std::string> device;
  std::optional<uint64_t> device_total_mib;
  bool operator==(const BackendProbe&) const = default;
};

inline constexpr std::chrono::milliseconds kListDevicesTimeout{20'000};

// The server as a command: its folder first on LD_LIBRARY_PATH, then the inherited
// value when that is set, valid UTF-8 and not empty.
ProcessCommand server_command(const std::filesystem::path& server_path);

// Standard output, a line feed, standard error (invalid UTF-8 replaced).
Result<std::string, IoError> list_devices(const std::filesystem::path& server_path,
                                          std::chrono::milliseconds timeout = kListDevicesTimeout);
// The first line of a listing that names a known device family, else the CPU.
BackendProbe parse_device_listing(std::string_view listing);
// Cached per server path for the whole run.
BackendProbe probe_backend(const std::filesystem::path& server_path);

}  // namespace dravo::llm
