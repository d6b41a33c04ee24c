/*
 * Opens the calendar library at run time and fills a table of function pointers from it. load()
 * and api() both go through loaded(), so whichever is called first does the work and both report
 * the same single attempt.
 */
#include "os-calendar/eds_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace dravo::os_calendar::eds {

Status<std::string> load_into(const char* library, Api& api) {
  // Kept for the process: the bridge's objects live as long.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Err(fmt::format("the desktop calendar library {} could not be loaded ({})", library,
                           why ? why : "no reason given"));
  }
// dlsym on this handle also searches the library's dependencies, which is how the libical-glib
// names are found. A failure leaves the earlier pointers set in `api`.
#define DRAVO_EDS_RESOLVE(name)                                           \
  api.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (api.name == nullptr)                                                \
    return Err(fmt::format("the desktop calendar library {} has no function {}", library, #name));
  DRAVO_EDS_FUNCTIONS(DRAVO_EDS_RESOLVE)
#undef DRAVO_EDS_RESOLVE
  return {};
}

namespace {

struct Loaded {
  Api api;
  Status<std::string> status;
};

// The static's initialiser runs once even with concurrent callers. The object is never deleted, so
// references from api() stay valid through process exit.
const Loaded& loaded() {
  static const Loaded* once = [] {
    auto* l = new Loaded();
    l->status = load_into(kLibrary, l->api);
    // Clears a partly filled table, so after a failure every pointer is null.
    if (!l->status) l->api = Api{};
    return l;
  }();
  return *once;
}

}  // namespace

Status<std::string> load() { return loaded().status; }

const Api& api() { return loaded().api; }

}  // namespace dravo::os_calendar::eds
