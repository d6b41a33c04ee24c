// The payload files the interface's tests read: the command tests write each reply
// they pin down into ui/src/golden/, so both sides test against one contract.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/base/json.h"

namespace dravo::commands::testing {

// Writes `json` (checked to parse) as ui/src/golden/{name}, rewriting the file only
// when its bytes differ, so an unchanged contract leaves the tree untouched.
inline void write_golden(const std::string& name, const std::string& json) {
  ASSERT_TRUE(json::parse(json)) << name << ": " << json;
  const std::filesystem::path path = std::filesystem::path(DRAVO_UI_GOLDEN_DIR) / name;
  std::string before;
  if (std::ifstream in(path, std::ios::binary); in) {
    std::ostringstream text;
    text << in.rdbuf();
    before = text.str();
  }
  const std::string after = json + "\n";
  if (before == after) return;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << after;
}

}  // namespace dravo::commands::testing
