#include "app/tray/tray.h"

#include <gtest/gtest.h>

namespace dravo::app::tray {
namespace {

TEST(TrayImage, TheStoredImageDecodesAtItsSize) {
  auto image = decode_tray_image(embedded_tray_image());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 64);
  EXPECT_EQ(image->height, 64);
}

TEST(TrayImage, BytesThatAreNoImageGiveTheDecodersError) {
  const std::vector<uint8_t> cases[] = {{}, {'n', 'o', 't', ' ', 'p', 'n', 'g'}};
  for (const auto& bytes : cases) {
    auto image = decode_tray_image(bytes);
    ASSERT_FALSE(image);
    EXPECT_FALSE(image.error().empty());
  }
}

TEST(TrayMenu, TheStandInOpensAndQuits) {
  std::vector<std::string> chosen;
  auto entries = standin_tray_menu([&] { chosen.push_back("open"); }, [&] { chosen.push_back("quit"); })();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "Open Dravo");
  EXPECT_EQ(entries[1].label, "Quit Dravo");
  entries[1].chosen();
  entries[0].chosen();
  EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "open"}));
}

}  // namespace
}  // namespace dravo::app::tray
