/*
 * Runs one delivery on the calling thread and lets the injector's outcome, or its exception, pass
 * straight through.
 */
#include "core/pipeline_runner/delivery/x11/delivery_body.h"

namespace dravo::pipeline_runner {

InjectionOutcome delivery_body(std::string_view text, PasteCombo combo, TextInjector& injector,
                               DeliveryProgress& progress) {
  return injector.inject_with_progress(text, combo, progress);
}

}  // namespace dravo::pipeline_runner
