// Test helper: speech made with espeak-ng and sox, as 16 kHz mono float samples.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dravo::pipeline_runner::test_speech {

// 16 kHz mono samples of `text` spoken by espeak-ng; empty when the tools fail.
inline std::vector<float> speak(const std::string& text, const std::filesystem::path& dir, int index) {
  namespace fs = std::filesystem;
  const fs::path wav = dir / ("phrase" + std::to_string(index) + ".wav");
  const fs::path raw = dir / ("phrase" + std::to_string(index) + ".f32");
  const std::string cmd = "espeak-ng -s 150 -w '" + wav.string() + "' '" + text + "' && sox '" + wav.string() +
                          "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + raw.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> out(fs::file_size(raw) / sizeof(float));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  return out;
}

}  // namespace dravo::pipeline_runner::test_speech
