// The meeting store's row codecs: each record's field table (core/base/json_record.h)
// drives its writer and its readers; a row's bytes and their faults as the store's
// `Row` error. Internal to core/meeting.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/json_record.h"
#include "core/meeting_records/store_error.h"

namespace dravo::meeting::codec {

using json::CanonicalReader;
using json::data_variant_as_word;
using json::FieldReader;
using json::FieldWriter;
using json::one_field_payload;
using json::read_record;
using json::word_of;
using json::write_one_field_variant;
using json::write_record;

// A row's compact JSON bytes; a writer failure is the store's `Row` error.
template <typename T>
MeetingResult<std::string> encode_row_of(const T& row) {
  auto text = json::write(row, json::WriteOptions{json::Style::Compact, json::NonFinite::Refuse});
  if (!text) return Err(MeetingStoreError::row(text.error().to_string()));
  return std::move(*text);
}

inline constexpr std::size_t kPrefetchBytes = 4096;

// The row's bytes are the mapped file's, most often not in the cache yet: each of its
// cache lines is asked for at once rather than one after the other as the reader
// reaches them.
inline void prefetch(std::string_view bytes) {
  for (std::size_t k = 0; k < bytes.size() && k < kPrefetchBytes; k += 64) __builtin_prefetch(bytes.data() + k);
}

// A row read from its bytes, straight into the record when they are in the writer's
// form (the tree, with its positions, only for any other form or a fault); a reader
// failure is the store's `Row` error.
template <typename T>
MeetingResult<T> decode_row_of(std::string_view bytes) {
  prefetch(bytes);
  auto r = json::from_text<T>(bytes);
  if (!r) return Err(MeetingStoreError::row(r.error().to_string()));
  return std::move(*r);
}

// The same for a view that leaves out the text members named in `passed`
// (json::from_text_passing): the result and faults of decode_row_of.
template <typename T, typename Fields>
MeetingResult<T> decode_row_passing(std::string_view bytes, Fields fields, std::span<const std::string_view> passed) {
  prefetch(bytes);
  auto r = json::from_text_passing<T>(bytes, fields, passed);
  if (!r) return Err(MeetingStoreError::row(r.error().to_string()));
  return std::move(*r);
}

}  // namespace dravo::meeting::codec
