// The application context: the fixed description of the application that the shell
// is built from (identity, the two window definitions, the content policy, the links a
// page may open, the embedded interface). Built once per run, off the main thread's
// stack, and handed to the shell by value; nothing in it changes at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::shell {

struct WindowDefinition {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  std::optional<int> min_width, min_height;
  bool centred = false;
  bool resizable = true;
  bool decorated = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool can_take_focus = true;
  bool focused_when_created = false;
  bool shadow = true;
  bool transparent = false;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;  // "main", then "overlay"
  std::string content_policy;
  // The only addresses a page may open with the desktop's handler (the main window's).
  std::vector<std::string> open_scope;
  std::string start_page;  // the page both windows load

  const WindowDefinition* window(std::string_view label) const;
};

// The context of this build.
AppContext build_context();

// One file of the embedded interface, by its exact key ("/index.html").
struct EmbeddedAsset {
  std::string_view key;
  std::string_view mime;
  std::string bytes;
};
// The file at `key`, decompressed; none for a key the index does not hold.
std::optional<EmbeddedAsset> find_asset(std::string_view key);
// The keys of the index (for tests and the headless driver).
std::vector<std::string_view> asset_keys();

}  // namespace dravo::shell
