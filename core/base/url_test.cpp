/*
 * Compares the parser with a JSON table of inputs and expected parts, field by field, and then
 * pins down a few hand-written cases for empty parts and bare hosts. Each table entry says whether
 * parsing must succeed, and the parts are compared just for those that do.
 */
#include "core/base/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/base/json.h"

namespace dravo::url {
namespace {

// A missing key and a value that is not a string both read as "", the same as an empty part.
std::string field(const json::Value& c, std::string_view key) {
  const json::Value* v = c.find(key);
  return v && v->as_string() ? *v->as_string() : std::string();
}

// Every case of the table was read by node's URL (tools/url_cases/make_url_cases.js).
TEST(Url, AgreesWithNodeOnEveryTableCase) {
  std::ifstream in(std::string(DRAVO_SOURCE_DIR) + "/core/base/testdata/url_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  auto table = json::parse(text.str());
  ASSERT_TRUE(table) << "url_cases.json";
  // A table cut down to a few entries would otherwise pass unnoticed.
  ASSERT_GT(table->size(), 100u);
  for (const json::Value& c : *table->as_array()) {
    const std::string input = field(c, "input");
    const auto parsed = parse(input);
    const bool ok = *c.find("ok")->as_bool();
    ASSERT_EQ(parsed.has_value(), ok) << input;
    if (!ok) continue;
    EXPECT_EQ(parsed->href(), field(c, "href")) << input;
    EXPECT_EQ(parsed->scheme + ":", field(c, "protocol")) << input;
    EXPECT_EQ(parsed->username, field(c, "username")) << input;
    EXPECT_EQ(parsed->password, field(c, "password")) << input;
    EXPECT_EQ(parsed->host.value_or(""), field(c, "hostname")) << input;
    EXPECT_EQ(parsed->port ? std::to_string(*parsed->port) : "", field(c, "port")) << input;
    EXPECT_EQ(parsed->path, field(c, "pathname")) << input;
    const std::string origin = parsed->origin();
    // origin() is empty for a scheme without a tuple origin, where the table holds the word
    // "null".
    EXPECT_EQ(origin.empty() ? "null" : origin, field(c, "origin")) << input;
  }
}

TEST(Url, KeepsAnEmptyQueryAndFragmentApartFromNone) {
  auto q = parse("https://h/?");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->query, std::optional<std::string>(""));
  EXPECT_FALSE(q->fragment);
  auto f = parse("https://h/#");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->fragment, std::optional<std::string>(""));
  EXPECT_FALSE(parse("https://h/")->query);
}

TEST(Url, HostParsers) {
  EXPECT_EQ(parse_ipv4("127.0.0.1"), 0x7F000001u);
  // The last number fills the remaining three bytes, so 0x7f.1 is 127 followed by 0.0.1.
  EXPECT_EQ(parse_ipv4("0x7f.1"), 0x7F000001u);
  EXPECT_FALSE(parse_ipv4("127.0.0.1x"));
  EXPECT_FALSE(parse_ipv4("localhost"));
  auto v6 = parse_ipv6("::ffff:127.0.0.1");
  ASSERT_TRUE(v6);
  // "::" stands for five zero groups here, so ffff lands at index 5 and 127.0 is packed into index
  // 6.
  EXPECT_EQ((*v6)[5], 0xFFFF);
  EXPECT_EQ((*v6)[6], 0x7F00);
  EXPECT_FALSE(parse_ipv6("::1::"));
}

}  // namespace
}  // namespace dravo::url
