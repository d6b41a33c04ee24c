// dravo-app resolves the machine profile at start: the shipped server beside the
// program is probed on the profile thread and the classification is logged once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/testing/app_process_test_support.h"

namespace dravo::app {
namespace {

using namespace std::chrono_literals;
using testing::App;
using testing::Home;
using testing::wait_until;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(ProfileAtStart, DravoAppClassifiesTheMachineOnceTheProbeLands) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  ASSERT_TRUE(std::filesystem::exists(DRAVO_LLAMA_SERVER)) << "the build places the server beside dravo-app";
  Home home;
  App app(home, {"--background"});
  ASSERT_TRUE(app.started()) << app.log();
  ASSERT_TRUE(wait_until(60s, [&] { return app.log().find("local model profile classified") != std::string::npos; }))
      << app.log();
  EXPECT_EQ(app.stop(), 0) << app.log();
  const std::string log = testing::without_colours(app.log());
  EXPECT_EQ(count_of(log, "local model profile classified"), 1u) << log;
  // This machine's server runs on the processor: the probe is used for this run only.
  EXPECT_NE(log.find("source=\"unsaved\""), std::string::npos) << log;
  EXPECT_NE(log.find("backend=\"cpu\""), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(home.data / "local-machine.json"));
}

}  // namespace
}  // namespace dravo::app
