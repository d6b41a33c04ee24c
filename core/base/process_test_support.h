// Shared by the tests and benchmarks that run other programs: whole-file reads, waiting
// for a condition, and environment lists for a child ("NAME=value" entries).
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dravo::test_support {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `done` every `poll` until it holds or `limit` has passed; its last answer.
template <typename F>
bool wait_until(std::chrono::milliseconds limit, F done,
                std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(poll);
  }
  return done();
}

// This process's environment.
inline std::vector<std::string> this_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

inline void unset_env(std::vector<std::string>& env, const std::string& name) {
  std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
}

// `name` set to `value`, in place of any earlier entry of it.
inline void set_env(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  unset_env(env, name);
  env.push_back(name + "=" + value);
}

}  // namespace dravo::test_support
