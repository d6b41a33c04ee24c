#include "app/process_gl.h"

#include <stdlib.h>

#include <system_error>

namespace dravo::app {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

ProcessGlOff::ProcessGlOff(bool turn_off) {
  if (!turn_off) return;
  // GDK opens no GL (it would probe GLX when the display opens); an empty EGL vendor
  // list makes WebKit's display probe in this process fail, and it then takes the
  // pages in shared memory.
  const std::pair<const char*, const char*> off[] = {{"GDK_GL", "disable"}, {"__EGL_VENDOR_LIBRARY_FILENAMES", ""}};
  for (const auto& [name, value] : off) {
    if (::getenv(name) != nullptr) continue;
    if (::setenv(name, value, 1) == 0) set_.emplace_back(name);
  }
}

ProcessGlOff::~ProcessGlOff() {
  for (const std::string& name : set_) ::unsetenv(name.c_str());
}

}  // namespace dravo::app
