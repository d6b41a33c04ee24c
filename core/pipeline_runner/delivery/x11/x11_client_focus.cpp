// The X display's focused client window over a connection of its own through XCB, whose
// errors are replies: the focus may close between two requests, and Xlib's error
// handlers are the whole process's.
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "core/pipeline_runner/delivery/x11/linux_x11.h"

namespace dravo::pipeline_runner {
namespace {

constexpr xcb_window_t kPointerRoot = 1;

// WM_CLASS of `w`: instance and class, NUL-separated; false without one.
bool read_wm_class(xcb_connection_t* c, xcb_window_t w, FocusedWindow& out) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
  if (!reply) return false;
  const int length = xcb_get_property_value_length(reply);
  const bool found = reply->type == XCB_ATOM_STRING && length > 0;
  if (found) {
    const char* value = static_cast<const char*>(xcb_get_property_value(reply));
    const std::string both(value, static_cast<size_t>(length));
    const size_t nul = both.find('\0');
    out.instance = both.substr(0, nul);
    if (nul != std::string::npos) out.klass = both.substr(nul + 1, both.find('\0', nul + 1) - nul - 1);
  }
  std::free(reply);
  return found;
}

}  // namespace

std::optional<FocusedWindow> x11_client_focus(const char* display_name) {
  xcb_connection_t* c = xcb_connect(display_name, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  std::optional<FocusedWindow> out;
  if (xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
    const xcb_window_t w = focus->focus;
    std::free(focus);
    xcb_get_window_attributes_reply_t* attrs =
        w == XCB_NONE || w == kPointerRoot
            ? nullptr
            : xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    if (attrs && !attrs->override_redirect) {
      FocusedWindow named;
      named.window = w;
      // The class sits on the focused window or on the nearest ancestor below the root.
      for (xcb_window_t at = w; at != XCB_NONE && !read_wm_class(c, at, named);) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr);
        if (!tree) break;
        at = tree->parent == tree->root ? XCB_NONE : tree->parent;
        std::free(tree);
      }
      out = named;
    }
    std::free(attrs);
  }
  xcb_disconnect(c);
  return out;
}

}  // namespace dravo::pipeline_runner
