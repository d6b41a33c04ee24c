// Dialogs for tests: each answers what the test set and records what it was asked.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/file_dialogs.h"

namespace dravo::shell::testing {

class FakeSaveDialog final : public SaveDialog {
 public:
  DialogAnswer answer = std::optional<std::filesystem::path>{};
  DialogAnswer ask(const SaveRequest& request) override {
    std::lock_guard lock(mu_);
    asked.push_back(request);
    return answer;
  }
  std::vector<SaveRequest> asked;

 private:
  std::mutex mu_;
};

class FakeFolderDialog final : public FolderDialog {
 public:
  DialogAnswer answer = std::optional<std::filesystem::path>{};
  DialogAnswer ask(const std::string& title) override {
    std::lock_guard lock(mu_);
    titles.push_back(title);
    return answer;
  }
  std::vector<std::string> titles;

 private:
  std::mutex mu_;
};

}  // namespace dravo::shell::testing
