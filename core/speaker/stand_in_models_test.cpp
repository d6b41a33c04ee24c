// The speaker encoder's tests run a generated graph with the real model's signature:
// every test of this binary says so, naming the real model and what the hub answered
// for it, so that a pass is never taken for a pass on the real weights.
#include <iostream>

#include <gtest/gtest.h>

#include "asr/test_models.h"

namespace {

class StandInNotice : public ::testing::Environment {
 public:
  void SetUp() override {
    std::cout << "stand-in model: "
              << dravo::asr::testing::test_model_report("speaker-encoder", "Wespeaker/wespeaker-voxceleb-resnet34-LM")
              << "\n";
  }
};

[[maybe_unused]] const auto* const kStandInNotice = ::testing::AddGlobalTestEnvironment(new StandInNotice);

}  // namespace
