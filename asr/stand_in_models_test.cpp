// The streaming model's tests run a generated graph with the real export's signature:
// every test of this binary says so, naming the real model and what the hub answered.
#include "core/base/test_models.h"

namespace {

[[maybe_unused]] const bool kStandIn =
    dravo::testing::announce_stand_in("instant", "lokkju/nemotron-speech-streaming-en-0.6b-int8");

}  // namespace
