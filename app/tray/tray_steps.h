// The tray step of start-up: decode the stored image, then build the menu and the
// icon. An image that does not decode is reported on standard error ("[tray] tray icon
// decode failed: {e}; tray icon disabled") and gives no tray for the run (a null tray,
// not an error); a tray that cannot be built is the error. Main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "app/tray/tray.h"

namespace dravo::app::tray {

Result<std::unique_ptr<Tray>, std::string> install_tray(std::span<const uint8_t> image_bytes, TrayActions actions,
                                                        const std::filesystem::path& icon_dir);

}  // namespace dravo::app::tray
