/*
 * Supplies the in-memory store to the key store contract through MakeStore, then checks
 * provider-name parsing, the fixed account strings and the UTF-8 rule for stored calendar tokens.
 */
#include "core/config/memory_key_store.h"

#include "core/config/key_store_contract.h"

namespace dravo::config {
namespace testing {
std::shared_ptr<KeyStore> MakeStore() { return std::make_shared<MemoryKeyStore>(); }
}  // namespace testing

namespace {

// Case is folded but nothing is trimmed, so " openai" is refused. "own_server" and
// "Calendar_Google" name real providers that this parser still does not accept.
TEST(KeyProviderParse, CloudProvidersOnlyCaseInsensitively) {
  EXPECT_EQ(parse_key_provider("OpenAI"), KeyProvider::OpenAi);
  EXPECT_EQ(parse_key_provider("ANTHROPIC"), KeyProvider::Anthropic);
  EXPECT_EQ(parse_key_provider("openrouter"), KeyProvider::OpenRouter);
  for (std::string_view bad : {" openai", "own_server", "Calendar_Google", "ÖpenAI"}) {
    auto r = parse_key_provider(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("unknown API key provider \"")) << r.error();
    EXPECT_TRUE(r.error().ends_with("\" (expected one of: openrouter, openai, anthropic)")) << r.error();
  }
  // The message quotes the name after lower-casing: " OpenAI" is reported as " openai", with its
  // space kept.
  EXPECT_EQ(parse_key_provider(" OpenAI").error(),
            "unknown API key provider \" openai\" (expected one of: openrouter, openai, anthropic)");
  EXPECT_EQ(provider_account(KeyProvider::OwnServer), "api_key:own_server");
  EXPECT_EQ(provider_account(KeyProvider::CalendarMicrosoft), "calendar:microsoft");
}

TEST(MemoryKeyStore, CalendarDataThatIsNotUtf8IsABackendError) {
  MemoryKeyStore store;
  // Neither 0xff nor 0xfe can occur in UTF-8. is_set has to look at the stored data to fail here,
  // not just at whether an item exists.
  store.put_raw(KeyProvider::CalendarGoogle, "\xff\xfe");
  auto set = store.is_set(KeyProvider::CalendarGoogle);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, KeyStoreError::Kind::Backend);
  EXPECT_EQ(set.error().to_string(), "keyring backend error for calendar_google: the stored token is not valid UTF-8");
  store.put_raw(KeyProvider::OpenAi, "\xff");
  EXPECT_TRUE(*store.is_set(KeyProvider::OpenAi));  // API keys are not checked
}

}  // namespace
}  // namespace dravo::config
