// The delivery body: the blocking work that puts a dictation's final text where the
// user is typing. The pipeline queues it on the blocking pool with its own shared
// references to the injector and to the progress flags, and stamps the outcome into
// the trace itself (stamp_injection); an exception escaping the body reaches the
// pipeline as a Panicked join error.
#pragma once

#include <string_view>

#include "core/pipeline_runner/delivery/x11/text_injector.h"

namespace dravo::pipeline_runner {

// Delivers through inject_with_progress (waiting for a running delivery rather than
// refusing) and returns its outcome unchanged. `progress` is the caller's: the
// clipboard-written flag it sets, the abandoned flag it reads.
InjectionOutcome delivery_body(std::string_view text, PasteCombo combo, TextInjector& injector,
                               DeliveryProgress& progress);

}  // namespace dravo::pipeline_runner
