// The JSON form of the paste-check facts: appVersion, osVersion, accessibility,
// temporaryLocation, lastCause, lastAtUnixMs (null without a cause), recentOutcomes,
// details, in that order.
#pragma once

#include <string>

#include "core/pipeline_runner/delivery/x11/paste_check.h"

namespace dravo::commands {

std::string paste_check_json(const pipeline_runner::PasteCheckFacts& facts);

}  // namespace dravo::commands
