/*
 * Keeps items in a map behind one mutex and runs the shared before and after hooks around each
 * access. A message in failure_ turns set, get and clear into Backend errors.
 */
#include "core/config/memory_key_store.h"

namespace dravo::config {

Status<KeyStoreError> MemoryKeyStore::set(KeyProvider provider, std::string_view secret) {
  // Runs before the failure check, so a refused secret reports its own error even while the store
  // is set to fail.
  if (auto ok = detail::before_set(provider, secret); !ok) return ok;
  std::lock_guard lock(mu_);
  if (failure_) return Err(KeyStoreError::backend(provider, *failure_));
  items_[provider] = std::string(secret);
  return {};
}

Result<std::optional<std::string>, KeyStoreError> MemoryKeyStore::get(KeyProvider provider) {
  // Copied out under the lock, so after_get works on its own data without holding it.
  std::optional<std::string> data;
  {
    std::lock_guard lock(mu_);
    if (failure_) return Err(KeyStoreError::backend(provider, *failure_));
    if (auto it = items_.find(provider); it != items_.end()) data = it->second;
  }
  return detail::after_get(provider, std::move(data));
}

Status<KeyStoreError> MemoryKeyStore::clear(KeyProvider provider) {
  detail::before_clear(provider);
  std::lock_guard lock(mu_);
  if (failure_) return Err(KeyStoreError::backend(provider, *failure_));
  items_.erase(provider);
  return {};
}

// Skips before_set and failure_, so data can be planted that set would refuse, even while calls
// fail.
void MemoryKeyStore::put_raw(KeyProvider provider, std::string data) {
  std::lock_guard lock(mu_);
  items_[provider] = std::move(data);
}

void MemoryKeyStore::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  failure_ = std::move(message);
}

size_t MemoryKeyStore::item_count() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace dravo::config
