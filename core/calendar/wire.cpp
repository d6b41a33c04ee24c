/*
 * Pulls typed members out of provider JSON and gathers faults in one flag instead of returning
 * them one by one. A Reader is built on an object, its members are read in turn, and ok() is asked
 * afterwards, since a value read before that check may be a mere default. read_page handles a
 * listing's body this way.
 */
#include "core/calendar/wire.h"

#include "core/calendar/event.h"

namespace dravo::calendar::wire {

// Compares every pair of keys, since a lookup by key would hide a repeat.
Reader::Reader(const json::Value* v) : v_(v), ok_(v && v->as_object()) {
  if (!ok_) return;
  const auto& o = *v->as_object();
  for (size_t i = 0; i < o.size() && ok_; ++i)
    for (size_t k = i + 1; k < o.size() && ok_; ++k)
      if (o[i].key == o[k].key) ok_ = false;
}

const json::Value* Reader::member(std::string_view key) const {
  if (!ok_) return nullptr;
  const auto* m = v_->find(key);
  if (!m || m->is_null()) return nullptr;
  return m;
}

std::optional<std::string> Reader::text(std::string_view key) {
  const auto* m = member(key);
  if (!m) return std::nullopt;
  if (const auto* s = m->as_string()) return *s;
  ok_ = false;
  return std::nullopt;
}

std::string Reader::required_text(std::string_view key) {
  auto t = text(key);
  if (!t) ok_ = false;
  return t.value_or("");
}

// A defaulted boolean or list takes its default only when the key is absent: null is
// a value of the wrong type.
bool Reader::flag(std::string_view key) {
  if (!ok_) return false;
  const auto* m = v_->find(key);
  if (!m) return false;
  if (auto b = m->as_bool()) return *b;
  ok_ = false;
  return false;
}

const json::Array* Reader::array(std::string_view key) {
  if (!ok_) return nullptr;
  const auto* m = v_->find(key);
  if (!m) return nullptr;
  if (const auto* a = m->as_array()) return a;
  ok_ = false;
  return nullptr;
}

bool read_times(const Reader& r, TimeReader read_time, CalendarEvent& e) {
  const auto* start = r.member("start");
  const auto* end = r.member("end");
  if (!r.ok() || !start || !end) return false;
  // Both times are read before either is stored; a refused time does not fail the reader itself.
  auto s = read_time(start), t = read_time(end);
  if (!s || !t) return false;
  e.start_ms = *s;
  e.end_ms = *t;
  return true;
}

std::optional<Page> read_page(std::string_view body, std::string_view items_key, std::string_view next_key) {
  auto v = json::parse(body);
  // A body that does not parse is passed as null, which fails the reader, so the check below
  // covers it too.
  Reader page(v ? &*v : nullptr);
  const auto* list = page.array(items_key);
  Page out;
  out.next = page.text(next_key);
  if (!page.ok()) return std::nullopt;
  // Copied because list points into v, which ends with this call.
  if (list) out.items.assign(list->begin(), list->end());
  return out;
}

}  // namespace dravo::calendar::wire
