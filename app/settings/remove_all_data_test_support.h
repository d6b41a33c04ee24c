// Shared by the removal tests: writing a file of a given size, and a file system whose
// one-pass removal of one folder fails, as an open file inside would make it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "app/settings/remove_all_data.h"

namespace dravo::app::settings::testing {

inline void put(const std::filesystem::path& path, size_t bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

class StuckTree final : public WipeFileSystem {
 public:
  explicit StuckTree(std::filesystem::path stuck) : stuck_(std::move(stuck)) {}
  std::error_code remove_tree(const std::filesystem::path& path) override {
    if (path == stuck_) return std::make_error_code(std::errc::device_or_resource_busy);
    return WipeFileSystem::remove_tree(path);
  }

 private:
  std::filesystem::path stuck_;
};

}  // namespace dravo::app::settings::testing
