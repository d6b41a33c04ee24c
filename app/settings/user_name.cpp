#include "app/settings/user_name.h"

namespace dravo::app::settings {

Status<std::string> save_user_name(AppState& state, std::string_view name) {
  std::optional<std::string> stored = config::stored_user_name(name);
  if (auto saved = state.update_config([&](config::AppConfig& c) { c.user_name = stored; }); !saved) return saved;
  state.set_owner_name(std::move(stored));
  return {};
}

}  // namespace dravo::app::settings
