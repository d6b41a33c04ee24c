/*
 * Routes each log event from the calling thread to one process-wide sink and keeps a per-thread
 * stack of the spans around it. Span fields are rendered to text on entry, and event fields when
 * their values are built. `emit` takes its own reference to the sink, asks it about level and
 * target, and then hands over views of the event. Without a sink, events are dropped.
 */
#include "core/base/log.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace dravo::log {
namespace {

std::mutex g_sink_mu;
std::shared_ptr<Sink> g_sink;
// Mirrors whether `g_sink` is set and is written only under `g_sink_mu`, so `sink()` can answer
// "none" without taking the mutex.
std::atomic<bool> g_has_sink{false};

thread_local std::vector<SpanRecord> t_spans;

std::string render_fields(std::initializer_list<Field> fields) {
  std::string out;
  for (const Field& f : fields) {
    out += ' ';
    out.append(f.name);
    out += '=';
    out += f.value.text();
  }
  return out;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string quote_debug(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

FieldValue::FieldValue(std::string_view s) : text_(quote_debug(s)) {}

FieldValue::FieldValue(double v) : text_(fmt::format("{}", v)) {}

FieldValue FieldValue::raw(std::string text) { return FieldValue(RawTag{}, std::move(text)); }

void set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(g_sink_mu);
  g_sink = std::move(sink);
  g_has_sink.store(g_sink != nullptr, std::memory_order_release);
}

bool install_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(g_sink_mu);
  if (g_sink) return false;
  g_sink = std::move(sink);
  g_has_sink.store(g_sink != nullptr, std::memory_order_release);
  return true;
}

std::shared_ptr<Sink> sink() {
  if (!g_has_sink.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(g_sink_mu);
  return g_sink;
}

bool enabled(Level level, std::string_view target) {
  auto s = sink();
  return s && s->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  // This reference keeps the sink alive until `write` returns, even if another thread replaces it
  // meanwhile.
  auto s = sink();
  if (!s || !s->enabled(level, target)) return;
  Event event{level, target, message, std::span<const Field>(fields.begin(), fields.size()),
              std::span<const SpanRecord>(t_spans)};
  s->write(event);
}

SpanGuard::SpanGuard(std::string name, std::initializer_list<Field> fields) {
  // Rendered now because the field list lasts only for the constructor call, while the record
  // stays until the guard ends.
  t_spans.push_back(SpanRecord{std::move(name), render_fields(fields)});
}

SpanGuard::~SpanGuard() {
  if (!t_spans.empty()) t_spans.pop_back();
}

}  // namespace dravo::log
