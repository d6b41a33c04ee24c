// Test rig for the command router: a settings state in a fresh folder, the managed
// states holding it, a recording host and the router, with calls answered as futures.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <memory>
#include <string>

#include "app/commands/recording_host.h"
#include "app/commands/router.h"
#include "app/state/test_app_state.h"
#include "core/config/test_files.h"

namespace dravo::commands::testing {

struct Answer {
  bool ok = false;
  std::string json;
  bool operator==(const Answer&) const = default;
};
inline void PrintTo(const Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "err ") << a.json; }

inline Answer ok(std::string json) { return {true, std::move(json)}; }
inline Answer err(std::string json) { return {false, std::move(json)}; }
// A rejection with a sentence, as its JSON string.
inline Answer err_text(const std::string& sentence) {
  json::Writer w;
  w.value(sentence);
  return {false, w.text()};
}

class RouterRig {
 public:
  // `config_json`: the settings file's text before the settings state starts.
  explicit RouterRig(bool with_app_state = true, std::optional<std::string> config_json = std::nullopt) {
    if (config_json) {
      std::filesystem::create_directories(config_path().parent_path());
      std::ofstream(config_path(), std::ios::binary) << *config_json;
    }
    if (with_app_state) {
      auto state = app::init_test_app_state(dir_.path());
      EXPECT_TRUE(state) << state.error();
      if (state) app_state = std::shared_ptr<app::AppState>(std::move(*state));
      states->manage(app_state);
    }
    router = std::make_unique<Router>(states, host);
  }
  ~RouterRig() { router.reset(); }

  std::future<Answer> call_async(std::string name, std::string args = "{}", std::string window = "main") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Reply reply(name, [promise](bool ok, std::string json) { promise->set_value(Answer{ok, std::move(json)}); });
    router->dispatch(CommandCall{std::move(name), std::move(args), std::move(window)}, std::move(reply));
    return future;
  }
  Answer call(std::string name, std::string args = "{}", std::string window = "main") {
    return call_async(std::move(name), std::move(args), std::move(window)).get();
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path config_path() const { return dir_.path() / "data" / "config.json"; }

 private:
  config::testing::ScopedTestDir dir_{"dravo-router-"};

 public:
  std::shared_ptr<app::AppState> app_state;
  std::shared_ptr<ManagedStates> states = std::make_shared<ManagedStates>();
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>(nullptr);
  std::unique_ptr<Router> router;
};

}  // namespace dravo::commands::testing
