// A system library opened when its user first needs it rather than with the program:
// the functions it calls are listed once (an X-macro of their own names) and resolved
// into a table of typed pointers, so a program whose run never reaches that user neither
// maps the library nor links it at start.
//
//   #define MY_FUNCTIONS(X) X(lib_open) X(lib_close)
//   struct MyApi { MY_FUNCTIONS(DRAVO_DYNAMIC_MEMBER) };
//   dynamic_library::load<MyApi>("libmy.so.1", [](dynamic_library::Resolver& resolver, MyApi& api) {
//     MY_FUNCTIONS(DRAVO_DYNAMIC_RESOLVE)
//   });
#pragma once

#include <string>

#include "core/base/result.h"

namespace dravo::dynamic_library {

// An opened library and the first failure met while resolving from it.
struct Resolver {
  void* handle = nullptr;
  const char* library = "";
  std::string error;

  // The address of `name`, or null (the first such failure is kept in `error`).
  void* find(const char* name);
};

// Opens `library` (RTLD_NOW | RTLD_LOCAL, kept for the process) for `resolver`; false,
// with the loader's reason in `resolver.error`, when it cannot be opened.
bool open(const char* library, Resolver& resolver);

// Loads `Api` from `library` once per `Api` type: `resolve_all(resolver, api)` resolves
// every member. Later calls give the first answer: the table, or a sentence naming the
// library and why it could not be opened or the function it lacks.
template <typename Api>
const Result<const Api*, std::string>& load(const char* library, void (*resolve_all)(Resolver&, Api&)) {
  static const auto* once = [&] {
    auto* api = new Api();
    Resolver resolver;
    if (open(library, resolver)) resolve_all(resolver, *api);
    if (!resolver.error.empty()) return new Result<const Api*, std::string>(Err(resolver.error));
    return new Result<const Api*, std::string>(api);
  }();
  return *once;
}

}  // namespace dravo::dynamic_library

// A member of an API table: a pointer typed as the library's own declaration.
#define DRAVO_DYNAMIC_MEMBER(name) decltype(&::name) name = nullptr;
// Inside `resolve_all(resolver, api)`: fills the member `name`.
#define DRAVO_DYNAMIC_RESOLVE(name) api.name = reinterpret_cast<decltype(&::name)>(resolver.find(#name));
// One library's table `Api` of the functions FUNCTIONS lists and `loader()`, which loads it
// from `soname` once (the answer of `load`).
#define DRAVO_DYNAMIC_LIBRARY(Api, loader, soname, FUNCTIONS)                                                     \
  struct Api {                                                                                                    \
    FUNCTIONS(DRAVO_DYNAMIC_MEMBER)                                                                               \
  };                                                                                                              \
  const ::dravo::Result<const Api*, std::string>& loader() {                                                      \
    return ::dravo::dynamic_library::load<Api>(                                                                   \
        soname, [](::dravo::dynamic_library::Resolver& resolver, Api& api) { FUNCTIONS(DRAVO_DYNAMIC_RESOLVE) }); \
  }
