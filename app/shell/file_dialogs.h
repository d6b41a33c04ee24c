// The desktop's file dialogs for the Markdown exports: a save dialog for one meeting's
// file and a folder picker for a project's files. `GtkSaveDialog` and `GtkFolderDialog`
// show GtkFileChooserNative (the desktop portal's dialog where there is one) on the
// shell's main thread; the caller's thread waits for the answer, so never call them on
// the main thread itself. Tests use `FakeSaveDialog` / `FakeFolderDialog`
// (app/shell/file_dialogs_test_support.h). Safe to call from any other thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace dravo::shell {

// What a dialog answered: none when the user cancelled, else the chosen local path.
// The error text when the chosen location is not a local path.
using DialogAnswer = Result<std::optional<std::filesystem::path>, std::string>;

struct SaveRequest {
  std::string proposed_name;           // "2025-03-07 09-05 UTC Weekly sync.md"
  std::string filter_name;             // "Markdown"
  std::string extension;               // "md"
  std::string title = "Save meeting";  // heads the dialog
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Blocks until the user answers.
  virtual DialogAnswer ask(const SaveRequest& request) = 0;
};

class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  // Blocks until the user answers; `title` heads the dialog.
  virtual DialogAnswer ask(const std::string& title) = 0;
};

// Runs a piece of work on the shell's main thread and returns once it has run.
using RunOnMain = std::function<void(std::function<void()>)>;

class GtkSaveDialog final : public SaveDialog {
 public:
  explicit GtkSaveDialog(RunOnMain run_on_main) : run_on_main_(std::move(run_on_main)) {}
  DialogAnswer ask(const SaveRequest& request) override;

 private:
  RunOnMain run_on_main_;
};

class GtkFolderDialog final : public FolderDialog {
 public:
  explicit GtkFolderDialog(RunOnMain run_on_main) : run_on_main_(std::move(run_on_main)) {}
  DialogAnswer ask(const std::string& title) override;

 private:
  RunOnMain run_on_main_;
};

}  // namespace dravo::shell
