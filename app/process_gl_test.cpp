/*
 * Checks the render node search against a scratch folder and the GL switch against this process's
 * real environment, which the second test first puts into a known state.
 */
#include "app/process_gl.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace dravo::app {
namespace {

namespace fs = std::filesystem;

TEST(ProcessGl, ARenderNodeIsFoundByItsName) {
  // The process id keeps parallel runs apart, and remove_all clears what an earlier run left.
  const fs::path dri = fs::temp_directory_path() / ("dravo-dri-" + std::to_string(::getpid()));
  fs::remove_all(dri);
  EXPECT_FALSE(has_render_node(dri)) << "a missing folder has none";
  fs::create_directories(dri);
  std::ofstream(dri / "card0");
  EXPECT_FALSE(has_render_node(dri)) << "a display node alone is no render node";
  std::ofstream(dri / "renderD128");
  EXPECT_TRUE(has_render_node(dri));
  fs::remove_all(dri);
}

TEST(ProcessGl, TurnsGlOffForItsLifeAndLeavesTheUsersOwnSettings) {
  ::unsetenv("GDK_GL");
  ::setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/opt/mine.json", 1);
  {
    ProcessGlOff off(true);
    EXPECT_STREQ(::getenv("GDK_GL"), "disable");
    EXPECT_STREQ(::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), "/opt/mine.json");
    // The user's own variable is not listed, so the destructor will not unset it.
    EXPECT_EQ(off.set_variables(), std::vector<std::string>{"GDK_GL"});
  }
  EXPECT_EQ(::getenv("GDK_GL"), nullptr) << "the processes started later get the environment back";
  EXPECT_STREQ(::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), "/opt/mine.json");

  ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  {
    ProcessGlOff off(true);
    EXPECT_STREQ(::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), "");
  }
  EXPECT_EQ(::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
  {
    // With false the constructor returns before touching the environment, so GDK_GL stays absent,
    // as the previous object's destructor left it.
    ProcessGlOff kept(false);
    EXPECT_TRUE(kept.set_variables().empty());
    EXPECT_EQ(::getenv("GDK_GL"), nullptr);
  }
}

}  // namespace
}  // namespace dravo::app
