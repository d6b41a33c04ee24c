/*
 * Commits the name and, if asked, the clean-up term together, then sets the owner label once the
 * write guard is released.
 */
#include "app/settings/user_name.h"

#include "app/settings/words.h"

namespace dravo::app::settings {

Status<std::string> save_user_name(AppState& state, std::string_view name, bool keep_as_written) {
  std::optional<std::string> stored = config::stored_user_name(name);
  {
    auto guard = state.config_for_write();
    if (!guard) return Err(guard.error());
    config::AppConfig copy = guard->current();
    copy.user_name = stored;
    // Qualified because the parameter of the same name hides the function.
    if (keep_as_written && stored) settings::keep_as_written(copy, *stored);
    if (auto saved = guard->commit(std::move(copy)); !saved) return saved;
  }
  state.set_owner_name(std::move(stored));
  return {};
}

}  // namespace dravo::app::settings
