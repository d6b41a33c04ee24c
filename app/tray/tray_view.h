// Keeps the tray menu, its status line and the icon in step with the tray's model:
// each apply removes and inserts entries to match the wanted list, sets only the texts
// that changed, and sets the icon and tooltip only when they differ from what was
// really applied. Every change goes through a `TrayLayer` (the AppIndicator's, or a
// recording one in tests); a failed change is logged and the rest of the apply goes on.
//
// `apply` runs on one thread at a time (the main thread); `model` may be read from any.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/tray/tray_model.h"
#include "core/base/result.h"

namespace dravo::app::tray {

// The menu and icon the view drives. Entries are made once; insert and remove move
// them in and out of the menu.
class TrayLayer {
 public:
  virtual ~TrayLayer() = default;
  virtual Status<std::string> insert(ItemId id, size_t at) = 0;
  virtual Status<std::string> remove(ItemId id) = 0;
  virtual Status<std::string> set_text(ItemId id, const std::string& text) = 0;
  // The status line's text, enabled flag and dot (tone 1 the recording dot, 2 the
  // attention dot, 0 none).
  virtual Status<std::string> set_status_text(const std::string& text) = 0;
  virtual Status<std::string> set_status_enabled(bool enabled) = 0;
  virtual Status<std::string> set_status_dot(uint8_t tone) = 0;
  // False when there is no panel icon: the icon and tooltip are then left alone.
  virtual bool has_icon() const = 0;
  virtual Status<std::string> set_icon(TrayIcon icon) = 0;
  virtual Status<std::string> set_tooltip(const std::string& text) = 0;
};

class TrayView {
 public:
  // Shows the initial model's menu; the icon counts as the plain image and the
  // tooltip as "Dravo" (what the panel icon is created with). `layer` outlives the view.
  explicit TrayView(TrayLayer& layer);

  void apply(TrayModel next);
  // The last applied model.
  TrayModel model() const;
  // The entries in the menu, in menu order.
  std::vector<ItemId> shown() const;

 private:
  void apply_status(const TrayModel& next);

  TrayLayer& layer_;
  mutable std::mutex mu_;
  std::vector<ItemId> shown_;
  TrayModel model_;
  TrayIcon applied_icon_ = TrayIcon::Plain;
  std::string applied_tooltip_;
};

}  // namespace dravo::app::tray
