// The speaker encoder's tests run a generated graph with the real model's signature:
// every test of this binary says so, naming the real model and what the hub answered.
#include "core/base/test_models.h"

namespace {

[[maybe_unused]] const bool kStandIn =
    dravo::testing::announce_stand_in("speaker-encoder", "Wespeaker/wespeaker-voxceleb-resnet34-LM");

}  // namespace
