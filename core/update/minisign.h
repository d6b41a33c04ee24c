// Minisign signatures, checked with libsodium. A public key is its .pub file (an
// untrusted comment line and a Base64 line: "Ed", an 8-byte key id, a 32-byte Ed25519
// key), or that whole file written as one Base64 text. A signature (.minisig) is four
// lines: an untrusted comment, Base64 of the algorithm ("Ed": over the data itself;
// "ED": over its BLAKE2b-512), the key id and the 64-byte signature, "trusted comment: "
// and its text, and Base64 of the global signature over the signature and that text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo::update {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

Result<PublicKey, std::string> parse_public_key(std::string_view text);
Result<Signature, std::string> parse_signature(std::string_view text);

// Checks `data` against the signature made with `key`, and that the trusted comment is
// exactly `expected_comment` (the comment binds what the signature is for).
Status<std::string> verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data,
                           std::string_view expected_comment);

// The trusted comment a release of `version` is signed with.
std::string release_comment(std::string_view version);

}  // namespace dravo::update
