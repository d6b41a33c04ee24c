/*
 * Compares the last applied model with the next one and sends the layer the differences. The
 * public methods take the mutex, and apply_status relies on it being held. The menu half works
 * from `shown_` and `model_`, the icon half from the values the layer accepted, so a refused icon
 * is sent again but a refused menu change is not.
 */
#include "app/tray/tray_view.h"

#include <algorithm>

#include "app/tray/tray.h"
#include "core/base/log.h"

namespace dravo::app::tray {

namespace {

constexpr std::string_view kTarget = "dravo_app::tray";

void warn_on(const Status<std::string>& done, std::string_view message) {
  if (!done) log::warn(kTarget, message, {{"err", done.error()}});
}

}  // namespace

TrayView::TrayView(TrayLayer& layer) : layer_(layer), applied_tooltip_(kTrayTitle) {
  std::lock_guard lock(mu_);
  // Old and new model are the same object here, so it is the fresh insert of the status entry that
  // gets its line written.
  apply_status(model_);
}

void TrayView::apply(TrayModel next) {
  std::lock_guard lock(mu_);
  const std::string tooltip = tooltip_for(next);
  const TrayIcon icon = icon_for(next);
  apply_status(next);
  // The applied values stay as they are, so a difference still pending is sent by a later apply
  // that finds an icon.
  if (!layer_.has_icon()) return;
  // What failed stays unapplied, so the next apply tries again.
  if (icon != applied_icon_) {
    if (auto set = layer_.set_icon(icon)) applied_icon_ = icon;
    else warn_on(set, "could not set the tray icon");
  }
  if (tooltip != applied_tooltip_) {
    if (auto set = layer_.set_tooltip(tooltip)) applied_tooltip_ = tooltip;
    else warn_on(set, "could not set the tray tooltip");
  }
}

void TrayView::apply_status(const TrayModel& next) {
  const TrayModel& old = model_;
  const std::vector<ItemId> wanted = items_for(next);
  // Removals come first. As long as items_for keeps a fixed order, what stays is in wanted order
  // and the insert positions below match the menu.
  std::erase_if(shown_, [&](ItemId id) {
    if (std::find(wanted.begin(), wanted.end(), id) != wanted.end()) return false;
    (void)layer_.remove(id);  // a failed removal is ignored
    return true;
  });
  auto set_text = [&](ItemId id) {
    if (id == ItemId::Status || is_separator(id)) return;
    warn_on(layer_.set_text(id, text_for(id, next)), "could not set a tray item's text");
  };
  bool status_inserted = false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    const ItemId id = wanted[i];
    if (i < shown_.size() && shown_[i] == id) {
      if (text_for(id, old) != text_for(id, next)) set_text(id);
      continue;
    }
    set_text(id);
    if (auto inserted = layer_.insert(id, i); !inserted)
      log::warn(kTarget, "could not insert a tray item", {{"err", inserted.error()}, {"at", uint64_t{i}}});
    // Recorded even when the insert failed, so that index i keeps matching `wanted` for the
    // entries that follow.
    shown_.insert(shown_.begin() + static_cast<std::ptrdiff_t>(i), id);
    if (id == ItemId::Status) status_inserted = true;
  }
  if (std::find(shown_.begin(), shown_.end(), ItemId::Status) != shown_.end()) {
    const TrayStatus was = status_for(old), is = status_for(next);
    if (status_inserted || was.text != is.text)
      warn_on(layer_.set_status_text(is.text), "could not set the status line");
    if (status_inserted || was.target.has_value() != is.target.has_value())
      warn_on(layer_.set_status_enabled(is.target.has_value()), "could not enable the status line");
    if (status_inserted || was.tone != is.tone) warn_on(layer_.set_status_dot(is.tone), "could not set the status dot");
  }
  // Comes last because `old` refers to model_, and the comparisons above need its former value.
  model_ = next;
}

TrayModel TrayView::model() const {
  std::lock_guard lock(mu_);
  return model_;
}

std::vector<ItemId> TrayView::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

}  // namespace dravo::app::tray
