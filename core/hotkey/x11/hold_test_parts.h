// For tests: the parts of a hold-to-talk source with a fresh idle hold-mode coordinator,
// probe, health record and a true alive flag.
#pragma once

#include <memory>

#include "core/hotkey/x11/hold_to_talk_source.h"

namespace dravo::hotkey {

inline HoldSourceParts test_hold_parts(HoldToTalkKey key, EventSender edges, KeyTapFactory taps) {
  HoldSourceParts parts;
  parts.key = key;
  parts.edges = std::move(edges);
  parts.coordinator = std::make_shared<SharedCoordinator>(false);
  parts.probe = std::make_shared<HoldUiProbe>();
  parts.health = std::make_shared<HookHealth>();
  parts.alive = std::make_shared<std::atomic<bool>>(true);
  parts.taps = std::move(taps);
  return parts;
}

}  // namespace dravo::hotkey
