// What the tests of the in-place row readers share: on any text, the in-place reader and the
// general decoder give the same record, and the store's row decoder the same record or the
// same message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/base/json.h"
#include "core/meeting_records/store_error.h"

namespace dravo::meeting::testing {

// Whether `read_in_place` took `text`, after checking it against the general decoder and
// `decode_row` against both.
template <class T, class InPlace, class DecodeRow>
bool readers_agree(const std::string& text, InPlace read_in_place, DecodeRow decode_row) {
  auto general = json::from_str<T>(text);
  T in_place;
  const bool taken = read_in_place(text, in_place);
  if (taken) {
    EXPECT_TRUE(general) << text << ": " << general.error().to_string();
    if (general) EXPECT_EQ(in_place, *general) << text;
  }
  auto decoded = decode_row(text);
  EXPECT_EQ(decoded.has_value(), general.has_value()) << text;
  if (decoded && general) EXPECT_EQ(*decoded, *general) << text;
  if (!decoded && !general)
    EXPECT_EQ(decoded.error().to_string(), MeetingStoreError::row(general.error().to_string()).to_string());
  return taken;
}

// `check` on every change of one byte of a written row (to the bytes a reader tells apart),
// and on the row cut short and missing a byte at every place.
template <class Check>
void for_each_damaged(const std::string& written, Check check) {
  for (size_t at = 0; at < written.size(); ++at) {
    for (char b : {'"', '\\', '0', '9', '-', '.', ',', ':', '}', ']', ' ', 'x', '\x01', '\xc3'}) {
      std::string changed = written;
      changed[at] = b;
      check(changed);
    }
    check(written.substr(0, at));
    check(std::string(written).erase(at, 1));
  }
}

}  // namespace dravo::meeting::testing
