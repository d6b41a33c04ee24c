// ULID: a 128-bit identifier of a 48-bit Unix-millisecond time and 80 random bits,
// written as 26 Crockford base-32 characters that sort in time order.
//
// `new_ulid()` is monotonic within the process: two ids made in the same millisecond
// (or while the clock stands behind the last id) differ by one in their random part,
// so ids sort in the order they were made. `new_ulid()` and `UlidGenerator` are safe
// for concurrent use; `Ulid` is a plain value.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo {

struct UlidError {
  enum class Kind { InvalidLength, InvalidCharacter, Overflow, TimestampTooLarge, RandomExhausted };
  Kind kind;
  size_t length = 0;    // InvalidLength: the length given
  size_t position = 0;  // InvalidCharacter: byte offset
  char character = 0;   // InvalidCharacter: the byte found
  std::string to_string() const;
  bool operator==(const UlidError&) const = default;
};

class Ulid {
 public:
  static constexpr size_t kTextLength = 26;
  static constexpr uint64_t kMaxTimestamp = (uint64_t{1} << 48) - 1;

  constexpr Ulid() = default;
  // `random_hi` holds the upper 16 of the 80 random bits, `random_lo` the lower 64.
  static Result<Ulid, UlidError> from_parts(uint64_t timestamp_ms, uint16_t random_hi, uint64_t random_lo);
  // Reads the text form; letters of either case are accepted.
  static Result<Ulid, UlidError> parse(std::string_view text);
  static Ulid from_bytes(const std::array<uint8_t, 16>& big_endian);

  uint64_t timestamp_ms() const { return hi_ >> 16; }
  uint16_t random_hi() const { return static_cast<uint16_t>(hi_ & 0xFFFF); }
  uint64_t random_lo() const { return lo_; }
  std::array<uint8_t, 16> to_bytes() const;  // big-endian, sorts like the text
  std::string to_string() const;             // 26 upper-case characters
  bool is_nil() const { return hi_ == 0 && lo_ == 0; }

  // The same time with the random part raised by one; fails when it is all ones.
  Result<Ulid, UlidError> increment() const;

  auto operator<=>(const Ulid&) const = default;

 private:
  constexpr Ulid(uint64_t hi, uint64_t lo) : hi_(hi), lo_(lo) {}
  uint64_t hi_ = 0;  // timestamp << 16 | upper random bits
  uint64_t lo_ = 0;
};

// Makes monotonic ids from times and randomness the caller supplies (tests inject both).
class UlidGenerator {
 public:
  // An id for `now_ms`: a fresh one when the time moved past the last id's, else the
  // last id plus one (RandomExhausted when that overflows). TimestampTooLarge past 2^48-1.
  Result<Ulid, UlidError> generate(uint64_t now_ms, uint16_t random_hi, uint64_t random_lo);

 private:
  std::mutex mu_;
  Ulid last_;
};

// A new monotonic id from the system clock and the kernel's random source. Should the
// random part run out within one millisecond, it waits for the next millisecond.
Ulid new_ulid();
inline std::string new_ulid_string() { return new_ulid().to_string(); }

}  // namespace dravo

DRAVO_FORMAT_AS_STRING(dravo::UlidError);
DRAVO_FORMAT_AS_STRING(dravo::Ulid);
