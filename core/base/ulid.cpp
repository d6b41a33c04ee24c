/*
 * Packs a time and random bits into two 64-bit halves, converts them to and from text and bytes,
 * and hands out increasing ids. Text goes through a 128-bit integer, five bits a character, with
 * the digit table built from the same alphabet that writes it. `new_ulid` draws randomness and the
 * time, then asks one process-wide generator, whose lock covers both the comparison with the last
 * id and its update.
 */
#include "core/base/ulid.h"

#include <sys/random.h>

#include <thread>

#include "core/base/time.h"

namespace dravo {
namespace {

using u128 = unsigned __int128;

// The characters stand in ascending ASCII order, which is what makes texts sort like their values.
constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Value of each byte as a Crockford digit, or -1. I, L, O and U are refused rather than
// aliased, so that a parsed id always writes back as the text it was read from.
constexpr std::array<int8_t, 256> make_digits() {
  std::array<int8_t, 256> d{};
  // A zero left in the table would make an unknown byte read as the digit '0'.
  for (auto& v : d) v = -1;
  for (int i = 0; i < 32; ++i) {
    const char c = kAlphabet[i];
    d[static_cast<unsigned char>(c)] = static_cast<int8_t>(i);
    if (c >= 'A' && c <= 'Z') d[static_cast<unsigned char>(c - 'A' + 'a')] = static_cast<int8_t>(i);
  }
  return d;
}
constexpr std::array<int8_t, 256> kDigits = make_digits();

}  // namespace

std::string UlidError::to_string() const {
  switch (kind) {
    case Kind::InvalidLength: return fmt::format("invalid ULID length {}, expected 26", length);
    case Kind::InvalidCharacter:
      if (static_cast<unsigned char>(character) >= 0x20 && static_cast<unsigned char>(character) < 0x7F)
        return fmt::format("invalid ULID character '{}' at position {}", character, position);
      return fmt::format("invalid ULID byte 0x{:02x} at position {}", static_cast<unsigned char>(character), position);
    case Kind::Overflow: return "ULID overflows 128 bits: the first character must be 0 to 7";
    case Kind::TimestampTooLarge: return "ULID timestamp does not fit in 48 bits";
    case Kind::RandomExhausted: return "ULID random part exhausted within one millisecond";
  }
  return "invalid ULID";
}

Result<Ulid, UlidError> Ulid::from_parts(uint64_t timestamp_ms, uint16_t random_hi, uint64_t random_lo) {
  // Refused before the shift below, which would silently drop bits above the 48th. For time 1000
  // and upper bits 1, the high half is 1000 * 65536 + 1 = 65536001.
  if (timestamp_ms > kMaxTimestamp) return Err(UlidError{UlidError::Kind::TimestampTooLarge});
  return Ulid(timestamp_ms << 16 | random_hi, random_lo);
}

Result<Ulid, UlidError> Ulid::parse(std::string_view text) {
  if (text.size() != kTextLength) {
    UlidError e{UlidError::Kind::InvalidLength};
    e.length = text.size();
    return Err(e);
  }
  u128 v = 0;
  for (size_t i = 0; i < kTextLength; ++i) {
    const int8_t d = kDigits[static_cast<unsigned char>(text[i])];
    if (d < 0) {
      UlidError e{UlidError::Kind::InvalidCharacter};
      e.position = i;
      e.character = text[i];
      return Err(e);
    }
    v = v << 5 | static_cast<u128>(d);
  }
  // 26 digits carry 130 bits: the first may only use its lowest three.
  if (kDigits[static_cast<unsigned char>(text[0])] > 7) return Err(UlidError{UlidError::Kind::Overflow});
  return Ulid(static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v));
}

Ulid Ulid::from_bytes(const std::array<uint8_t, 16>& b) {
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 8; ++i) hi = hi << 8 | b[i];
  for (int i = 8; i < 16; ++i) lo = lo << 8 | b[i];
  return Ulid(hi, lo);
}

std::array<uint8_t, 16> Ulid::to_bytes() const {
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(hi_ >> (56 - 8 * i));
  for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<uint8_t>(lo_ >> (56 - 8 * i));
  return b;
}

std::string Ulid::to_string() const {
  u128 v = static_cast<u128>(hi_) << 64 | lo_;
  std::string out(kTextLength, '0');
  // Fills from the last character back, lowest five bits first; the first character gets the three
  // bits left over, so it is at most '7'.
  for (size_t i = kTextLength; i-- > 0;) {
    out[i] = kAlphabet[static_cast<unsigned>(v & 31)];
    v >>= 5;
  }
  return out;
}

Result<Ulid, UlidError> Ulid::increment() const {
  // Without this check the carry would run into the timestamp and change the id's time.
  if (random_hi() == 0xFFFF && lo_ == ~uint64_t{0}) return Err(UlidError{UlidError::Kind::RandomExhausted});
  const uint64_t lo = lo_ + 1;
  // The low half wraps to 0 exactly when it was all ones, and then one is carried into the upper
  // random bits.
  return Ulid(lo == 0 ? hi_ + 1 : hi_, lo);
}

Result<Ulid, UlidError> UlidGenerator::generate(uint64_t now_ms, uint16_t random_hi, uint64_t random_lo) {
  std::lock_guard lock(mu_);
  // A nil `last_` means nothing has been made yet; without that test a first call at time 0 would
  // count up from nil and ignore the randomness given.
  if (!last_.is_nil() && now_ms <= last_.timestamp_ms()) {
    auto next = last_.increment();
    // On exhaustion `last_` stays as it was, so calls keep failing until a later time arrives.
    if (next) last_ = *next;
    return next;
  }
  auto fresh = Ulid::from_parts(now_ms, random_hi, random_lo);
  if (fresh) last_ = *fresh;
  return fresh;
}

Ulid new_ulid() {
  static UlidGenerator generator;
  for (;;) {
    uint8_t r[10];
    size_t got = 0;
    while (got < sizeof r) {
      // May deliver fewer bytes than asked; the loop carries on from where it stopped.
      const ssize_t n = getrandom(r + got, sizeof r - got, 0);
      if (n > 0) got += static_cast<size_t>(n);
    }
    uint64_t lo = 0;
    for (int i = 2; i < 10; ++i) lo = lo << 8 | r[i];
    const auto now = static_cast<uint64_t>(unix_millis_now());
    // The first two random bytes form the upper 16 bits, the other eight the lower 64.
    auto id = generator.generate(now, static_cast<uint16_t>(r[0] << 8 | r[1]), lo);
    if (id) return *id;
    // Exhausted within this millisecond: the next one starts afresh.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace dravo
