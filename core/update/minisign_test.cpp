/*
 * Runs real minisign signatures through parsing and verification, for both algorithms and for the
 * wrapped form of the key. The fixture makes a key pair and an archive file for each test, and
 * check() joins parse_signature() and verify() so that either one's error reaches the test as
 * text. Each refusal case alters one thing and expects the message of the check that should catch
 * it.
 */
#include "core/update/minisign.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include "core/update/update_test_support.h"

namespace dravo::update {
namespace {

using testing::SigningKey;

// The span points into `s`, so the string must outlive it.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(key_.ok()) << "needs minisign (scripts/setup installs it)";
    testing::write_file(archive_, data_);
    auto key = parse_public_key(key_.public_file());
    ASSERT_TRUE(key) << key.error();
    pub_ = *key;
  }
  std::string sign(const std::string& comment, bool legacy = false) { return key_.sign(archive_, comment, legacy); }
  Status<std::string> check(const std::string& minisig, const std::string& data, const std::string& version) {
    auto sig = parse_signature(minisig);
    if (!sig) return Err(sig.error());
    return verify(pub_, *sig, bytes_of(data), release_comment(version));
  }

  // Declared before archive_, whose initialiser asks key_ for its folder.
  SigningKey key_;
  std::filesystem::path archive_ = key_.dir() / "dravo-2.11.0-linux-x86_64.tar.gz";
  std::string data_ = std::string("release archive bytes ") + std::string(1000, 'z');
  PublicKey pub_;
};

TEST_F(Minisign, HashedAndLegacySignaturesOfTheRightVersionPass) {
  EXPECT_TRUE(check(sign("dravo 2.11.0 linux x86_64"), data_, "2.11.0"));
  EXPECT_TRUE(check(sign("dravo 2.11.0 linux x86_64", true), data_, "2.11.0"));
  // The key as the build carries it: the whole .pub file as one Base64 text.
  const std::string file = key_.public_file();
  // The encoded length counts the terminating zero, which the resize below cuts off again; left
  // in, it would be decoded as a stray character.
  std::string wrapped(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(wrapped.data(), wrapped.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  wrapped.resize(std::strlen(wrapped.c_str()));
  auto key = parse_public_key(wrapped);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key, pub_.key);
  EXPECT_EQ(key->key_id, pub_.key_id);
}

TEST_F(Minisign, TamperedDataKeysAndCommentsAreRefused) {
  const std::string good = sign("dravo 2.11.0 linux x86_64");
  std::string flipped = data_;
  // One changed bit turns the 's' of "release" into 'r'.
  flipped[5] ^= 1;
  EXPECT_EQ(check(good, flipped, "2.11.0").error(), "the update's signature does not match the download");

  // A second key pair signs the same archive with the same comment, leaving the key as the only
  // difference.
  SigningKey other;
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(check(other.sign(archive_, "dravo 2.11.0 linux x86_64"), data_, "2.11.0").error(),
            "the update is signed with another key");

  std::string altered = good;
  const size_t at = altered.find("dravo 2.11.0");
  altered.replace(at, 12, "dravo 2.12.0");
  // Asking for 2.12.0 makes the altered wording the expected one, so only the global signature can
  // refuse it.
  EXPECT_EQ(check(altered, data_, "2.12.0").error(), "the update's trusted comment is not signed");

  // An old release's archive, signed truly, offered as a newer version.
  EXPECT_EQ(check(sign("dravo 2.10.9 linux x86_64"), data_, "2.11.0").error(),
            "the update's signature names another version");

  EXPECT_FALSE(parse_signature("untrusted comment: x\nnot base64\n"));
  // "AAAA" is valid Base64 but decodes to three bytes, not 42.
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nAAAA\n"));
}

}  // namespace
}  // namespace dravo::update
