/*
 * Computes what the tray displays from one `TrayModel`. Line, tooltip, icon and entries each rank
 * the model's fields in their own order, so one model may show a scheduled recording in the line
 * and a waiting update in the icon. `text_for` takes the status entry's words from `status_for`,
 * which keeps the text and its target in step. The picture functions blend discs with soft edges
 * into RGBA pixels through `composite`. `set_meeting` is the one function here that changes a
 * model.
 */
#include "app/tray/tray_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace dravo::app::tray {

namespace {

using Kind = meeting::MeetingTrayStatus::Kind;

// Finishing doesn't count: while the notes are written the menu offers Record again.
bool live(const TrayModel& m) { return m.meeting.kind == Kind::Recording || m.meeting.kind == Kind::Paused; }

}  // namespace

bool is_separator(ItemId id) {
  return id == ItemId::Separator1 || id == ItemId::Separator2 || id == ItemId::Separator3;
}

std::string format_duration(uint64_t ms) {
  // Whole seconds, rounded down. 3,723,999 ms gives h = 1, m = 62 % 60 = 2 and s = 3723 % 60 = 3,
  // so "1:02:03".
  const uint64_t h = ms / 3'600'000, m = (ms / 60'000) % 60, s = (ms / 1'000) % 60;
  if (ms < 3'600'000) return fmt::format("{:02}:{:02}", m, s);
  return fmt::format("{}:{:02}:{:02}", h, m, s);
}

TrayStatus status_for(const TrayModel& model) {
  using shell::NavTarget;
  switch (model.meeting.kind) {
    case Kind::Recording: {
      std::string text = "Recording · " + format_duration(model.meeting.elapsed_ms);
      if (model.meeting_note) text += " · " + *model.meeting_note;
      return {std::move(text), 1, NavTarget::MeetingsRecorder};
    }
    case Kind::Paused: return {"Paused · " + format_duration(model.meeting.elapsed_ms), 0, NavTarget::MeetingsRecorder};
    case Kind::Finishing:
      if (model.meeting.has_progress)
        return {fmt::format("Writing notes · {}%", model.meeting.percent), 0, NavTarget::MeetingsRecorder};
      return {"Writing notes…", 0, NavTarget::MeetingsRecorder};
    case Kind::Idle: break;
  }
  // Reached only when idle. The first field set wins: a schedule hides a note that needs the user,
  // that note hides a download, and the update comes last.
  if (model.schedule_line) return {*model.schedule_line, 0, NavTarget::MeetingsRecorder};
  if (model.needs_you) return {model.needs_you->short_text, 2, model.needs_you->page};
  if (model.fetching) return {model.fetching->short_text, 0, model.fetching->page};
  if (!model.update_label) return {"Ready", 0, std::nullopt};
  return {"Update ready", 2, NavTarget::SettingsAbout};
}

std::string tooltip_for(const TrayModel& model) {
  // A paused or finishing meeting falls through and gets the title an idle one would.
  if (model.meeting.kind == Kind::Recording) return "Dravo · Recording " + format_duration(model.meeting.elapsed_ms);
  if (model.needs_you) return "Dravo · Needs you";
  if (!model.update_label) return "Dravo";
  return "Dravo · Update ready";
}

TrayIcon icon_for(const TrayModel& model) {
  if (model.meeting.kind == Kind::Recording) return TrayIcon::Recording;
  if (model.update_label || model.needs_you) return TrayIcon::Attention;
  return TrayIcon::Plain;
}

std::vector<ItemId> items_for(const TrayModel& model) {
  std::vector<ItemId> items{ItemId::Status, ItemId::Open, ItemId::Separator1};
  if (!live(model)) {
    items.push_back(ItemId::Record);
  } else {
    items.push_back(ItemId::PauseResume);
    items.push_back(ItemId::Stop);
  }
  if (model.schedule_line) items.push_back(ItemId::CancelScheduled);
  if (model.update_label) {
    items.push_back(ItemId::Separator2);
    items.push_back(ItemId::Update);
  }
  items.insert(items.end(), {ItemId::Separator3, ItemId::Settings, ItemId::Quit});
  return items;
}

std::string text_for(ItemId id, const TrayModel& model) {
  switch (id) {
    case ItemId::Status: return status_for(model).text;
    case ItemId::Open: return "Open Dravo";
    case ItemId::Record: return "Record meeting";
    case ItemId::PauseResume: return model.meeting.kind == Kind::Paused ? "Resume meeting" : "Pause meeting";
    case ItemId::Stop: return "Stop recording";
    case ItemId::CancelScheduled: return "Cancel scheduled recording";
    case ItemId::Update: return model.update_label ? fmt::format("Update to Dravo {}…", *model.update_label) : "";
    case ItemId::Settings: return "Settings…";
    case ItemId::Quit: return "Quit Dravo";
    case ItemId::Separator1:
    case ItemId::Separator2:
    case ItemId::Separator3: break;
  }
  return "";
}

namespace {

uint8_t rounded(double v) { return static_cast<uint8_t>(std::min(255.0, std::round(v))); }

// `colour` over the pixel at `p` with coverage `a`.
void composite(uint8_t* p, Rgb colour, double a) {
  // Straight (not premultiplied) alpha, hence the division by `out`; callers pass `a` above 0, so
  // `out` is never 0. Colour 200 at a = 0.5 over an opaque 100 gives 150; over a transparent pixel
  // it stays 200, with alpha 128.
  const double alpha = p[3] / 255.0;
  const double out = a + alpha * (1 - a);
  const uint8_t channels[3] = {colour.r, colour.g, colour.b};
  for (int i = 0; i < 3; ++i) p[i] = rounded((channels[i] * a + p[i] * alpha * (1 - a)) / out);
  p[3] = rounded(out * 255.0);
}

}  // namespace

std::vector<uint8_t> with_dot(std::vector<uint8_t> rgba, uint32_t width, uint32_t height, Rgb colour) {
  if (width == 0 || height == 0 || rgba.size() != size_t{width} * height * 4) return rgba;
  // The disc touches the top and right edges: at W = 64, r is 12.8 and the centre (51.2, 12.8).
  const double w = width, r = 0.2 * w;
  for (uint32_t i = 0; i < height; ++i) {
    for (uint32_t j = 0; j < width; ++j) {
      const double d = std::hypot(j + 0.5 - (w - r), i + 0.5 - r);
      uint8_t* p = &rgba[(size_t{i} * width + j) * 4];
      // Coverage falls from 1 to 0 across one pixel at the rim and is 0.5 where d = r. The dark
      // disc is drawn whole and the smaller coloured one over it, so this order leaves just the
      // ring dark.
      if (const double a = std::clamp(r + 0.5 - d, 0.0, 1.0); a > 0) composite(p, kRingColour, a);
      if (const double b = std::clamp(r - 0.05 * w + 0.5 - d, 0.0, 1.0); b > 0) composite(p, colour, b);
    }
  }
  return rgba;
}

std::vector<uint8_t> dot_image(Rgb colour, uint32_t n) {
  std::vector<uint8_t> rgba(size_t{n} * n * 4, 0);
  const double centre = n / 2.0;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      const double d = std::hypot(j + 0.5 - centre, i + 0.5 - centre);
      if (const double c = std::clamp(0.3 * n + 0.5 - d, 0.0, 1.0); c > 0)
        composite(&rgba[(size_t{i} * n + j) * 4], colour, c);
    }
  }
  return rgba;
}

void set_meeting(TrayModel& model, meeting::MeetingTrayStatus status) {
  // A note survives a pause, though the paused line leaves it out, and shows again on resume.
  if (status.kind != Kind::Recording && status.kind != Kind::Paused) model.meeting_note.reset();
  model.meeting = status;
}

}  // namespace dravo::app::tray
