// Export to a collector over HTTPS: the loopback collector serves a certificate from a CA
// made for the test, which the exporter trusts only when it is handed that CA.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "core/base/runtime.h"
#include "core/pipeline_runner/reports/trace_fixtures.h"
#include "core/telemetry/otlp/per_event_sink.h"
#include "tools/otlp_fake/otlp_fake.h"
#include "tools/otlp_fake/proto_decode_test_support.h"

namespace dravo::telemetry::otlp {
namespace {

namespace pr = dravo::pipeline_runner;
using testing::all;
using testing::decode;
using testing::one;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Sets one environment variable for the life of the object (none: unset).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string before setenv runs, because the pointer getenv returns
    // may not survive the change.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // An empty optional means the variable was not set before, so it is removed again rather than
  // left as an empty string.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept and the destructor reads it, so the name must outlive the object; a
  // string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

std::vector<std::string> span_names(const fakes::OtlpFake& fake) {
  std::vector<std::string> names;
  for (const auto& r : fake.requests()) {
    if (r.path != "/v1/traces") continue;
    // Goes down through the first resource entry (field 1) and its scope entry (field 2); the
    // spans are field 2 of that, and a span's name is its field 5.
    auto scope_spans = decode(one(decode(one(decode(r.body), 1).bytes), 2).bytes);
    for (const auto& span : all(scope_spans, 2)) names.push_back(one(decode(span.bytes), 5).bytes);
  }
  return names;
}

// The same walk as span_names(), on the metrics path; a metric's name is field 1, not 5.
std::vector<std::string> metric_names(const fakes::OtlpFake& fake) {
  std::vector<std::string> names;
  for (const auto& r : fake.requests()) {
    if (r.path != "/v1/metrics") continue;
    auto scope_metrics = decode(one(decode(one(decode(r.body), 1).bytes), 2).bytes);
    for (const auto& m : all(scope_metrics, 2)) names.push_back(one(decode(m.bytes), 1).bytes);
  }
  return names;
}

// Uses the host name rather than the address in fake.base(), because the token test below depends
// on which of the two the endpoint carries.
std::string localhost_endpoint(const fakes::OtlpFake& fake) {
  return "https://localhost:" + std::to_string(fake.port());
}

TEST(TlsCollector, ThePerEventSinkExportsADictationOverHttpsTrustingTheGivenCa) {
  fakes::OtlpFake fake(fakes::Scheme::Https);
  ScopedEnv ca("DRAVO_TELEMETRY_CA_FILE", fake.ca_file());
  // The added slash checks that the endpoint is joined cleanly: span_names() matches "/v1/traces"
  // exactly, so a doubled slash would find no spans.
  auto sink = PerEventOtlpSink::create(localhost_endpoint(fake) + "/", "1.0.0+abc1234");
  ASSERT_TRUE(sink) << sink.error().to_string();
  (*sink)->record(pr::testing::full_trace());
  (*sink)->drain();
  EXPECT_EQ(span_names(fake), (std::vector<std::string>{"dictation_complete"}));
  auto metrics = metric_names(fake);
  EXPECT_NE(std::find(metrics.begin(), metrics.end(), "dravo.dictations.total"), metrics.end());
  for (const auto& r : fake.requests()) {
    EXPECT_EQ(r.headers.at("content-type"), "application/x-protobuf");
    EXPECT_EQ(r.headers.count("authorization"), 0u);  // this build names no maker host
  }
}

TEST(TlsCollector, WithoutTheCollectorsCaTheHandshakeFailsAndNothingArrives) {
  fakes::OtlpFake fake(fakes::Scheme::Https);
  ::unsetenv("DRAVO_TELEMETRY_CA_FILE");
  // Uses the trace sink directly, because its flush() returns the error this test needs to read.
  auto sink = OtlpTraceSink::create(localhost_endpoint(fake), "1.0.0+abc1234", "00000000000000000001");
  ASSERT_TRUE(sink) << sink.error().to_string();
  (*sink)->record(pr::testing::full_trace());
  auto sent = (*sink)->flush();
  ASSERT_FALSE(sent);
  // Looks for the word "certificate" so that a failure of another kind, such as a refused
  // connection, doesn't pass for a failed handshake.
  EXPECT_NE(sent.error().find("certificate"), std::string::npos) << sent.error();
  (*sink)->discard();
  // Destroys the sink held in the Result before the last checks, so anything it sent while closing
  // would be seen by them.
  sink->reset();
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(fake.arrived("/v1/traces"), 0u);
}

TEST(TlsCollector, TheTokenTravelsOverTlsOnlyToTheMakersHost) {
  const MakerHosts hosts{"localhost", "", kToken};
  struct Case {
    bool named_host;  // "localhost" (the maker's host here) or the address 127.0.0.1
    bool expect_token;
  } cases[] = {{true, true}, {false, false}};
  // Both cases reach the same kind of loopback collector and trust its CA; only the way the
  // endpoint names the host differs, so that alone decides whether the token is sent.
  for (const auto& c : cases) {
    fakes::OtlpFake fake(fakes::Scheme::Https);
    std::string endpoint = c.named_host ? localhost_endpoint(fake) : fake.base();
    TransportPlan plan = plan_transport(endpoint, hosts);
    // Has to be set before the lambda below copies the plan; a later change would not reach the
    // transport.
    plan.ca_file = fake.ca_file();
    auto sink = OtlpTraceSink::create_with(
        [plan](rt::Handle h) -> Result<std::unique_ptr<OtlpTransport>, std::string> {
          return make_http_transport(plan, std::move(h));
        },
        "1.0.0+abc1234", "00000000000000000001");
    ASSERT_TRUE(sink);
    (*sink)->record(pr::testing::skeleton_trace());
    ASSERT_TRUE((*sink)->flush()) << endpoint;
    auto seen = fake.requests();
    // The exact count also keeps the loop below from passing on an empty list, and makes it check
    // the token on both requests.
    ASSERT_EQ(seen.size(), 2u) << endpoint;  // the spans, then the metrics
    for (const auto& r : seen) {
      if (c.expect_token) EXPECT_EQ(r.headers.at("authorization"), std::string("Bearer ") + kToken);
      else EXPECT_EQ(r.headers.count("authorization"), 0u) << endpoint;
    }
    (*sink)->discard();
  }
}

}  // namespace
}  // namespace dravo::telemetry::otlp
