/*
 * Turns the text of minisign keys and signatures into fixed-size structs and checks downloaded
 * bytes against them. Both parsers cut the text into trimmed lines, decode the Base64 ones and
 * test the decoded lengths before copying by offset. verify() then goes from key id to data
 * signature to global signature, and compares the comment's wording last. Decoding and verifying
 * share one lazily loaded libsodium, so sodium_ready() has to succeed before a call through
 * sodium().
 */
#include "core/update/minisign.h"

#include <sodium.h>

#include <optional>
#include <vector>

#include "core/base/dynamic_library.h"

namespace dravo::update {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// libsodium, loaded at the first key or signature read: most runs never check an update.
#define DRAVO_SODIUM_FUNCTIONS(X) \
  X(crypto_generichash)           \
  X(crypto_sign_verify_detached)  \
  X(sodium_base642bin)            \
  X(sodium_init)
DRAVO_DYNAMIC_LIBRARY(SodiumApi, sodium_library, "libsodium.so.23", DRAVO_SODIUM_FUNCTIONS)
// Reached only once sodium_ready() holds.
const SodiumApi& sodium() { return **sodium_library(); }

// The static is initialised once, even with several threads, so a failed load or start stays
// failed for the rest of the run. sodium_init() returns 1 when libsodium was already initialised,
// hence >= 0.
bool sodium_ready() {
  static const bool ready = sodium_library() && sodium().sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<uint8_t>> from_base64(std::string_view text) {
  // Four characters give three bytes, and the extra 3 make up for the division rounding down: a
  // 56-character key line gets 45 bytes of room and fills 42.
  std::vector<uint8_t> out(text.size() * 3 / 4 + 3);
  size_t len = 0;
  if (!sodium_ready()) return std::nullopt;
  // With no characters to ignore and no end pointer, a stray character or leftover text makes the
  // call fail instead of giving a shorter result.
  if (sodium().sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                                 sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// The lines are views into `text`, which must outlive them. Blank lines at the end are dropped but
// inner ones stay: "a\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(trim_line(text.substr(at, nl - at)));
    at = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

Result<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  // The whole .pub file may come as one Base64 text.
  if (lines.size() == 1 && lines[0].size() != 56) {
    // 42 bytes encode to exactly 56 characters, so a lone line of that length is read as the key
    // line itself.
    auto file = from_base64(lines[0]);
    if (!file) return Err(std::string("the update key is not valid Base64"));
    std::string inner(file->begin(), file->end());
    // Decoded text is shorter than its Base64, so repeated wrapping comes to an end. The returned
    // key holds copies and does not depend on `inner`.
    return parse_public_key(inner);
  }
  // Empty text becomes an empty key line, which decodes to no bytes and fails the length test
  // below.
  const std::string_view key_line = lines.empty() ? std::string_view() : lines.back();
  auto bytes = from_base64(key_line);
  // The length is tested before the bytes are indexed: 2 for the algorithm, 8 for the key id and
  // 32 for the key.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return Err(std::string("the update key is not a minisign public key"));
  PublicKey key;
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  return key;
}

Result<Signature, std::string> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  // Lines are already trimmed, so an empty trusted comment has lost the prefix's final space and
  // is refused here.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix))
    return Err(std::string("the update's signature is malformed"));
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return Err(std::string("the update's signature is malformed"));
  Signature out;
  if ((*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
    return Err(std::string("the update's signature uses an unknown algorithm"));
  out.prehashed = (*sig)[1] == 'D';
  std::copy(sig->begin() + 2, sig->begin() + 10, out.key_id.begin());
  std::copy(sig->begin() + 10, sig->end(), out.signature.begin());
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  return out;
}

Status<std::string> verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data,
                           std::string_view expected_comment) {
  if (!sodium_ready()) return Err(std::string("the signature library could not start"));
  // Matching ids prove nothing by themselves; they only allow a clearer message before the
  // signature checks.
  if (signature.key_id != key.key_id) return Err(std::string("the update is signed with another key"));
  int ok = -1;
  if (signature.prehashed) {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    sodium().crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    ok = sodium().crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    ok = sodium().crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (ok != 0) return Err(std::string("the update's signature does not match the download"));
  // The global signature covers the 64 signature bytes followed by the comment, so a comment
  // cannot be moved to another signature.
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (sodium().crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                           key.key.data()) != 0)
    return Err(std::string("the update's trusted comment is not signed"));
  // Compared only once the comment is known to be signed. The match is exact, so a genuine 2.10.9
  // release is refused where 2.11.0 is expected.
  if (signature.trusted_comment != expected_comment)
    return Err(std::string("the update's signature names another version"));
  return {};
}

std::string release_comment(std::string_view version) { return "dravo " + std::string(version) + " linux x86_64"; }

}  // namespace dravo::update
