// The parts the lifecycle keeps for the run (`Application::lifecycle`): the sleep and
// wake watch, the quit dialog, the tray icon, the attention publisher and the sound
// devices' watch that republishes it. Made by the
// lifecycle's start-up steps (app/lifecycle/app_steps.h) on the main thread; the parts
// are used on the main thread unless their own headers say otherwise.
#pragma once

#include <memory>

#include "app/lifecycle/quit.h"

namespace dravo::power {
class PowerWatch;
}
namespace dravo::capture {
class DeviceWatch;
}
namespace dravo::app::tray {
class Tray;
}

namespace dravo::app::lifecycle {

class AttentionPublisher;

// What the lifecycle keeps for the run.
struct LifecycleParts {
  std::unique_ptr<power::PowerWatch> power;
  std::shared_ptr<QuitDialog> dialog;
  std::unique_ptr<tray::Tray> tray;  // none when the image did not decode
  std::shared_ptr<AttentionPublisher> attention;
  // A microphone that comes or goes changes the attention items.
  std::unique_ptr<capture::DeviceWatch> devices;
};

}  // namespace dravo::app::lifecycle
