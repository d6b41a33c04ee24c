// LinuxSecretKeyStore: the KeyStore over the freedesktop Secret Service (libsecret).
//
// Each secret is one item in the default collection, found by the attributes
// "service" (the application's service name) and "account" (the provider's fixed
// account); the store itself keeps only the service name. There is no plain-text
// fallback: without a reachable Secret Service every call fails with Backend. A read
// never unlocks: with the collection locked it fails with Locked instead of raising the
// key ring's prompt. Safe for concurrent use; calls block on D-Bus.
#pragma once

#include <string>

#include "core/config/key_store.h"

namespace dravo::config {

class LinuxSecretKeyStore final : public KeyStore {
 public:
  explicit LinuxSecretKeyStore(std::string service) : service_(std::move(service)) {}

  Status<KeyStoreError> set(KeyProvider provider, std::string_view secret) override;
  Result<std::optional<std::string>, KeyStoreError> get(KeyProvider provider) override;
  Status<KeyStoreError> clear(KeyProvider provider) override;

  const std::string& service() const { return service_; }

 private:
  std::string service_;
};

}  // namespace dravo::config
