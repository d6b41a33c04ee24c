// GL in the application's own process, on a machine without a GPU.
//
// Without a GPU render node, GL could only be the software rasteriser, a driver that
// maps and relocates some 40 MB (a compiler back end with it) on first use: GTK asks for
// it when the display opens and WebKit when its web context starts. The application's
// process never draws with it (the web processes draw the pages and hand them over in
// shared memory), so on such a machine the display and the web context open with GL
// turned off for this process, and the processes it starts afterwards (the web
// processes among them) get the environment they had. With a render node nothing
// changes. Not thread-safe: use it while start-up is the only thing changing the
// environment.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dravo::app {

// Whether `dri` holds a render node (`renderD*`).
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

class ProcessGlOff {
 public:
  // Turns GL off for this process when `turn_off`; a variable already set by the user
  // is left as it is.
  explicit ProcessGlOff(bool turn_off);
  // Gives the variables it set back their absence.
  ~ProcessGlOff();
  ProcessGlOff(const ProcessGlOff&) = delete;
  ProcessGlOff& operator=(const ProcessGlOff&) = delete;

  const std::vector<std::string>& set_variables() const { return set_; }

 private:
  std::vector<std::string> set_;
};

}  // namespace dravo::app
