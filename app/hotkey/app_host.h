// The dictation driver's view of the application: the settings a start reads, taken
// from the settings state when it exists.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/hotkey/neighbours.h"

namespace dravo::app {
class AppState;
}

namespace dravo::app::hotkey {

class AppDictationHost : public dravo::hotkey::DictationHost {
 public:
  // `app` may be null (the settings state did not start); `legacy` maps a retired
  // model id to its successor; `cancel_notes` stops a running meeting-notes pass;
  // `present` tells whether a model's files are all there (none: always); `trouble`
  // reads the dictation model's download (none: no trouble).
  AppDictationHost(std::shared_ptr<AppState> app, std::function<std::string(const std::string&)> legacy,
                   std::function<void()> cancel_notes, bool overlay_can_click,
                   std::function<bool(const std::string&)> present = {},
                   std::function<dravo::hotkey::ModelDownloadTrouble()> trouble = {})
      : app_(std::move(app)),
        legacy_(std::move(legacy)),
        cancel_notes_(std::move(cancel_notes)),
        present_(std::move(present)),
        trouble_(std::move(trouble)),
        can_click_(overlay_can_click) {}

  std::optional<dravo::hotkey::DictationSettings> dictation_settings() override;
  std::string resolve_legacy_model_id(const std::string& id) override { return legacy_ ? legacy_(id) : id; }
  void cancel_notes_pass() override {
    if (cancel_notes_) cancel_notes_();
  }
  bool overlay_can_click() override { return can_click_; }
  bool model_files_present(const std::string& id) override { return !present_ || present_(id); }
  dravo::hotkey::ModelDownloadTrouble dictation_download_trouble() override {
    return trouble_ ? trouble_() : dravo::hotkey::ModelDownloadTrouble::None;
  }

 private:
  std::shared_ptr<AppState> app_;
  std::function<std::string(const std::string&)> legacy_;
  std::function<void()> cancel_notes_;
  std::function<bool(const std::string&)> present_;
  std::function<dravo::hotkey::ModelDownloadTrouble()> trouble_;
  bool can_click_;
};

}  // namespace dravo::app::hotkey
