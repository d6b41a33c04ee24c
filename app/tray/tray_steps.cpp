/*
 * Decodes before it builds, so bytes that fail to decode never reach create_linux_tray, and
 * `actions` is moved only once there is a picture.
 */
#include <cstdio>

#include "app/tray/tray.h"
#include "app/tray/tray_steps.h"

namespace dravo::app::tray {

Result<std::unique_ptr<Tray>, std::string> install_tray(std::span<const uint8_t> image_bytes, TrayActions actions,
                                                        const std::filesystem::path& icon_dir) {
  auto image = decode_tray_image(image_bytes);
  if (!image) {
    std::fprintf(stderr, "[tray] tray icon decode failed: %s; tray icon disabled\n", image.error().c_str());
    std::fflush(stderr);
    // The null pointer travels as a success, so a caller has to test the pointer as well as the
    // Result.
    return std::unique_ptr<Tray>();
  }
  return create_linux_tray(*image, std::move(actions), icon_dir);
}

}  // namespace dravo::app::tray
