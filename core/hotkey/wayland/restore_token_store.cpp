/*
 * Builds a `RestoreTokenStore` whose two functions read and write one Secret Service item through
 * libsecret. Both use the same schema, service and account, so a save replaces what the next load
 * finds. Failures are logged and otherwise swallowed: the caller sees no token, or nothing at all.
 */
#include "core/hotkey/wayland/restore_token_store.h"

#include <libsecret/secret.h>

#include "core/base/log.h"

namespace dravo::hotkey::wayland {

namespace {

constexpr std::string_view kTarget = "dravo_core::paste::portal";
constexpr const char* kService = "dravo";
constexpr const char* kAccount = "portal:remote_desktop";

const SecretSchema* schema() {
  // Static, so the pointer handed to libsecret stays valid for the whole run.
  static const SecretSchema kSchema = {
      "org.dravo.PortalRestoreToken",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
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

}  // namespace

RestoreTokenStore secret_service_token_store() {
  RestoreTokenStore store;
  store.load = []() -> std::optional<std::string> {
    GError* error = nullptr;
    gchar* value =
        secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "account", kAccount, nullptr);
    // A null value without an error means that nothing is stored, which is not logged.
    if (error) {
      log::info(kTarget, "the remote-control restore token could not be read; the desktop will ask again");
      g_clear_error(&error);
      return std::nullopt;
    }
    if (!value) return std::nullopt;
    std::string token(value);
    // libsecret's own free function wipes the memory as well, so it runs once the copy is made.
    secret_password_free(value);
    return token;
  };
  store.save = [](const std::string& token) {
    GError* error = nullptr;
    if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Dravo remote-control permission",
                                    token.c_str(), nullptr, &error, "service", kService, "account", kAccount,
                                    nullptr)) {
      log::info(kTarget, "the remote-control restore token could not be kept; the desktop will ask at the next start");
      g_clear_error(&error);
    }
  };
  return store;
}

}  // namespace dravo::hotkey::wayland
