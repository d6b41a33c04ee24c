/*
 * Fixes the exact wording of gateway errors and their log codes, the cutting of long bodies, and
 * the answer of the unimplemented coherence pass.
 */
#include "core/llm/error.h"

#include <gtest/gtest.h>

#include "tools/llm_fakes/llm_test_support.h"

namespace dravo::llm {
namespace {

TEST(GatewayErrorText, SentencesAndContentFreeCodes) {
  const GatewayError abc = GatewayError::provider_http(401, "abc");
  // The literal fingerprint pins the hash itself: another round count, key or final byte would
  // change it.
  EXPECT_EQ(abc.to_string(), "llm provider returned HTTP 401 (body_len=3, body_fingerprint=ef09e0f4895a251d)");
  EXPECT_EQ(abc.content_free(), "provider_http 401");

  std::string accents;
  // Each of these characters takes two bytes, so 500 kept characters are 1000 bytes, and the
  // 15-byte suffix makes 1015.
  for (int i = 0; i < 2000; ++i) accents += "\xC3\xA9";
  const GatewayError long_body = GatewayError::provider_http(503, accents);
  EXPECT_EQ(long_body.text().size(), 1015u);
  EXPECT_TRUE(long_body.text().ends_with("... (truncated)"));
  EXPECT_NE(long_body.to_string().find("body_len=1015"), std::string::npos);
  // The display text must hold no piece of the body, only its length and fingerprint.
  EXPECT_EQ(long_body.to_string().find("\xC3\xA9"), std::string::npos);

  struct Case {
    GatewayError error;
    std::string display, code;
  };
  // A timeout of 0 still prints its number, and a truncated answer names only the 512 tokens out.
  const Case cases[] = {
      {GatewayError::timeout(8000), "llm call timed out after 8000ms", "timeout after 8000ms"},
      {GatewayError::timeout(0), "llm call timed out after 0ms", "timeout after 0ms"},
      {GatewayError::transport("boom"), "llm transport error: boom", "transport"},
      {GatewayError::parse("bad"), "failed to parse llm provider response: bad", "parse"},
      {GatewayError::truncated(1200, 512), "provider response was cut off at max tokens (512 tokens out)", "truncated"},
      {GatewayError::missing_api_key("none"), "missing API key: none", "missing_api_key"},
      {GatewayError::config("x"), "invalid llm gateway configuration: x", "config"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.content_free(), c.code);
  }
  // The tokens in do not appear in either text, so the accessor is the way to read them.
  EXPECT_EQ(GatewayError::truncated(1200, 512).tokens_in(), 1200u);
}

TEST_F(GatewayTest, CoherencePassIsNotImplemented) {
  auto done = run(gateway_.coherence_pass());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().to_string(),
            "not implemented: coherence pass lands in Phase 2 (P2-2); LlmGateway trait seam only for now");
  EXPECT_EQ(done.error().content_free(), "not_implemented");
  EXPECT_EQ(kCoherencePassNotImplemented.size(), 74u);
  // The pass must fail before anything is sent.
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace dravo::llm
