// The interface files compiled into the program, each Brotli-compressed; the table is
// generated at build time from the web interface that ui/ builds.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace dravo::shell {

struct PackedAsset {
  std::string_view key;     // "/index.html"
  std::string_view mime;    // "text/html"
  std::string_view brotli;  // the compressed bytes
  size_t size;              // the bytes once decompressed
};

std::span<const PackedAsset> packed_assets();

}  // namespace dravo::shell
