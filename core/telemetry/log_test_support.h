// Small helpers shared by the logging tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace dravo::logging::testing_support {

// An empty folder for the running test, unique within the machine's temporary folder.
inline std::filesystem::path fresh_test_dir(const std::string& prefix) {
  auto dir =
      std::filesystem::path(testing::TempDir()) /
      (prefix + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace dravo::logging::testing_support
