// The JSON form of a device listing: rows (key, name, transport, connected, isNew,
// inUse, rank, belowLine), systemDefaultNow, keptByMeeting, in that order.
#pragma once

#include <string>

#include "app/settings/devices.h"

namespace dravo::commands {

std::string device_listing_json(const app::settings::DeviceListing& listing);

}  // namespace dravo::commands
