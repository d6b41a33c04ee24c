// Shortest round-trip float text. The digits come from std::to_chars (shortest
// representation, computed for float and double each); the layout is the common one
// of JSON writers: plain decimals near 1 with ".0" for whole values, otherwise one
// digit, an optional fraction and "e" with the exponent (no "+", no padding).
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/base/json.h"

namespace dravo::json {

namespace {

// `plain_max`: the largest position of the decimal point written without exponent;
// `plain_min`: positions above it (down to 1 - plain_min zeros after "0.") stay plain.
template <typename F>
std::string format_float(F f, int plain_max, int plain_min) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(f)) out += '-';
  if (f == 0) return out + "0.0";

  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
  // buf: d[.ddd]e±XX
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int sci_exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = sci_exp + 1;  // position of the decimal point: 10^(kk-1) <= v < 10^kk
  const int k = kk - length;   // value = digits * 10^k

  if (0 <= k && kk <= plain_max) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= plain_max) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (plain_min < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string format_f64(double d) { return format_float(d, 16, -5); }
std::string format_f32(float f) { return format_float(f, 13, -6); }

}  // namespace dravo::json
