// The JSON spellings of the trace's enumerations, indexed by the one-byte code; shared by
// the writer and the reader so the two can never disagree.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/json.h"
#include "core/base/json_cursor.h"

#include "core/pipeline_runner/reports/trace.h"

namespace dravo::pipeline_runner {

// The value whose spelling is exactly `text`, or none.
template <typename E>
std::optional<E> enum_from_spelling(std::string_view text) {
  auto all = spellings_of<E>();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].size() == text.size() && all[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// JSON codec of every trace enumeration: written as its spelling, read back only as one.
template <typename E>
concept TraceEnum = std::is_enum_v<E> && requires(E e) {
  spelling(e);
};

template <TraceEnum E>
void encode_json(json::Writer& w, E v) {
  w.value(spelling(v));
}

// Straight from the bytes: only the bare spelling (anything else goes to the tree reader).
template <TraceEnum E>
bool read_json(json::Cursor& c, E& out) {
  std::string_view word;
  if (!c.text(word)) return false;
  auto e = enum_from_spelling<E>(word);
  if (!e) return false;
  out = *e;
  return true;
}

template <TraceEnum E>
json::Result<E> decode_json(const json::Value& v, json::Tag<E>) {
  static const std::vector<json::Word<E>> words = [] {
    std::vector<json::Word<E>> out;
    auto all = spellings_of<E>();
    for (size_t i = 0; i < all.size(); ++i) out.push_back({all[i], static_cast<E>(i)});
    return out;
  }();
  return json::decode_unit_enum(v, std::span<const json::Word<E>>(words));
}

}  // namespace dravo::pipeline_runner
