// Runs against the real Secret Service (gnome-keyring under scripts/with-services).
#include "core/config/linux_secret_key_store.h"

// The encoded secret of gnome-keyring's master-password unlock is in the unstable API.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

// Has to stand before the contract header, which can only see a macro that is already defined when
// it is included.
#define DRAVO_KEY_STORE_SUITE SecretServiceKeyStoreContract
#include "core/config/key_store_contract.h"

namespace dravo::config {
namespace testing {
// The service name must stay the same as the one store_raw writes, or the store would not find the
// planted items.
std::shared_ptr<KeyStore> MakeStore() { return default_key_store("dravo-test"); }
}  // namespace testing

namespace {

// Items another program wrote under our attributes, as the store must read them.
void store_raw(const char* account, std::string_view data) {
  // Repeats the schema name and attribute names the store searches with. If either side changes
  // alone, the planted item no longer matches and the tests that use it see an absent secret.
  const SecretSchema schema = {"dravo.Secret",
                               SECRET_SCHEMA_NONE,
                               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
  GError* error = nullptr;
  // A fatal assertion needs a function returning void, and it leaves only this helper: the calling
  // test carries on.
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error,
                                                "service", "dravo-test", "account", account, nullptr));
  secret_value_unref(value);
}

// Borrows store_ and the set-up of the contract fixture under a suite name of its own, so the
// contract's tests are not run again for it.
class SecretServiceTest : public testing::KeyStoreContract {};

TEST_F(SecretServiceTest, InstancesShareItemsAndServicesAreSeparate) {
  ASSERT_TRUE(store_->set(KeyProvider::OwnServer, "shared"));
  // Reading through a new instance shows that the secret lives in the Secret Service and not in
  // the object. The other service name differs in one attribute, which is enough to find nothing.
  EXPECT_EQ(*default_key_store("dravo-test")->get(KeyProvider::OwnServer), "shared");
  EXPECT_EQ(*default_key_store("dravo-other")->get(KeyProvider::OwnServer), std::nullopt);
}

TEST_F(SecretServiceTest, CalendarItemThatIsNotUtf8IsABackendError) {
  // 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte. The account must be
  // spelled exactly as provider_account gives it for this provider.
  store_raw("calendar:microsoft", "\xc3\x28");
  auto set = store_->is_set(KeyProvider::CalendarMicrosoft);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, KeyStoreError::Kind::Backend);
}

// Sees, as a bus monitor, every call that unlocks a collection or shows a prompt.
class PromptWatch {
 public:
  // Opens a private connection by address instead of taking the shared session bus. A connection
  // that has become a monitor can no longer send ordinary calls, so turning the shared one into a
  // monitor would break everything else in the process that uses it.
  PromptWatch() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_TRUE(address) << (error ? error->message : "");
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    EXPECT_TRUE(conn_) << (error ? error->message : "");
    if (!conn_) return;
    // Installed before the connection becomes a monitor, so no captured message can arrive without
    // the filter in place. GDBus runs filters on its own worker thread, hence the mutex around the
    // shared members.
    g_dbus_connection_add_filter(conn_, &PromptWatch::on_message, this, nullptr);
    // The first two rules select what a read must not cause, an Unlock call or any call to a
    // prompt. The third lets seen() recognise its own marker. The null ends the array for the
    // "^as" format.
    const gchar* rules[] = {"type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'",
                            "type='method_call',interface='org.freedesktop.Secret.Prompt'",
                            "type='method_call',path='/dravo/test/sentinel'", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
        g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_TRUE(reply) << (error ? error->message : "");
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
  }
  ~PromptWatch() {
    if (conn_) g_object_unref(conn_);
  }

  // The calls seen so far. A call of ours to a sentinel path comes after everything the
  // bus routed before it, so once the monitor has it nothing earlier is still on the way.
  std::vector<std::string> seen() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The reply does not matter, since the monitor captures the call itself. It is sent on the
    // shared bus because the monitor connection may not send.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/dravo/test/sentinel", "org.freedesktop.DBus.Peer",
                                    "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_object_unref(bus);
    std::unique_lock lock(mu_);
    // The filter counts sentinels on another thread. Taking one off the count makes a later seen()
    // wait for its own sentinel, while calls_ keeps growing and is never cleared.
    cv_.wait(lock, [&] { return sentinels_ > 0; });
    --sentinels_;
    return calls_;
  }

 private:
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* self = static_cast<PromptWatch*>(data);
    // Returning the message passes it on. Replies must get through here, or the BecomeMonitor call
    // in the constructor would never see its answer.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    const char* path = g_dbus_message_get_path(message);
    std::lock_guard lock(self->mu_);
    // Sentinels are counted but not recorded, so an empty list means that no unlock or prompt call
    // was seen.
    if (path && std::string_view(path) == "/dravo/test/sentinel") {
      ++self->sentinels_;
      self->cv_.notify_all();
    } else {
      const char* iface = g_dbus_message_get_interface(message);
      const char* member = g_dbus_message_get_member(message);
      // Interface and member are joined with a dot, for example
      // "org.freedesktop.Secret.Service.Unlock". The interface is optional in a D-Bus method call,
      // so a null becomes an empty string.
      self->calls_.push_back(std::string(iface ? iface : "") + "." + (member ? member : ""));
    }
    // The filter owns the message it is given, so dropping it by returning null means releasing it
    // here.
    g_object_unref(message);  // a monitor never answers what it sees
    return nullptr;
  }

  GDBusConnection* conn_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  int sentinels_ = 0;
  std::vector<std::string> calls_;
};

// The default collection locked through the Secret Service, and unlocked again with
// the password scripts/with-services gave it (gnome-keyring's own unlock call, which
// needs no prompt), so that later tests find it open.
class LockedKeyRing : public SecretServiceTest {
 protected:
  void SetUp() override {
    SecretServiceTest::SetUp();
    GError* error = nullptr;
    // A failed assertion here skips the test body, but TearDown still runs. That is why both
    // pointers start as null and are checked there.
    service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_TRUE(service_) << (error ? error->message : "");
    collection_ =
        secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection_) << (error ? error->message : "no default collection");
  }
  void lock() {
    GError* error = nullptr;
    // The list only borrows the collection, so it is freed without releasing its element, which
    // TearDown still needs.
    GList* objects = g_list_append(nullptr, collection_);
    const gint locked = secret_service_lock_sync(service_, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    // The call returns how many objects were locked. Anything but one would leave the test reading
    // an open key ring.
    ASSERT_EQ(locked, 1) << (error ? error->message : "");
  }
  void TearDown() override {
    if (collection_) {
      const char* password = std::getenv("DRAVO_TEST_KEYRING_PASSWORD");
      // A length of -1 makes libsecret measure the null-terminated password itself.
      SecretValue* value = secret_value_new(password ? password : "", -1, "text/plain");
      // Encodes the password for the session that SetUp opened, as the D-Bus struct of session
      // path, parameters, value and content type.
      GVariant* secret = secret_service_encode_dbus_secret(service_, value);
      secret_value_unref(value);
      GError* error = nullptr;
      // Sent over the connection of service_, because the session named in the encoded secret
      // belongs to that client.
      GVariant* reply = g_dbus_connection_call_sync(
          g_dbus_proxy_get_connection(G_DBUS_PROXY(service_)), "org.freedesktop.secrets", "/org/freedesktop/secrets",
          "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
          g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection_)), secret), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      EXPECT_TRUE(reply) << (error ? error->message : "");
      if (reply) g_variant_unref(reply);
      if (error) g_error_free(error);
      g_object_unref(collection_);
    }
    if (service_) g_object_unref(service_);
    // The base fixture is torn down last, after the unlock has been attempted, so its own work
    // does not meet the key ring this test locked.
    SecretServiceTest::TearDown();
  }
  SecretService* service_ = nullptr;
  SecretCollection* collection_ = nullptr;
};

TEST_F(LockedKeyRing, ReadsNeverPromptAndTellTheOwnServerFromTheCloudKeys) {
  // Both keys are stored while the collection is open and before the watch starts, so nothing that
  // storing does can count as a prompt.
  ASSERT_TRUE(store_->set(KeyProvider::OwnServer, "own-key"));
  ASSERT_TRUE(store_->set(KeyProvider::OpenAi, "cloud-key"));
  PromptWatch watch;
  EXPECT_EQ(*store_->get(KeyProvider::OwnServer), "own-key");  // unlocked: read as usual
  lock();

  auto own = store_->get(KeyProvider::OwnServer);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().kind, KeyStoreError::Kind::Locked);
  EXPECT_EQ(own.error().to_string(), "keyring backend error for own_server: the key ring is locked");
  // The settings see an unknown key, not a missing one.
  auto cloud = store_->is_set(KeyProvider::OpenAi);
  ASSERT_FALSE(cloud);
  EXPECT_EQ(cloud.error().kind, KeyStoreError::Kind::Locked);
  // No item matches this provider, so the answer comes from the state of the default collection:
  // locked means unknown, not absent.
  EXPECT_EQ(store_->get(KeyProvider::Anthropic).error().kind, KeyStoreError::Kind::Locked);  // never stored
  // A clean-up call: the own server's key is unreadable (nothing is sent), a cloud key absent.
  auto own_call = read_cleanup_key(*store_, KeyProvider::OwnServer);
  ASSERT_FALSE(own_call);
  EXPECT_EQ(own_call.error().kind, KeyStoreError::Kind::Locked);
  // The same lock that made is_set fail for this provider is reported here as no key, so the
  // caller can go on without one.
  auto cloud_call = read_cleanup_key(*store_, KeyProvider::OpenAi);
  ASSERT_TRUE(cloud_call) << cloud_call.error().to_string();
  EXPECT_EQ(*cloud_call, std::nullopt);

  // Checked last, so it covers the reads and the clean-up calls above. The Lock call made by
  // lock() matches none of the watched rules.
  EXPECT_TRUE(watch.seen().empty());
}

TEST_F(SecretServiceTest, EmptyServiceIsRefused) {
  // The service name is refused before libsecret is called, so this test stores nothing. Only the
  // prefix is compared, which leaves the rest of the wording free to change.
  auto r = LinuxSecretKeyStore("").set(KeyProvider::OpenAi, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("keyring backend error for openai: ")) << r.error().to_string();
}

}  // namespace
}  // namespace dravo::config
