/*
 * Keeps the main window's place between runs as a small JSON record. On restore the record is
 * read, checked, fitted to the monitors by `fit_frame` and applied, position before size; on save
 * the window's state is read, turned into logical units and written out. `read_saved` serves both
 * ways, because saving a maximised window takes the frame from the earlier record. A query that
 * fails ends either path before the window or the file is touched.
 */
#include "app/shell/window_state.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/shell/windows.h"
#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/log.h"

namespace dravo::shell {

namespace {

constexpr std::string_view kTarget = "dravo_app::window";

// The one field list of the frame record: its encoder and decoder both walk it.
template <typename FrameT, typename F>
void frame_fields(FrameT& frame, F&& field) {
  // `FrameT` is `Frame` when decoding and `const Frame` when encoding, so one list can fill or
  // read the fields. The order here is the order of the keys in the file.
  field("x", frame.x);
  field("y", frame.y);
  field("width", frame.width);
  field("height", frame.height);
}

json::Result<Frame> decode_frame(const json::Value& v) {
  json::ObjectReader r(v, "Frame", 4);
  Frame frame;
  frame_fields(frame, [&](std::string_view key, double& out) { r.required(key, out); });
  return r.finish(std::move(frame));
}

json::Result<Saved> decode_saved(const json::Value& v) {
  json::ObjectReader r(v, "Saved", 2);
  Saved saved;
  r.field("frame", json::ObjectReader::Presence::Required, saved.frame, decode_frame);
  r.required("maximized", saved.maximized);
  return r.finish(std::move(saved));
}

// Negative x and y pass, since a monitor may lie left of or above the origin; NaN, infinity and a
// zero size do not.
bool usable(const Frame& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height) && f.width > 0 &&
         f.height > 0;
}

Frame logical(const Monitor& m) {
  // Keeps a zero, negative or NaN scale out of the division. 2560 by 1600 at scale 2 becomes 1280
  // by 800.
  const double s = m.scale > 0 ? m.scale : 1.0;
  return Frame{m.x / s, m.y / s, m.width / s, m.height / s};
}

double overlap_area(const Frame& a, const Frame& b) {
  // Each axis is cut at 0 before multiplying: gaps of -100 and -50 would otherwise give an area of
  // 5000. Frames that merely touch give 0.
  const double w = std::max(0.0, std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x));
  const double h = std::max(0.0, std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
  return w * h;
}

}  // namespace

std::optional<Saved> read_saved(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // The reader refuses invalid UTF-8 and anything but whitespace after the value.
  auto value = json::parse(text.str());
  if (!value) return std::nullopt;
  auto saved = decode_saved(*value);
  if (!saved || !usable(saved->frame)) return std::nullopt;
  return *saved;
}

std::string saved_json(const Saved& saved) {
  json::Writer w;
  w.begin_object().key("frame").begin_object();
  frame_fields(saved.frame, [&](std::string_view key, double v) { w.field(key, v); });
  w.end_object().field("maximized", saved.maximized).end_object();
  return w.text();
}

std::optional<Frame> fit_frame(const Frame& f, const std::vector<Monitor>& monitors,
                               const std::optional<Monitor>& holding, const std::optional<Monitor>& primary) {
  std::optional<Frame> target;
  double best = 0;
  for (const Monitor& m : monitors) {
    const Frame area = logical(m);
    const double a = overlap_area(f, area);
    // `a > 0` is needed because `best` starts at 0, and `>=` alone would pick a monitor the frame
    // does not touch.
    if (a > 0 && a >= best) {  // the later monitor wins a tie
      best = a;
      target = area;
    }
  }
  if (target) {
    const Frame& m = *target;
    const double w = std::min(f.width, m.width);
    const double h = std::min(f.height, m.height);
    // Pulls back from the far edge first, then from the near one. With x 300 and width 800 on a
    // monitor from 0 to 1000, min(300, 200) gives 200. Since `w` is at most the monitor's width,
    // the result fits on both sides.
    return Frame{std::max(std::min(f.x, m.x + m.width - w), m.x), std::max(std::min(f.y, m.y + m.height - h), m.y), w,
                 h};
  }
  std::optional<Monitor> reference = holding ? holding : primary;
  if (!reference && !monitors.empty()) reference = monitors.front();
  if (!reference) return std::nullopt;
  const Frame r = logical(*reference);
  const double w = std::min(f.width, r.width);
  const double h = std::min(f.height, r.height);
  // Centres with the uncut size, then clamps: 1180 on a width of 1280 starts at 50, while 2000
  // gives -360, which becomes 0.
  return Frame{std::max(std::min(r.x + (r.width - f.width) * 0.5, r.x + r.width - w), r.x),
               std::max(std::min(r.y + (r.height - f.height) * 0.5, r.y + r.height - h), r.y), w, h};
}

void restore_main_window(Shell& shell, const std::filesystem::path& path, WindowStates& states) {
  ShellWindow* main = shell.window(kMainLabel);
  if (main == nullptr) return;
  const std::optional<Saved> saved = read_saved(path);
  if (!saved) return;
  auto failed = [](const std::string& err) {
    log::warn(kTarget, "could not restore the window's size and position", {{"err", err}});
  };
  auto all = shell.monitors();
  auto holding = main->current_monitor();
  auto primary = shell.primary_monitor();
  if (!all) return failed(all.error());
  // A window on no monitor is not an error: the good result holds an empty value, and `fit_frame`
  // turns to `primary`.
  if (!holding) return failed(holding.error());
  if (!primary) return failed(primary.error());
  const std::optional<Frame> fitted = fit_frame(saved->frame, *all, *holding, *primary);
  if (!fitted) return;
  if (auto moved = main->set_logical_position(fitted->x, fitted->y); !moved) return failed(moved.error());
  if (auto sized = main->set_logical_size(fitted->width, fitted->height); !sized) return failed(sized.error());
  // Reached after both calls succeeded, and registered even when the flag is false.
  states.set_pending_maximize(saved->maximized);
}

void save_main_window(Shell& shell, const std::filesystem::path& path) {
  ShellWindow* main = shell.window(kMainLabel);
  if (main == nullptr || path.empty()) return;
  auto unreadable = [](const std::string& err) {
    log::warn(kTarget, "could not read the window's size and position", {{"err", err}});
  };
  auto minimized = main->is_minimized();
  if (!minimized) return unreadable(minimized.error());
  if (*minimized) return;
  auto fullscreen = main->is_fullscreen();
  if (!fullscreen) return unreadable(fullscreen.error());
  if (*fullscreen) return;
  auto maximized = main->is_maximized();
  if (!maximized) return unreadable(maximized.error());

  auto scale = main->scale_factor();
  if (!scale) return unreadable(scale.error());
  auto position = main->outer_position();
  if (!position) return unreadable(position.error());
  auto size = main->inner_size();
  if (!size) return unreadable(size.error());
  const double s = *scale > 0 ? *scale : 1.0;
  // Dividing by the scale gives the logical units that `restore_main_window` sets again. The
  // position is that of the outer frame, the size that of the inner area.
  Saved record{Frame{position->x / s, position->y / s, size->width / s, size->height / s}, *maximized};
  if (*maximized) {
    // Without a usable earlier record the maximised frame itself is saved.
    if (auto before = read_saved(path)) record.frame = before->frame;
  }
  // A frame the reader would refuse must not replace a usable file.
  if (!usable(record.frame)) return unreadable("the window reported an empty frame");

  auto failed = [](const std::string& err) {
    log::warn(kTarget, "could not save the window's size and position", {{"err", err}});
  };
  if (auto dir = create_private_dir(path.parent_path()); !dir) return failed(dir.error().to_string());
  if (auto written = write_file_atomic(path, saved_json(record), 0600); !written)
    return failed(written.error().to_string());
}

}  // namespace dravo::shell
