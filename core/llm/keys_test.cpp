/*
 * Checks how a key is found and how it is sent. The first test takes `resolve_key` through its
 * sources and compares the exact error texts. The others make calls through the gateway and look
 * at what the fake server received, so they also show when nothing was sent and which key went
 * with which request.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/llm_fakes/llm_test_support.h"

namespace dravo::llm {
namespace {

using config::KeyProvider;

class KeysTest : public GatewayTest {
 protected:
  // A failure is recorded and then returned as "<failed>", which cannot be mistaken for the empty
  // result of a keyless source.
  std::optional<std::string> resolve(KeySource s, std::shared_ptr<config::KeyStore> store) {
    auto r = run(resolve_key(std::move(s), std::move(store)));
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::optional<std::string>("<failed>");
  }
  // An unexpected success gives the word "resolved", so a failing comparison does not print the
  // key.
  std::string failure(KeySource s, std::shared_ptr<config::KeyStore> store) {
    auto r = run(resolve_key(std::move(s), std::move(store)));
    return r ? std::string("resolved") : r.error().to_string();
  }
};

TEST_F(KeysTest, EveryResolutionAndItsText) {
  setenv("DRAVO_TEST_KEY", "  spaced  ", 1);
  setenv("DRAVO_TEST_BLANK", " \t\n", 1);
  // Clears a value the test process may have inherited.
  unsetenv("DRAVO_TEST_UNSET");
  // The spaces around the key are kept: resolving tests for blankness but does not trim.
  EXPECT_EQ(resolve(KeyFromEnv{"DRAVO_TEST_KEY"}, nullptr), std::optional<std::string>("  spaced  "));
  EXPECT_EQ(failure(KeyFromEnv{"DRAVO_TEST_UNSET"}, nullptr), "missing API key: env var `DRAVO_TEST_UNSET` is not set");
  EXPECT_EQ(failure(KeyFromEnv{"DRAVO_TEST_BLANK"}, nullptr),
            "missing API key: env var `DRAVO_TEST_BLANK` is set but empty/whitespace-only");

  EXPECT_EQ(resolve(NoKey{}, nullptr), std::optional<std::string>());

  ASSERT_TRUE(keys_->set(KeyProvider::OpenAi, "sk-1"));
  EXPECT_EQ(resolve(KeyFromStore{KeyProvider::OpenAi}, keys_), std::optional<std::string>("sk-1"));
  // The key was stored just above, so it is the absent store alone that causes this error.
  EXPECT_EQ(failure(KeyFromStore{KeyProvider::OpenAi}, nullptr),
            "invalid llm gateway configuration: provider.key_source is Keystore(openai) but this gateway adapter was "
            "constructed without a KeyStore (use with_keystore(...))");
  EXPECT_EQ(failure(KeyFromStore{KeyProvider::Anthropic}, keys_),
            "missing API key: no key stored in the OS keyring for provider `anthropic`");
  // An entry that exists but is blank has its own message, apart from that of a missing entry.
  keys_->put_raw(KeyProvider::OpenRouter, "  \t ");
  EXPECT_EQ(failure(KeyFromStore{KeyProvider::OpenRouter}, keys_),
            "missing API key: keystore entry for provider `openrouter` is set but empty/whitespace-only");
  keys_->fail_with("the collection is locked");
  const std::string backend = failure(KeyFromStore{KeyProvider::OpenAi}, keys_);
  // Only the beginning is compared exactly, because the rest comes from the store; the next check
  // looks for its reason inside.
  EXPECT_TRUE(backend.starts_with("invalid llm gateway configuration: keystore backend error for openai: ")) << backend;
  EXPECT_NE(backend.find("the collection is locked"), std::string::npos);
  // The failure stays set until it is cleared, and the later cases use the same store.
  keys_->fail_with(std::nullopt);

  EXPECT_EQ(failure(KeyEphemeral{EphemeralSecret()}, nullptr),
            "missing API key: the ephemeral loopback key is empty \u2014 an `EphemeralSecret` never survives "
            "serialization by design, so this `ProviderConfig` was read back from disk instead of being built by the "
            "running sidecar supervisor");
  EXPECT_EQ(resolve(KeyEphemeral{EphemeralSecret("01J0000000000000000000000")}, nullptr),
            std::optional<std::string>("01J0000000000000000000000"));
  // The source itself says the key was unreadable, so the result is a missing key even though a
  // store is given.
  EXPECT_EQ(failure(KeyUnreadable{KeyProvider::OwnServer}, keys_),
            "missing API key: the own_server key could not be read, so nothing was sent");
}

TEST_F(KeysTest, AKeyThatWouldSplitTheHeaderIsNeverSent) {
  // The three keys hold a line break in the middle, a NUL and a line feed at the end. The NUL case
  // needs its explicit length of 6, since the string would otherwise end after "sk-a".
  for (const std::string& bad : std::vector<std::string>{"sk-a\r\nx-evil: 1", std::string("sk-a\0b", 6), "sk\n"}) {
    auto got = complete(gateway_, prompt(), openai(bad));
    ASSERT_FALSE(got);
    // The message names the provider and does not repeat the key.
    EXPECT_EQ(got.error().to_string(), "missing API key: the openai key contains a line break or control character");
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(KeysTest, TheCacheKeysByHmacAndEachCallSendsItsOwnKey) {
  ASSERT_TRUE(complete(gateway_, prompt(), openai("sk-first")));
  ASSERT_TRUE(complete(gateway_, prompt(), openai("sk-second")));
  // Going back to the first key shows that a cached client does not carry over the key of the call
  // before it.
  ASSERT_TRUE(complete(gateway_, prompt(), openai("sk-first")));
  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer sk-first");
  EXPECT_EQ(seen[1].headers["authorization"], "Bearer sk-second");
  EXPECT_EQ(seen[2].headers["authorization"], "Bearer sk-first");
  // Three calls with two different keys build two entries, so the third call reuses the first
  // one's.
  EXPECT_EQ(gateway_.cache().builds(), 2u);
}

}  // namespace
}  // namespace dravo::llm
