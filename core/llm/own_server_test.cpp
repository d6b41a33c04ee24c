/*
 * Checks the own-server helpers on chosen addresses and keys, then runs the address normaliser
 * over a shared table of URL cases. The second test derives the expected result from the table's
 * parsed fields, so a new row needs no expected value for this test.
 */
#include "core/llm/own_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/base/json.h"

namespace dravo::llm {
namespace {

TEST(OwnServer, LoopbackJoinAndProviderConfig) {
  struct Case {
    const char* url;
    bool loopback;
  };
  for (const Case& c :
       {Case{"http://LOCALHOST:1234", true}, Case{"http://127.8.9.10", true}, Case{"http://[::1]:8080", true},
        Case{"http://[::ffff:127.0.0.1]/", true}, Case{"http://0.0.0.0", false}, Case{"http://localhost.", false},
        Case{"http://[::2]", false}, Case{"nope", false}})
    EXPECT_EQ(is_loopback(c.url), c.loopback) << c.url;

  EXPECT_EQ(join("http://h:1/v1/", "/models"), "http://h:1/v1/models");
  EXPECT_EQ(join("http://h/v1///", "//models"), "http://h/v1/models");

  auto text = std::make_shared<const std::string>("sk-own");
  ProviderConfig keyed = provider_config("http://h/v1", "m", OwnServerKeyText{text}, 4000, std::nullopt);
  EXPECT_EQ(keyed.id, "own_server");
  EXPECT_TRUE(keyed.provider_reasoning && keyed.openai_compatible);
  ASSERT_TRUE(std::holds_alternative<KeyEphemeral>(keyed.key_source));
  // Compares addresses, not contents: the record must refer to the very string that was passed in.
  EXPECT_EQ(&std::get<KeyEphemeral>(keyed.key_source).secret.text(), text.get());  // shared, not copied
  EXPECT_EQ(provider_config("http://h", "m", OwnServerUnreadable{}, 1, 8).key_source,
            KeySource(KeyUnreadable{config::KeyProvider::OwnServer}));
  EXPECT_EQ(provider_config("http://h", "m", OwnServerNoKey{}, 1, 8).max_tokens, std::optional<uint32_t>(8));
}

// Every http(s) address node reads without credentials, query or fragment normalises to
// node's origin and path, trailing "/" and one "/chat/completions" removed.
TEST(OwnServer, NormalisesAsNodeReadsTheAddress) {
  std::ifstream in(std::string(DRAVO_SOURCE_DIR) + "/core/base/testdata/url_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  auto table = json::parse(text.str());
  ASSERT_TRUE(table);
  size_t checked = 0;
  for (const json::Value& c : *table->as_array()) {
    const std::string input = *c.find("input")->as_string();
    // Rows marked as not ok have no parsed parts to build an expectation from.
    if (!*c.find("ok")->as_bool()) continue;
    if (input.ends_with("\u2028")) continue;  // trimmed as white space before parsing
    const std::string protocol = *c.find("protocol")->as_string();
    if (protocol != "http:" && protocol != "https:") {
      EXPECT_EQ(normalize_base_url(input), Err(BaseUrlError::NotHttp)) << input;
      continue;
    }
    const std::string href = *c.find("href")->as_string();
    // Addresses with credentials, a query or a fragment fall outside this rule. The search runs
    // over the whole href, so even a bare "?" left in it skips the row.
    if (!c.find("username")->as_string()->empty() || !c.find("password")->as_string()->empty() ||
        href.find('?') != std::string::npos || href.find('#') != std::string::npos)
      continue;
    std::string path = *c.find("pathname")->as_string();
    while (!path.empty() && path.back() == '/') path.pop_back();
    // "/chat/completions" is 17 bytes. Slashes are stripped before and after the cut:
    // "/v1//chat/completions/" becomes "/v1//chat/completions", then "/v1/", then "/v1".
    if (path.ends_with("/chat/completions")) path.resize(path.size() - 17);
    while (!path.empty() && path.back() == '/') path.pop_back();
    EXPECT_EQ(normalize_base_url(input), *c.find("origin")->as_string() + path) << input;
    ++checked;
  }
  // Keeps the test from passing when nearly all rows are skipped; the rows refused as NotHttp are
  // not counted.
  EXPECT_GT(checked, 50u);
}

}  // namespace
}  // namespace dravo::llm
