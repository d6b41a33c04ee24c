// The update-ready notice's id, recorded where only this login's session sees it
// ($XDG_RUNTIME_DIR/dravo/update-notice-id), so that a later start can withdraw a notice
// an earlier run left behind: the update it announced is either installed or stale.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/base/result.h"

namespace dravo::app::updater {

std::filesystem::path update_notice_record(const std::filesystem::path& runtime_dir);

// Written by the update announcement when it shows the update-ready notice.
Status<std::string> record_update_notice(const std::filesystem::path& runtime_dir, uint32_t id);

// Withdraws the recorded notice through `withdraw` and forgets it; nothing recorded,
// nothing happens. A failure is logged; the record goes either way (a notice outlives
// neither its server nor the login that showed it).
void withdraw_stale_update_notice(const std::filesystem::path& runtime_dir,
                                  const std::function<Status<std::string>(uint32_t id)>& withdraw);

}  // namespace dravo::app::updater
