#include "app/assistant/connect/deeplink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/assistant/assistant_test_support.h"

namespace dravo::app::assistant::connect {
namespace {

namespace fs = std::filesystem;

// xdg-mime and xdg-open played by scripts on a private PATH: the first names a handler
// only for the schemes listed in "handled", the second records what it was given.
class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    script("xdg-mime",
           "#!/bin/sh\ngrep -qx \"${3#x-scheme-handler/}\" \"$(dirname \"$0\")/handled\" && echo recorder.desktop\n");
    script(
        "xdg-open",
        "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened.tmp\" && mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"\n");
    std::ofstream(dir_.path() / "handled") << "cursor\n";
    ::setenv("PATH", (dir_.path().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  void script(const char* name, const std::string& text) {
    std::ofstream(dir_.path() / name) << text;
    fs::permissions(dir_.path() / name, fs::perms(0755));
  }
  // The forked opener writes its file a moment after the call returns.
  std::string opened() {
    for (int i = 0; i < 500 && !fs::exists(dir_.path() / "opened"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir_.path() / "opened");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir dir_;
  std::string old_path_;
};

TEST_F(Opener, ALinkGoesToItsHandlerAndOneNobodyHandlesIsRefused) {
  const std::string link = cursor_install_url("/opt/dravo/dravo-app");
  ASSERT_TRUE(open_in_system(link));
  EXPECT_EQ(opened(), link);
  auto refused = open_in_system(vscode_install_url("/opt/dravo/dravo-app"));
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace dravo::app::assistant::connect
