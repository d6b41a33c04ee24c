// What the tray shows of an attention item: its short text and its page.
#pragma once

#include <string>

#include "app/shell/windows.h"

namespace dravo::app::tray {

struct TrayNote {
  std::string short_text;
  shell::NavTarget page;
  bool operator==(const TrayNote&) const = default;
};

}  // namespace dravo::app::tray
