/*
 * Pins down the texts, JSON layouts and comparison rules of the recognition records. Expected JSON
 * is compared as whole strings, so a change in key order fails as surely as a changed value.
 */
#include "core/asr/asr.h"

#include <gtest/gtest.h>

namespace dravo::asr {
namespace {

TEST(AsrRecords, BackendEqualityAndText) {
  // An Other that carries the text "cpu" prints like the CPU backend yet must not equal it.
  AsrBackend other_cpu = AsrBackend::other("cpu");
  EXPECT_NE(other_cpu, AsrBackend(AsrBackend::Kind::Cpu));
  EXPECT_EQ(other_cpu.to_string(), "cpu");
  EXPECT_EQ(AsrBackend::other("x"), AsrBackend::other("x"));
  EXPECT_NE(AsrBackend::other("x"), AsrBackend::other("y"));
  EXPECT_EQ(AsrBackend(AsrBackend::Kind::Directml).to_string(), "directml");
}

TEST(AsrRecords, PlacementJson) {
  // Fields are filled by position, so reordering the members of ModelPlacement changes what these
  // two records mean.
  ModelPlacement bare{"m", "cpu", {}, 7, {}, {}, {}, {}};
  EXPECT_EQ(bare.to_json(), R"({"model_id":"m","backend":"cpu","device":null,"load_ms":7,"device_bytes_mib":null,)"
                            R"("ram_bytes_mib":null,"layers_offloaded":null,"device_free_before_mib":null})");
  ModelPlacement full{"m", "cuda", "gpu", 1, 2, 3, std::make_pair(4u, 5u), 6};
  // Round trips cover both extremes: each optional set, and each one null.
  EXPECT_EQ(ModelPlacement::from_json(full.to_json()).value(), full);
  EXPECT_EQ(ModelPlacement::from_json(bare.to_json()).value(), bare);

  auto cpu = ModelPlacement::for_streaming_model("m", BackendReport::cpu(), 1234, 9);
  EXPECT_EQ(cpu.ram_bytes_mib, 1234u);
  EXPECT_EQ(cpu.backend, "cpu");
  // The offered list is left empty on purpose: the backend in force alone decides whether the size
  // is booked as RAM.
  BackendReport gpu{"cuda", {}, AsrBackend::Kind::Cuda};
  EXPECT_EQ(ModelPlacement::for_streaming_model("m", gpu, 1234, 9).ram_bytes_mib, std::nullopt);

  // Optional keys may be missing; unknown keys are ignored; repeated keys fail.
  auto sparse = ModelPlacement::from_json(R"({"model_id":"a","backend":"cpu","load_ms":3,"x":1})");
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->device, std::nullopt);
  EXPECT_EQ(ModelPlacement::from_json(R"({"model_id":"a","backend":"cpu"})").error(), "missing field `load_ms`");
  EXPECT_EQ(ModelPlacement::from_json(R"({"model_id":"a","backend":"cpu","load_ms":3,"load_ms":4})").error(),
            "duplicate field `load_ms`");
}

TEST(AsrRecords, EngineReportJsonOrder) {
  AsrEngineReport r{"batch1", {}, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(r.to_json(), R"({"mode":"batch1","calls_b1":1,"calls_b2":2,"encode_ms_b1":3,"encode_ms_b2":4,)"
                         R"("pair_waits":5,"pair_wait_hits":6,"pair_wait_ms":7})");
  r.fallback = AsrEngineFallback{"runtime", "boom"};
  // The first 70 characters end inside the key after the fallback, which shows that it sits
  // between "mode" and the counters.
  EXPECT_EQ(r.to_json().substr(0, 70), R"({"mode":"batch1","fallback":{"cause":"runtime","detail":"boom"},"calls)");
}

TEST(AsrRecords, ErrorsWordsAndReasons) {
  EXPECT_EQ(AsrError(AsrError::Kind::Busy, "x").to_string(), "asr engine busy: x");
  EXPECT_EQ(fmt::format("{}", AsrError::inference_failed("y")), "asr inference failed: y");
  // Covers the clamp and the rounding: -20 ms becomes 0, 499.6 becomes 500, and the half in 0.5
  // goes up to 1.
  EXPECT_EQ(seconds_to_ms(-0.02), 0u);
  EXPECT_EQ(seconds_to_ms(0.4996), 500u);
  EXPECT_EQ(seconds_to_ms(0.0005), 1u);
  EXPECT_EQ(to_string(AsrFallbackReason::EmptyResult), "empty_result");
  EXPECT_EQ(parse_fallback_reason("tap_gap"), AsrFallbackReason::TapGap);
  EXPECT_EQ(parse_fallback_reason("nope"), std::nullopt);
}

TEST(AsrRecords, ResultIdentity) {
  Transcript t{"hi", {}, "e", "m", AsrBackend::Kind::Cpu};
  EXPECT_TRUE(result_matches("m", "m", BackendReport::cpu(), t));
  EXPECT_FALSE(result_matches("m", "n", BackendReport::cpu(), t));
  // The model ids still agree and the backend still prints as "cpu", so the backend comparison
  // alone rejects this result.
  t.backend = AsrBackend::other("cpu");
  EXPECT_FALSE(result_matches("m", "m", BackendReport::cpu(), t));
}

}  // namespace
}  // namespace dravo::asr
