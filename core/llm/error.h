// GatewayError: why one language-model call failed. Its Display text (`to_string`)
// may quote provider text and stays out of logs; `content_free` carries no provider,
// prompt or answer text and is what logs and telemetry get.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo::llm {

class GatewayError {
 public:
  enum class Kind : uint8_t {
    Timeout,
    Transport,
    ProviderHttp,
    Parse,
    Truncated,
    MissingApiKey,
    Config,
    NotImplemented
  };

  static GatewayError timeout(uint64_t ms) { return {Kind::Timeout, {}, ms}; }
  static GatewayError transport(std::string text) { return {Kind::Transport, std::move(text)}; }
  // The body is cut to 500 characters here.
  static GatewayError provider_http(uint16_t status, std::string_view body);
  static GatewayError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
  static GatewayError truncated(uint32_t tokens_in, uint32_t tokens_out) {
    GatewayError e{Kind::Truncated, {}};
    e.tokens_in_ = tokens_in;
    e.tokens_out_ = tokens_out;
    return e;
  }
  static GatewayError missing_api_key(std::string text) { return {Kind::MissingApiKey, std::move(text)}; }
  static GatewayError config(std::string text) { return {Kind::Config, std::move(text)}; }
  static GatewayError not_implemented(std::string_view text) { return {Kind::NotImplemented, std::string(text)}; }

  Kind kind() const { return kind_; }
  uint64_t ms() const { return ms_; }
  uint16_t status() const { return status_; }
  const std::string& text() const { return text_; }  // the body of ProviderHttp
  uint32_t tokens_in() const { return tokens_in_; }
  uint32_t tokens_out() const { return tokens_out_; }

  std::string to_string() const;
  std::string content_free() const;
  bool operator==(const GatewayError&) const = default;

 private:
  GatewayError(Kind kind, std::string text, uint64_t ms = 0) : kind_(kind), text_(std::move(text)), ms_(ms) {}
  Kind kind_;
  std::string text_;
  uint64_t ms_ = 0;
  uint16_t status_ = 0;
  uint32_t tokens_in_ = 0, tokens_out_ = 0;
};

// At most `max_chars` characters of `body`; a longer one keeps that many and gets
// "... (truncated)".
std::string truncate_body(std::string_view body, size_t max_chars);

// SipHash-1-3 with zero keys over the bytes and a final 0xFF byte.
uint64_t body_fingerprint(std::string_view body);

}  // namespace dravo::llm

DRAVO_FORMAT_AS_STRING(dravo::llm::GatewayError);
