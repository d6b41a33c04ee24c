/*
 * Turns the browser's redirect into an outcome for the sign-in and a small page for the user.
 * `answer` checks the path, decodes the query and picks status, sentence and outcome together;
 * `http_response` then wraps the sentence with `page` and adds the headers.
 */
#include "core/calendar/loopback.h"

#include <fmt/format.h>

#include "core/calendar/form.h"

namespace dravo::calendar::loopback {

namespace {
constexpr std::string_view kSignedIn = "Signed in. You can close this tab and go back to Dravo.";
constexpr std::string_view kNotFinished = "Sign-in didn't finish. You can close this tab and go back to Dravo.";
}  // namespace

LoopbackAnswer answer(std::string_view target, std::string_view expected_state) {
  size_t q = target.find('?');
  // Without a '?' `q` is `npos`, and the whole target is the path.
  auto path = target.substr(0, q);
  auto query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
  if (path != "/") return {"404 Not Found", "Not found.", Nothing{}};
  std::optional<std::string> code, error, description;
  bool state_ok = false;
  // The last of a repeated name wins, the state included: "state=S&state=T" fails when S is
  // expected, "state=T&state=S" passes.
  for (auto& [name, value] : form::decode(query)) {
    if (name == "code") code = std::move(value);
    else if (name == "error") error = std::move(value);
    else if (name == "error_description") description = std::move(value);
    else if (name == "state") state_ok = value == expected_state;
  }
  // An error outranks a code sent beside it, and neither counts without the matching state.
  if (state_ok && error) return {"200 OK", kNotFinished, ProviderError{std::move(*error), std::move(description)}};
  if (state_ok && code) return {"200 OK", kSignedIn, Code{std::move(*code)}};
  return {"400 Bad Request", kNotFinished, Nothing{}};
}

std::string page(std::string_view body) {
  return fmt::format(
      "<!doctype html><meta charset=\"utf-8\"><title>Dravo</title><body "
      "style=\"font:16px system-ui,sans-serif;margin:20vh auto;max-width:28em;text-align:center\">"
      "<p>{}</p></body>",
      body);
}

std::string http_response(const LoopbackAnswer& a) {
  std::string p = page(a.body);
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
      a.status, p.size(), p);
}

}  // namespace dravo::calendar::loopback
