// Adding and editing an entry of a word list (snippets, vocabulary): validate, take
// write access, insert or replace in a copy, save, log, reply with the settings view.
// Nothing changes unless the save succeeds. For the command bodies.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/commands/setting_support.h"
#include "core/base/log.h"
#include "core/normalize/word_lookup.h"

namespace dravo::commands {

// `edited`: the key text of the entry being edited, or none to add.
template <typename Entry, typename Upsert>
Outcome put_word_entry(Context& ctx, std::optional<std::string_view> edited, Entry entry, Upsert upsert,
                       std::vector<Entry> config::AppConfig::*list, std::string_view logged) {
  auto state = ctx.state<app::AppState>();
  auto valid = normalize::validated_entry(entry);
  if (!valid) return reject_with(valid.error().to_string());
  auto saved = change_settings(*state, [&](config::AppConfig& c) -> std::optional<std::string> {
    if (auto put = upsert(c.*list, edited, std::move(*valid)); !put) return put.error();
    return std::nullopt;
  });
  if (!saved) return reject_with(saved.error());
  log::info(kSettingsLog, logged);
  return settings_view_reply(ctx, *state);
}

}  // namespace dravo::commands
