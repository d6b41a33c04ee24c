// The span names a loopback collector received, in arrival order, read with the tests'
// own protobuf decoder.
#pragma once

#include <string>
#include <vector>

#include "tools/otlp_fake/otlp_fake.h"
#include "tools/otlp_fake/proto_decode_test_support.h"

namespace dravo::fakes {

inline std::vector<std::string> collected_span_names(const OtlpFake& collector) {
  using telemetry::otlp::testing::all;
  using telemetry::otlp::testing::decode;
  using telemetry::otlp::testing::one;
  std::vector<std::string> names;
  for (const auto& r : collector.requests()) {
    if (r.path != "/v1/traces") continue;
    auto scope_spans = decode(one(decode(one(decode(r.body), 1).bytes), 2).bytes);
    for (const auto& span : all(scope_spans, 2)) names.push_back(one(decode(span.bytes), 5).bytes);
  }
  return names;
}

}  // namespace dravo::fakes
