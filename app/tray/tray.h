// The tray icon: an AppIndicator (StatusNotifierItem) with id "main-tray", title
// "Dravo", the program's own 64 x 64 image and a menu kept in step with the tray's
// model (tray_model.h): the status line, "Open Dravo", the meeting's record, pause and
// stop entries, "Settings…" and "Quit Dravo". The attention items reach it through
// `update`, the meeting's status through `set_meeting`. The title carries the tooltip.
//
// Create, update and destroy on the main thread; entries are chosen on it too.
// `app_meeting` may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/tray/tray_note.h"
#include "app/tray/tray_model.h"
#include "core/base/result.h"

namespace dravo::app::tray {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTitle = "Dravo";

// What the entries do, each called on the main thread when chosen; empty ones do nothing.
struct TrayActions {
  std::function<void(std::optional<shell::NavTarget>)> open;  // the main window, on the page
  std::function<void()> record;                               // starts a meeting
  std::function<void()> pause_or_resume;
  std::function<void()> stop;
  std::function<void()> cancel_scheduled;
  std::function<void()> update;
  std::function<void()> quit;  // asks first while a meeting records
};
// The action of one entry over the model shown when it was chosen.
void perform(const TrayActions& actions, ItemId id, const TrayModel& model);
// The application menu's meeting item: the first record or stop entry of the model's
// menu, performed. False when the menu holds neither.
bool on_app_meeting(const TrayActions& actions, const TrayModel& model);

// The image stored in the program: the panel mark, app/tray/tray_icon.png, drawn by
// app/tray/draw_tray_icon.py so that the badge never covers it.
std::span<const uint8_t> embedded_tray_image();

// A decoded image: its PNG bytes, known to decode, and its pixels as packed RGBA
// (width x height x 4; opaque where the PNG has no alpha).
struct TrayImage {
  std::vector<uint8_t> png;
  std::vector<uint8_t> rgba;
  int width = 0;
  int height = 0;
};
// The decoder's error text when the bytes are not an image.
Result<TrayImage, std::string> decode_tray_image(std::span<const uint8_t> bytes);

class Tray {
 public:
  virtual ~Tray() = default;
  // The first notice item and the first model download of the attention items.
  virtual void update(std::optional<TrayNote> notice, std::optional<TrayNote> fetching) = 0;
  virtual void set_meeting(meeting::MeetingTrayStatus status) = 0;
  virtual void set_meeting_note(std::optional<std::string> note) = 0;
  // The waiting update's label (none: no update item); main thread.
  virtual void set_update_label(std::optional<std::string> label) = 0;
  // The scheduled recording's line with its cancel item; none hides both.
  virtual void set_schedule_line(std::optional<std::string> line) { (void)line; }
  // `on_app_meeting` over the model shown now; any thread.
  virtual bool app_meeting() = 0;
};

// The AppIndicator; the image is written to `icon_dir` (created 0700) for the panel to
// read. The shell's error text when it cannot be built.
Result<std::unique_ptr<Tray>, std::string> create_linux_tray(const TrayImage& image, TrayActions actions,
                                                             const std::filesystem::path& icon_dir);

}  // namespace dravo::app::tray
