/*
 * Wraps dlopen and dlsym for `load`, which learns of a failure from the sentence left in the
 * resolver's `error`.
 */
#include "core/base/dynamic_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace dravo::dynamic_library {

bool open(const char* library, Resolver& resolver) {
  resolver.library = library;
  resolver.handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (resolver.handle != nullptr) return true;
  // dlerror clears its message once read, so the one answer is kept for both uses.
  const char* why = ::dlerror();
  resolver.error = fmt::format("the library {} could not be loaded ({})", library, why ? why : "no reason given");
  return false;
}

void* Resolver::find(const char* name) {
  if (handle == nullptr) return nullptr;
  void* address = ::dlsym(handle, name);
  if (address == nullptr && error.empty()) error = fmt::format("the library {} has no function {}", library, name);
  return address;
}

}  // namespace dravo::dynamic_library
