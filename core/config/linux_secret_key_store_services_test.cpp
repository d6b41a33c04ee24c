// Runs against the real Secret Service (gnome-keyring under scripts/with-services).
#include "core/config/linux_secret_key_store.h"

#include <libsecret/secret.h>

#include "core/config/key_store_contract.h"

namespace dravo::config {
namespace testing {
std::shared_ptr<KeyStore> MakeStore() { return default_key_store("dravo-test"); }
}  // namespace testing

namespace {

// Items another program wrote under our attributes, as the store must read them.
void store_raw(const char* account, std::string_view data) {
  const SecretSchema schema = {"dravo.Secret", SECRET_SCHEMA_NONE,
                               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error,
                                                "service", "dravo-test", "account", account, nullptr));
  secret_value_unref(value);
}

class SecretServiceTest : public testing::KeyStoreContract {};

TEST_F(SecretServiceTest, InstancesShareItemsAndServicesAreSeparate) {
  ASSERT_TRUE(store_->set(KeyProvider::OwnServer, "shared"));
  EXPECT_EQ(*default_key_store("dravo-test")->get(KeyProvider::OwnServer), "shared");
  EXPECT_EQ(*default_key_store("dravo-other")->get(KeyProvider::OwnServer), std::nullopt);
}

TEST_F(SecretServiceTest, CalendarItemThatIsNotUtf8IsABackendError) {
  store_raw("calendar:microsoft", "\xc3\x28");
  auto set = store_->is_set(KeyProvider::CalendarMicrosoft);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, KeyStoreError::Kind::Backend);
}

TEST_F(SecretServiceTest, EmptyServiceIsRefused) {
  auto r = LinuxSecretKeyStore("").set(KeyProvider::OpenAi, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("keyring backend error for openai: ")) << r.error().to_string();
}

}  // namespace
}  // namespace dravo::config
