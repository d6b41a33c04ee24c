/*
 * Checks page codes, the extension taken from a picture's path, and the error for a session bus
 * that cannot be reached. The first two run through tables of input and expected result; the last
 * needs no running bus, since its address points at a missing socket.
 */
#include "notice/linux_notifier.h"

#include <gtest/gtest.h>

#include "notice/notifier.h"

namespace dravo::notice {
namespace {

TEST(NoticePages, CodesNameTheMainWindowPages) {
  // Covers both sides of the upper bound: 13 is the last page, 14 the first code without one.
  const std::pair<uint8_t, std::optional<std::string_view>> cases[] = {
      {0, "home"},
      {1, "dictation_history"},
      {3, "dictation_settings"},
      {4, "meetings_recorder"},
      {9, "settings_devices"},
      {10, "settings_models"},
      {13, "settings_about"},
      {14, std::nullopt},
      {kNoClickAction, std::nullopt},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(page_name(code), name) << int(code);
}

TEST(NoticePictures, TheCopyKeepsTheExtensionOfTheLastComponent) {
  // Letter case is kept, and a leading dot, a trailing dot or a non-UTF-8 extension gives none.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"notice-thumb.png", "png"}, {"/a/b.c/photo.JPG", "JPG"}, {"archive.tar.gz", "gz"},
      {"README", std::nullopt},    {".png", std::nullopt},      {"..", std::nullopt},
      {"dir/", std::nullopt},      {"trailing.", std::nullopt}, {"bad.\xff", std::nullopt},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(picture_extension(path), ext) << path;
}

TEST(LinuxNotifier, UnreachableBusIsANoServerError) {
  LinuxNotifier notifier({}, LinuxNotifierOptions{"unix:path=/nonexistent/dravo-test-bus"});
  for (int attempt = 0; attempt < 2; ++attempt) {  // the second call tries to connect again
    auto shown = notifier.show({"Dravo: test", "body", std::nullopt});
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().kind, NoticeError::Kind::NoServer);
    EXPECT_TRUE(shown.error().message.starts_with("could not reach the session bus: ")) << shown.error().message;
  }
}

}  // namespace
}  // namespace dravo::notice
