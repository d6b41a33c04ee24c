// The behaviour every KeyStore shares, as tests run against each implementation.
// Include it in a test file after defining `MakeStore()` for the store under test. A
// second binary that includes it names its own suite (DRAVO_KEY_STORE_SUITE, defined
// before the include): ctest keeps one test of a name, so two binaries' copies of
// KeyStoreContract.* would run only once between them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/base/log_capture.h"
#include "core/config/key_store.h"

namespace dravo::config::testing {

std::shared_ptr<KeyStore> MakeStore();

class KeyStoreContract : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = MakeStore();
    for (KeyProvider p : kAll) ASSERT_TRUE(store_->clear(p)) << provider_word(p);
  }
  void TearDown() override {
    for (KeyProvider p : kAll) (void)store_->clear(p);
  }
  static constexpr KeyProvider kAll[] = {KeyProvider::OpenRouter,     KeyProvider::OpenAi,
                                         KeyProvider::Anthropic,      KeyProvider::OwnServer,
                                         KeyProvider::CalendarGoogle, KeyProvider::CalendarMicrosoft};
  std::shared_ptr<KeyStore> store_;
};

#ifdef DRAVO_KEY_STORE_SUITE
class DRAVO_KEY_STORE_SUITE : public KeyStoreContract {};
#else
#define DRAVO_KEY_STORE_SUITE KeyStoreContract
#endif

TEST_F(DRAVO_KEY_STORE_SUITE, RoundTripsEveryProviderSeparately) {
  for (KeyProvider p : kAll) ASSERT_TRUE(store_->set(p, "secret-" + std::string(provider_word(p))));
  for (KeyProvider p : kAll) EXPECT_EQ(*store_->get(p), "secret-" + std::string(provider_word(p)));
  ASSERT_TRUE(store_->set(KeyProvider::OpenAi, "second"));
  EXPECT_EQ(*store_->get(KeyProvider::OpenAi), "second");
  ASSERT_TRUE(store_->clear(KeyProvider::OpenAi));
  EXPECT_EQ(*store_->get(KeyProvider::OpenAi), std::nullopt);
  EXPECT_FALSE(*store_->is_set(KeyProvider::OpenAi));
  EXPECT_TRUE(*store_->is_set(KeyProvider::Anthropic));
  EXPECT_TRUE(store_->clear(KeyProvider::OpenAi));  // already gone
}

TEST_F(DRAVO_KEY_STORE_SUITE, CalendarTokensHaveA2560ByteLimit) {
  std::string limit(2560, 't');
  ASSERT_TRUE(store_->set(KeyProvider::CalendarGoogle, limit));
  EXPECT_EQ(*store_->get(KeyProvider::CalendarGoogle), limit);
  auto over = store_->set(KeyProvider::CalendarGoogle, std::string(2561, 'u'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, KeyStoreError::Kind::TooLarge);
  EXPECT_EQ(over.error().to_string(), "a 2561-byte secret is over the 2560-byte limit for calendar_google");
  EXPECT_EQ(*store_->get(KeyProvider::CalendarGoogle), limit);
  ASSERT_TRUE(store_->set(KeyProvider::OpenRouter, std::string(5000, 'k')));  // API keys: no limit
  EXPECT_EQ(store_->get(KeyProvider::OpenRouter)->value().size(), 5000u);
}

TEST_F(DRAVO_KEY_STORE_SUITE, LogsNameTheSlotNeverTheSecret) {
  log::ScopedCapture capture;
  ASSERT_TRUE(store_->set(KeyProvider::Anthropic, "sk-very-secret-value"));
  ASSERT_TRUE(store_->get(KeyProvider::Anthropic));
  ASSERT_TRUE(store_->clear(KeyProvider::Anthropic));
  (void)store_->set(KeyProvider::CalendarMicrosoft, std::string(3000, 'z'));
  EXPECT_FALSE(capture->any_line_contains("sk-very-secret-value"));
  EXPECT_FALSE(capture->any_line_contains("zzzz"));
  auto events = capture->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "storing a secret in OS keyring");
  EXPECT_EQ(events[0].field("slot"), "\"anthropic\"");
  EXPECT_EQ(events[0].target, "dravo_core::keystore");
  EXPECT_EQ(events[1].message, "clearing a secret from OS keyring");
}

}  // namespace dravo::config::testing
