// Helpers for the tests of the application's meeting state and the views over it:
// a temporary data folder and a state whose data folder it is.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/meeting/state.h"

namespace dravo::app::meeting::testing {

// A temporary folder for one test, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/dravo-mstate-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A state over `data` as the local data folder, with no notes runner maker.
inline std::shared_ptr<MeetingState> state_over(const std::filesystem::path& data) {
  MeetingStateEnv env;
  env.data_folder = [data]() -> Result<std::filesystem::path, std::string> { return data; };
  return std::make_shared<MeetingState>(std::move(env));
}

}  // namespace dravo::app::meeting::testing
