/*
 * Feeds redirect targets to `answer` and compares status, sentence and outcome, then pins the page
 * sizes and one complete HTTP answer byte for byte.
 */
#include "core/calendar/loopback.h"

#include <gtest/gtest.h>

namespace dravo::calendar::loopback {
namespace {

// Spelled out again because the originals sit in an unnamed namespace of the source; a changed
// wording has to be changed here too.
constexpr std::string_view kSignedIn = "Signed in. You can close this tab and go back to Dravo.";
constexpr std::string_view kNotFinished = "Sign-in didn't finish. You can close this tab and go back to Dravo.";

TEST(LoopbackAnswerTest, Targets) {
  struct Case {
    std::string_view target;
    std::string_view status;
    std::string_view body;
    RedirectOutcome outcome;
  } cases[] = {
      {"/?code=abc&state=S", "200 OK", kSignedIn, Code{"abc"}},
      {"/?code=a%2Bb&state=S", "200 OK", kSignedIn, Code{"a+b"}},
      {"/?code=a+b&state=S", "200 OK", kSignedIn, Code{"a b"}},
      {"/?state=S&code=x&&code=y", "200 OK", kSignedIn, Code{"y"}},
      {"/?code=abc&error=access_denied&state=S&error_description=No+way", "200 OK", kNotFinished,
       ProviderError{"access_denied", "No way"}},
      {"/?error=access_denied&state=S", "200 OK", kNotFinished, ProviderError{"access_denied", std::nullopt}},
      {"/?code=abc", "400 Bad Request", kNotFinished, Nothing{}},
      {"/?code=abc&state=T", "400 Bad Request", kNotFinished, Nothing{}},
      {"/?code=abc&state=S&state=T", "400 Bad Request", kNotFinished, Nothing{}},
      {"/?code=abc&state=T&state=S", "200 OK", kSignedIn, Code{"abc"}},
      {"/?state=S", "400 Bad Request", kNotFinished, Nothing{}},
      {"/", "400 Bad Request", kNotFinished, Nothing{}},
      {"/?", "400 Bad Request", kNotFinished, Nothing{}},
      {"/callback?code=abc&state=S", "404 Not Found", "Not found.", Nothing{}},
      {"/favicon.ico", "404 Not Found", "Not found.", Nothing{}},
      {"/?code=%FF&state=S", "200 OK", kSignedIn, Code{"\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    auto a = answer(c.target, "S");
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    EXPECT_EQ(a.outcome, c.outcome) << c.target;
  }
}

TEST(LoopbackAnswerTest, PagesAndHeaders) {
  // The markup around the sentence is 166 bytes, so the 55-byte sentence gives 221, the 67-byte
  // one 233 and "Not found." 176. Any change to the markup shifts all three, and the
  // Content-Length below.
  EXPECT_EQ(page(kSignedIn).size(), 221u);
  EXPECT_EQ(page(kNotFinished).size(), 233u);
  EXPECT_EQ(page("Not found.").size(), 176u);
  auto text = http_response(answer("/nope", "S"));
  EXPECT_EQ(text,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 176\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                page("Not found."));
}

}  // namespace
}  // namespace dravo::calendar::loopback
