// dravo-app run for end-to-end dictations under scripts/with-services: a private home
// with the fixture recognition model in its hub cache and a settings file, the
// application started as the login item starts it, the hold-to-talk key (Right Ctrl)
// held over espeak-ng speech fed to the virtual microphone, and the pasted text read
// back from a test window that holds the focus.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/testing/app_process_test_support.h"
#include "asr/registry.h"
#include "asr/silero_vad.h"
#include "core/config/config_file.h"
#include "core/pipeline_runner/lmdb_trace_store.h"

// X11 last: its Status macro would clash with ours.
#include <X11/extensions/XTest.h>

#include "core/pipeline_runner/delivery/x11/x11_test_client.h"

namespace dravo::app::testing {

inline constexpr const char* kDictationModelId = "parakeet-tdt-0.6b-v3-int8-prs";

inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool wait_for(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

inline bool services_available() { return std::getenv("DRAVO_TEST_SERVICES") && !asr::embedded_silero_model().empty(); }

// The dictation model's files, the generated graphs of its signature, in the hub cache
// folder `hub` as a download leaves them.
inline void place_dictation_model(const std::filesystem::path& hub) {
  const asr::AsrModelSpec* row = asr::find_model(kDictationModelId);
  const std::string repo = *row->source.repo;
  const auto snapshot = hub / ("models--" + repo.substr(0, repo.find('/')) + "--" + repo.substr(repo.find('/') + 1)) /
                        "snapshots" / row->source.revision;
  std::filesystem::create_directories(snapshot);
  for (const auto& file : row->source.files)
    std::filesystem::copy_file(std::filesystem::path(DRAVO_ASR_FIXTURES) / "parakeet" / "model" / file,
                               snapshot / file);
}

struct DictationRun {
  std::filesystem::path root;
  std::filesystem::path data = root / "data" / "dravo";
  std::filesystem::path hub = root / "hf" / "hub";
  std::filesystem::path log = root / "dravo-app.log";
  std::vector<std::string> extra_env;
  bool background = true;  // started as the login item starts it
  pid_t pid = -1;
  std::unique_ptr<pipeline_runner::testing::X11Client> window;

  // `settings` are the settings file's lines besides the version, key and model.
  DictationRun(const std::string& name, const std::string& settings)
      : root(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(data);
    place_dictation_model(hub);
    std::ofstream(data / "config.json") << R"({"version": 28, "hold_to_talk_key": "right_ctrl", )" << settings
                                        << R"( "asr_model": ")" << kDictationModelId
                                        << R"(", "dictation_model": {"picked": ")" << kDictationModelId << R"("}})";
    // Written back whole, as the application saves it: a file with fields missing would
    // start the run with the settings-repair notice.
    const auto loaded = config::load_or_default(data / "config.json");
    EXPECT_TRUE(config::save(data / "config.json", loaded.config, loaded.newer_config)) << settings;
  }
  ~DictationRun() {
    stop();
    std::filesystem::remove_all(root);
  }

  void start() {
    std::vector<std::string> env = private_environment(root);
    // An extra variable replaces the private environment's own of the same name.
    for (const std::string& extra : extra_env) {
      const std::string name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      env.push_back(extra);
    }
    const std::filesystem::path run_log = log;
    pid = ::fork();
    // A process group of its own, so that the helpers it starts can be waited for (end_group).
    if (pid > 0) ::setpgid(pid, pid);
    if (pid == 0) {
      ::setpgid(0, 0);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      if (FILE* out = std::fopen(run_log.c_str(), "a")) ::dup2(::fileno(out), 2);
      const std::string exe = std::string(DRAVO_BINARY_DIR) + "/app/dravo-app";
      // As the login item starts it: the main window stays hidden, so the focus stays
      // on the test's window. Otherwise as a user starts it, the main window open.
      char* argv[] = {const_cast<char*>(exe.c_str()), background ? const_cast<char*>("--background") : nullptr,
                      nullptr};
      ::execve(exe.c_str(), argv, envp.data());
      ::_exit(127);
    }
  }
  // Starts the application with the test window focused; true once push-to-talk runs.
  bool launch() {
    window = std::make_unique<pipeline_runner::testing::X11Client>(true);
    EXPECT_TRUE(window->ok());
    const size_t before = file_text(log).size();
    start();
    return wait_for(std::chrono::seconds(30),
                    [&] { return file_text(log).find("hotkey driver running", before) != std::string::npos; });
  }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!wait_for(std::chrono::seconds(10), [&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    end_group(pid);
    pid = -1;
  }
  void kill_hard() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    end_group(pid);
    pid = -1;
  }

  // Holds Right Ctrl over speech on the running application; the pasted text ("" when
  // nothing came), once the dictation's history record is written.
  std::string dictate_once() {
    const std::filesystem::path speech = root / "speech.wav";
    EXPECT_EQ(
        std::system(("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report before Friday'").c_str()),
        0);
    window->clear_pasted();
    const size_t before = file_text(log).size();
    Display* d = window->display();
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_R), True, CurrentTime);
    XFlush(d);
    EXPECT_TRUE(wait_for_recording()) << file_text(log);
    EXPECT_EQ(play_into_microphone(speech), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_R), False, CurrentTime);
    XFlush(d);
    const bool pasted = wait_for(std::chrono::seconds(60), [&] { return window->pasted().count("UTF8_STRING") > 0; });
    wait_for(std::chrono::seconds(10),
             [&] { return file_text(log).find("dictation_complete", before) != std::string::npos; });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return pasted ? window->pasted().at("UTF8_STRING") : std::string();
  }
  // One dictation in a run of its own.
  std::string dictate() {
    EXPECT_TRUE(launch()) << file_text(log);
    std::string pasted = dictate_once();
    stop();
    return pasted;
  }

  pipeline_runner::DictationTrace last_trace() {
    auto store = pipeline_runner::LmdbTraceStore::open(data / "history.redb");
    EXPECT_TRUE(store) << file_text(log);
    if (!store) return {};
    auto recent = (*store)->recent(1);
    EXPECT_TRUE(recent && recent->size() == 1u) << file_text(log);
    return recent && !recent->empty() ? recent->front().trace : pipeline_runner::DictationTrace{};
  }
};

}  // namespace dravo::app::testing
