// The main window's saved frame, window-state.json in the application data folder:
// read at start-up, fitted to the monitors connected now and applied before the first
// show; written when the user closes the main window and at exit.
//
// One reader serves both the restore and the save: a record is used only when x and y
// are finite and width and height are finite and above 0. The file is written through
// the atomic-file helper (0600) into a 0700 folder. Main thread (or any thread with a
// shell that forwards its calls); failures are logged under "dravo_app::window".
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "app/shell/shell.h"

namespace dravo::shell {

struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Frame&) const = default;
};

struct Saved {
  Frame frame;
  bool maximized = false;
  bool operator==(const Saved&) const = default;
};

class WindowStates;

// The record in the file at `path`, or none (missing, unreadable, not UTF-8, not
// strict JSON, a missing or repeated field, or an unusable frame).
std::optional<Saved> read_saved(const std::filesystem::path& path);
// The compact JSON text of the record, keys in the order frame, maximized.
std::string saved_json(const Saved& saved);

// Where `saved` goes among `monitors` (logical rectangles are each monitor's work area
// divided by its own scale): inside the monitor it overlaps most (the later one on a
// tie), else centred on `holding`, else on `primary`, else on the first monitor; none
// when there is no monitor at all.
std::optional<Frame> fit_frame(const Frame& saved, const std::vector<Monitor>& monitors,
                               const std::optional<Monitor>& holding, const std::optional<Monitor>& primary);

// Start-up: applies the saved frame to the window "main" and registers the pending
// maximise in `states` when the frame was applied.
void restore_main_window(Shell& shell, const std::filesystem::path& path, WindowStates& states);
// Saves the main window's frame; a minimised or full-screen window is not saved, and a
// maximised one keeps the frame of the record before it.
void save_main_window(Shell& shell, const std::filesystem::path& path);

}  // namespace dravo::shell
