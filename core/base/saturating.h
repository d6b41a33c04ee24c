// Unsigned arithmetic that stops at the type's ends instead of wrapping, and narrowing
// that clamps to the target's range: for counters, sizes and millisecond sums. Pure; any
// thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace dravo {

// The sum, in the wider of the two types.
template <std::unsigned_integral A, std::unsigned_integral B>
constexpr std::common_type_t<A, B> saturating_add(A a, B b) {
  using T = std::common_type_t<A, B>;
  constexpr T kMax = std::numeric_limits<T>::max();
  return T(a) > kMax - T(b) ? kMax : T(T(a) + T(b));
}

// a - b, or 0 when b is the larger.
template <std::unsigned_integral A, std::unsigned_integral B>
constexpr std::common_type_t<A, B> saturating_sub(A a, B b) {
  using T = std::common_type_t<A, B>;
  return T(a) > T(b) ? T(T(a) - T(b)) : T(0);
}

template <std::unsigned_integral A, std::unsigned_integral B>
constexpr std::common_type_t<A, B> saturating_mul(A a, B b) {
  using T = std::common_type_t<A, B>;
  constexpr T kMax = std::numeric_limits<T>::max();
  return T(a) != 0 && T(b) > kMax / T(a) ? kMax : T(T(a) * T(b));
}

// `v` as a To, clamped to To's range.
template <std::integral To, std::integral From>
constexpr To saturating_cast(From v) {
  if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

}  // namespace dravo
