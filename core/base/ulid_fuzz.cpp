// Fuzzes the ULID reader: it never crashes, and whatever it accepts writes back as the
// upper-cased input. Besides the raw bytes, each input is also mapped onto mostly
// valid 26-character texts so that the accepting path is reached often.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/ulid.h"

namespace {

void check(std::string_view text) {
  auto id = dravo::Ulid::parse(text);
  if (!id) {
    (void)id.error().to_string();
    return;
  }
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (id->to_string() != upper) std::abort();
  if (dravo::Ulid::from_bytes(id->to_bytes()) != *id) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(std::string_view(reinterpret_cast<const char*>(data), size));
  static const char kChars[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZabcdefghjkmnpqrstvwxyzILOUilou-";
  std::string mapped;
  for (size_t i = 0; i < size; ++i) {
    mapped.push_back(kChars[data[i] % (sizeof kChars - 1)]);
    if (mapped.size() == 26) {
      check(mapped);
      mapped.clear();
    }
  }
  return 0;
}
