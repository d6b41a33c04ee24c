// Test rig for the command router: a settings state in a fresh folder, the managed
// states holding it, a recording host and the router, with calls answered as futures.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>
#include <functional>
#include <future>
#include <optional>
#include <memory>
#include <string>

#include "app/commands/recording_host.h"
#include "app/commands/router.h"
#include "app/state/test_app_state.h"
#include "core/config/config_file.h"
#include "core/config/test_files.h"

namespace dravo::commands::testing {

struct Answer {
  bool ok = false;
  std::string json;
  bool operator==(const Answer&) const = default;
};
inline void PrintTo(const Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "err ") << a.json; }

// The settings view's value at `key`, parsed from a reply (null when absent).
inline json::Value view_key(const Answer& a, std::string_view key) {
  auto v = json::parse(a.json);
  EXPECT_TRUE(v) << a.json;
  const json::Value* found = v ? v->find(key) : nullptr;
  return found ? *found : json::Value();
}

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
  // `hooks`: changes to the settings state's neighbours (after the failing disk is in).
  explicit RouterRig(bool with_app_state = true, std::optional<std::string> config_json = std::nullopt,
                     std::function<void(app::AppStateHooks&)> hooks = {}) {
    if (config_json) {
      std::filesystem::create_directories(config_path().parent_path());
      std::ofstream(config_path(), std::ios::binary) << *config_json;
    }
    if (with_app_state) {
      auto state = app::init_test_app_state(dir_.path(), [disk = disk_, hooks](app::AppStateHooks& h) {
        h.save_file = [disk](const std::filesystem::path& path, const config::AppConfig& c,
                             const std::optional<config::NewerVersion>& newer) -> Status<config::ConfigError> {
          if (disk->fail_now()) return Err(config::ConfigError::write("the disk is full"));
          return config::save(path, c, newer);
        };
        if (hooks) hooks(h);
      });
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

  // From the `after`-th next save on (0: the next one), every settings save fails
  // with "could not write config: the disk is full".
  void fail_saves(int after = 0) { disk_->saves_left.store(after); }
  // The events sent to the web views so far: name and payload.
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(events_->mu);
    return events_->list;
  }
  size_t events_named(std::string_view name) const {
    size_t n = 0;
    for (const auto& e : events()) n += e.first == name;
    return n;
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path config_path() const { return dir_.path() / "data" / "config.json"; }

 private:
  struct Disk {
    std::atomic<int> saves_left{-1};  // -1: never fail
    bool fail_now() {
      int left = saves_left.load();
      while (left > 0 && !saves_left.compare_exchange_weak(left, left - 1)) {
      }
      return left == 0;
    }
  };
  struct Events {
    mutable std::mutex mu;
    std::vector<std::pair<std::string, std::string>> list;
  };
  config::testing::ScopedTestDir dir_{"dravo-router-"};
  std::shared_ptr<Disk> disk_ = std::make_shared<Disk>();
  std::shared_ptr<Events> events_ = std::make_shared<Events>();

 public:
  std::shared_ptr<app::AppState> app_state;
  std::shared_ptr<ManagedStates> states = std::make_shared<ManagedStates>();
  std::shared_ptr<RecordingHost> host =
      std::make_shared<RecordingHost>([events = events_](std::string_view name, const std::string& payload) {
        std::lock_guard lock(events->mu);
        events->list.emplace_back(std::string(name), payload);
      });
  std::unique_ptr<Router> router;
};

}  // namespace dravo::commands::testing
