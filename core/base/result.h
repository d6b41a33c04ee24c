// Result<T, E>: the value-or-error return type every area uses.
//
// Each area defines its own error type whose variants carry context and render a
// sentence through `to_string()`. An error type E that has a `std::string
// to_string() const` member gets a fmt formatter through `DRAVO_FORMAT_AS_STRING`.
#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace dravo {

template <typename T, typename E>
using Result = tl::expected<T, E>;

template <typename E>
using Status = tl::expected<void, E>;

template <typename E>
inline tl::unexpected<std::decay_t<E>> Err(E&& e) {
  return tl::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

// A plain error carrying only its sentence; for areas that need no variants.
struct Error {
  std::string message;
  std::string to_string() const { return message; }
  bool operator==(const Error&) const = default;
};

}  // namespace dravo

// Lets fmt render an error type through its to_string().
#define DRAVO_FORMAT_AS_STRING(Type)                                    \
  template <>                                                           \
  struct fmt::formatter<Type> : fmt::formatter<std::string> {           \
    template <typename Ctx>                                             \
    auto format(const Type& v, Ctx& ctx) const -> decltype(ctx.out()) { \
      return fmt::formatter<std::string>::format(v.to_string(), ctx);   \
    }                                                                   \
  }

DRAVO_FORMAT_AS_STRING(dravo::Error);
