// Judging what reaches the sign-in's loopback redirect listener, and the page sent back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dravo::calendar::loopback {

struct Code {
  std::string code;
  bool operator==(const Code&) const = default;
};
struct ProviderError {
  std::string error;
  std::optional<std::string> description;
  bool operator==(const ProviderError&) const = default;
};
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
using RedirectOutcome = std::variant<Code, ProviderError, Nothing>;

struct LoopbackAnswer {
  std::string_view status;  // "200 OK"
  std::string_view body;    // the sentence shown in the browser
  RedirectOutcome outcome;
};

// `target` is the request line's path and query; `expected_state` the state sent.
LoopbackAnswer answer(std::string_view target, std::string_view expected_state);

// The whole HTTP answer: status line, the four headers, the page.
std::string http_response(const LoopbackAnswer& a);
// The page around the answer's sentence.
std::string page(std::string_view body);

}  // namespace dravo::calendar::loopback
