// The "dictation-state" payloads the overlay's own tests read, written from the
// payload type itself so that both sides keep to one contract.
#include <gtest/gtest.h>

#include "app/base/golden_test_support.h"
#include "core/hotkey/dictation_state.h"

namespace dravo::app::hotkey {
namespace {

namespace hk = ::dravo::hotkey;

TEST(OverlayPayloads, AHoldDeclinedInFlightCarriesOnlyItsStage) {
  const std::string json = hk::DictationStatePayload::of(hk::DictationStage::HoldDeclined).to_json();
  EXPECT_EQ(json, R"({"stage":"hold_declined"})");
  commands::testing::write_golden("dictation-state-hold-declined.json", json);
}

}  // namespace
}  // namespace dravo::app::hotkey
