/*
 * Keeps secrets as Secret Service items through libsecret's blocking calls. The calls share one
 * schema and address an item by service name and provider account, so what set writes is what get
 * and clear find. Checks on the secret and the service name come before any D-Bus traffic, and
 * GLib errors are turned into the store's own error by one helper that also frees them. Reading
 * searches for items directly, so that it can tell a locked key ring from an absent secret.
 */
#include "core/config/linux_secret_key_store.h"

#include <libsecret/secret.h>

namespace dravo::config {
namespace {

// The schema has static storage, so the returned pointer stays valid for the whole process. The
// entry with a null name ends the attribute list. Changing the schema name or an attribute name
// would leave items already stored unfindable, since searches match on them.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {"dravo.Secret",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Takes ownership of a GError and turns it into the store's error.
KeyStoreError backend_error(KeyProvider provider, GError* error, const char* fallback) {
  // The text is copied before the GError that owns it is freed. A null error, or one without a
  // message, gives the fallback.
  std::string message = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return KeyStoreError::backend(provider, std::move(message));
}

// libsecret asserts on empty attribute values; refuse them as the secret store would.
Status<KeyStoreError> check_address(const std::string& service, KeyProvider provider) {
  if (service.empty()) return Err(KeyStoreError::backend(provider, "the secret store refuses an empty service name"));
  return {};
}

// Whether the collection new items go to is locked; unknown counts as not locked.
bool default_collection_locked(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  // The error is only released: a failed lookup and an unset default alias both leave the
  // collection null and end in the same answer.
  if (error) g_error_free(error);
  if (!collection) return false;
  const bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  return locked;
}

}  // namespace

Status<KeyStoreError> LinuxSecretKeyStore::set(KeyProvider provider, std::string_view secret) {
  if (auto ok = detail::before_set(provider, secret); !ok) return ok;
  if (auto ok = check_address(service_, provider); !ok) return ok;
  const char* content_type = is_calendar_provider(provider) ? "application/octet-stream" : "text/plain";
  // The length is passed explicitly, so the secret needs no terminating null and may contain null
  // bytes.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), content_type);
  std::string label = "Dravo: " + std::string(provider_account(provider));
  GError* error = nullptr;
  // Storing under attributes that already exist in the collection updates that item, so a second
  // set replaces the secret instead of adding another. The temporary account string lives until
  // the call returns, and the last null ends the attribute pairs.
  gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                      nullptr, &error, "service", service_.c_str(), "account",
                                                      std::string(provider_account(provider)).c_str(), nullptr);
  // Released before the result is looked at, so the success and failure paths both drop the
  // reference.
  secret_value_unref(value);
  if (!stored || error) return Err(backend_error(provider, error, "the secret was not stored"));
  return {};
}

// A search without SECRET_SEARCH_UNLOCK: locked items come back locked instead of
// raising the key ring's unlock prompt (which takes the keyboard from the user).
Result<std::optional<std::string>, KeyStoreError> LinuxSecretKeyStore::get(KeyProvider provider) {
  if (auto ok = check_address(service_, provider); !ok) return Err(ok.error());
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return Err(backend_error(provider, error, "the secret service is not available"));
  const std::string account(provider_account(provider));
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", service_.c_str(), "account", account.c_str(), nullptr);
  // SECRET_SEARCH_ALL asks for every match instead of the first one, which lets the loop below
  // pass over a locked item and still find a readable one.
  GList* items = secret_service_search_sync(
      service, schema(), attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) {
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return Err(backend_error(provider, error, "the secret could not be read"));
  }
  std::optional<std::string> secret;
  bool locked = false;
  // The first readable item wins. A locked one is only remembered, because it matters just when no
  // other item gives a secret.
  for (GList* l = items; l && !secret; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) continue;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // The bytes are copied while the SecretValue still owns them. An empty secret still fills the
    // optional, so it stays distinct from no secret.
    secret.emplace(data ? data : "", data ? length : 0);
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  // A locked collection may keep its items out of the search altogether.
  if (!secret && !locked) locked = default_collection_locked(service);
  g_object_unref(service);
  // Without this, a locked key ring would look like a key that was never stored.
  if (!secret && locked) return Err(KeyStoreError::locked(provider));
  return detail::after_get(provider, std::move(secret));
}

Status<KeyStoreError> LinuxSecretKeyStore::clear(KeyProvider provider) {
  detail::before_clear(provider);
  if (auto ok = check_address(service_, provider); !ok) return ok;
  GError* error = nullptr;
  // The boolean result is ignored on purpose of the contract here: it is false when nothing
  // matched, and clearing an absent secret counts as success. Only a GError is a failure.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                             std::string(provider_account(provider)).c_str(), nullptr);
  if (error) return Err(backend_error(provider, error, "the secret could not be removed"));
  return {};
}

std::shared_ptr<KeyStore> default_key_store(std::string_view service) {
  return std::make_shared<LinuxSecretKeyStore>(std::string(service));
}

}  // namespace dravo::config
