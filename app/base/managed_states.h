// ManagedStates: the objects start-up registers once for the whole run (the settings
// state, push-to-talk, meetings, calendar, ...), each found by its type.
//
// Registering a type a second time keeps the first object; a type whose start-up step
// failed is simply absent and looks up as null, which every reader handles. Safe for
// concurrent use: lookups may run on any thread while start-up still registers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <utility>

namespace dravo::commands {

class ManagedStates {
 public:
  // Registers `state` under its type; false (and nothing changes) when that type is
  // already registered or `state` is null.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    if (!state) return false;
    std::unique_lock lock(mu_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }

  // The registered object of type T, or null.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  template <typename T>
  bool has() const {
    return get<T>() != nullptr;
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace dravo::commands
