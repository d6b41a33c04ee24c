/*
 * Turns a failed model call into text and hashes response bodies. `provider_http` cuts the body
 * once, when the error is made, and what is later measured or hashed is that cut text. `to_string`
 * describes an HTTP error by length and fingerprint instead of quoting the body, while
 * `content_free` gives a fixed code with at most a status or a duration.
 */
#include "core/llm/error.h"

#include <fmt/format.h>

#include "core/base/unicode.h"

namespace dravo::llm {
namespace {

// `b` must lie between 1 and 63: a shift by 64 is undefined. The callers use 13 to 32.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// One SipHash round, done in place. Later steps use the results of earlier ones, so their order is
// part of the hash.
void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

uint64_t body_fingerprint(std::string_view body) {
  std::string data(body);
  // The extra byte is counted in the length: "abc" gives n = 4, the word loop does not run, and
  // the last word is 0x04000000FF636261.
  data += '\xFF';
  uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
           v3 = 0x7465646279746573ULL;  // the keys are zero
  const size_t n = data.size();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    // Bytes are joined lowest first by shifting, so the fingerprint does not depend on the
    // machine's byte order.
    for (int k = 0; k < 8; ++k) m |= static_cast<uint64_t>(p[i + k]) << (8 * k);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The top byte holds the length modulo 256; at most seven bytes are left over, so they never
  // reach it.
  uint64_t last = static_cast<uint64_t>(n & 0xFF) << 56;
  for (size_t k = 0; i + k < n; ++k) last |= static_cast<uint64_t>(p[i + k]) << (8 * k);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// Counts characters, not bytes, so a multi-byte character is not split. The suffix comes on top of
// the limit: 501 characters with a limit of 500 give 515.
std::string truncate_body(std::string_view body, size_t max_chars) {
  if (unicode::char_count(body) <= max_chars) return std::string(body);
  return std::string(unicode::truncate_chars(body, max_chars)) + "... (truncated)";
}

GatewayError GatewayError::provider_http(uint16_t status, std::string_view body) {
  GatewayError e{Kind::ProviderHttp, truncate_body(body, 500)};
  e.status_ = status;
  return e;
}

std::string GatewayError::to_string() const {
  switch (kind_) {
    case Kind::Timeout: return fmt::format("llm call timed out after {}ms", ms_);
    case Kind::Transport: return fmt::format("llm transport error: {}", text_);
    case Kind::ProviderHttp:
      // The length is in bytes of the cut body, so it can exceed 500 and is not the size the
      // provider sent.
      return fmt::format("llm provider returned HTTP {} (body_len={}, body_fingerprint={:x})", status_, text_.size(),
                         body_fingerprint(text_));
    case Kind::Parse: return fmt::format("failed to parse llm provider response: {}", text_);
    case Kind::Truncated:
      return fmt::format("provider response was cut off at max tokens ({} tokens out)", tokens_out_);
    case Kind::MissingApiKey: return fmt::format("missing API key: {}", text_);
    case Kind::Config: return fmt::format("invalid llm gateway configuration: {}", text_);
    case Kind::NotImplemented: return fmt::format("not implemented: {}", text_);
  }
  return {};
}

std::string GatewayError::content_free() const {
  switch (kind_) {
    case Kind::Timeout: return fmt::format("timeout after {}ms", ms_);
    case Kind::Transport: return "transport";
    case Kind::ProviderHttp: return fmt::format("provider_http {}", status_);
    case Kind::Parse: return "parse";
    case Kind::Truncated: return "truncated";
    case Kind::MissingApiKey: return "missing_api_key";
    case Kind::Config: return "config";
    case Kind::NotImplemented: return "not_implemented";
  }
  return {};
}

}  // namespace dravo::llm
