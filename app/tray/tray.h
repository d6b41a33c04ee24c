// The tray icon: an AppIndicator (StatusNotifierItem) with id "main-tray", title
// "Dravo", the program's own 64 x 64 image and a menu. The menu's entries come from the
// tray's owner (`TrayMenuSource`); until that exists, the stand-in offers "Open Dravo"
// and "Quit Dravo". What the attention items want shown reaches it through `update`.
//
// Create, update and destroy on the main thread; entries are chosen on it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/lifecycle/attention_publisher.h"
#include "core/base/result.h"

namespace dravo::app::tray {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTitle = "Dravo";

struct TrayMenuEntry {
  std::string label;
  std::function<void()> chosen;
};
using TrayMenuSource = std::function<std::vector<TrayMenuEntry>()>;

// "Open Dravo" (the main window, no page) and "Quit Dravo" (quit, asking first while a
// meeting records).
TrayMenuSource standin_tray_menu(std::function<void()> open, std::function<void()> quit);

// The image stored in the program.
std::span<const uint8_t> embedded_tray_image();

// A decoded image: its PNG bytes, known to decode.
struct TrayImage {
  std::vector<uint8_t> png;
  int width = 0;
  int height = 0;
};
// The decoder's error text when the bytes are not an image.
Result<TrayImage, std::string> decode_tray_image(std::span<const uint8_t> bytes);

class Tray {
 public:
  virtual ~Tray() = default;
  // The first notice item and the first model download of the attention items.
  virtual void update(std::optional<lifecycle::TrayNote> notice, std::optional<lifecycle::TrayNote> fetching) = 0;
};

// The AppIndicator; the image is written to `icon_dir` (created 0700) for the panel to
// read. The shell's error text when it cannot be built.
Result<std::unique_ptr<Tray>, std::string> create_linux_tray(const TrayImage& image,
                                                             std::vector<TrayMenuEntry> entries,
                                                             const std::filesystem::path& icon_dir);

}  // namespace dravo::app::tray
