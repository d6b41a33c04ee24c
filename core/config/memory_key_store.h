// MemoryKeyStore: a KeyStore kept in memory, for tests of code that holds secrets.
//
// Behaves as the real store does (size limit, log lines, UTF-8 check of calendar
// tokens); `put_raw` plants item data as another program could have written it and
// `fail_with` makes every later call fail as an unreachable secret store would.
// Safe for concurrent use.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/config/key_store.h"

namespace dravo::config {

class MemoryKeyStore final : public KeyStore {
 public:
  Status<KeyStoreError> set(KeyProvider provider, std::string_view secret) override;
  Result<std::optional<std::string>, KeyStoreError> get(KeyProvider provider) override;
  Status<KeyStoreError> clear(KeyProvider provider) override;

  void put_raw(KeyProvider provider, std::string data);
  // A message set here fails every call with Backend; none restores normal service.
  void fail_with(std::optional<std::string> message);
  size_t item_count() const;

 private:
  mutable std::mutex mu_;
  std::map<KeyProvider, std::string> items_;
  std::optional<std::string> failure_;
};

}  // namespace dravo::config
