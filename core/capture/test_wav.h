// Test helper: reads 16-bit PCM mono WAV files into floats.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace dravo::capture::testing {

// Walks the RIFF chunks from byte 12, just after the file header, and returns the samples of the
// first "data" chunk scaled to [-1, 1): -32768 becomes -1.0 and 16384 becomes 0.5. A file that
// can't be read gives an empty vector and leaves `rate` untouched.
inline std::vector<float> read_wav_i16(const std::string& path, uint32_t* rate = nullptr) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> out;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    uint32_t len;
    std::memcpy(&len, &b[at + 4], 4);
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && rate) std::memcpy(rate, &b[at + 12], 4);
    if (std::memcmp(&b[at], "data", 4) == 0) {
      for (size_t i = 0; i + 1 < len && at + 8 + i + 1 < b.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, &b[at + 8 + i], 2);
        out.push_back(static_cast<float>(v) / 32768.0f);
      }
      break;
    }
    // Chunks are padded to an even length, so a 5-byte chunk advances by 8 + 5 + 1 = 14.
    at += 8 + len + (len & 1);
  }
  return out;
}

}  // namespace dravo::capture::testing
