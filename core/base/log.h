// Logging front end: structured events with a target (the emitting module's path,
// such as "dravo_core::config"), a level, a message and named fields.
//
// Events go to one process-wide `Sink`, installed once at start-up (the rolling file
// and standard-error writer lives in core/telemetry); before that they go nowhere.
// Tests install a `CaptureSink` (core/base/log_capture.h) to assert exact messages.
// Every function here is safe to call from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace dravo::log {

// Numeric values match the log-filter digits: 1 error ... 5 trace (0 is off).
enum class Level : uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

// A field value already rendered in its debug form: strings in double quotes with
// escapes, numbers and booleans bare.
class FieldValue {
 public:
  FieldValue(std::string_view s);  // NOLINT: implicit by design
  FieldValue(const std::string& s) : FieldValue(std::string_view(s)) {}
  FieldValue(const char* s) : FieldValue(std::string_view(s ? s : "")) {}
  FieldValue(bool b) : text_(b ? "true" : "false") {}
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>, int> = 0>
  FieldValue(T v) : text_(std::to_string(v)) {}
  FieldValue(double v);
  FieldValue(float v) : FieldValue(static_cast<double>(v)) {}

  // A value written exactly as given (already in debug form).
  static FieldValue raw(std::string text);

  const std::string& text() const { return text_; }

 private:
  struct RawTag {};
  FieldValue(RawTag, std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct Field {
  std::string_view name;
  FieldValue value;
};

// One active span: a name and its recorded fields.
struct SpanRecord {
  std::string name;
  std::string fields;  // " a=1 b=\"x\"" form without braces, empty when none
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  std::span<const SpanRecord> spans;  // outermost first
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Cheap check made before anything is formatted.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Event& event) = 0;
};

// Installs the process-wide sink, replacing any earlier one; nullptr removes it.
void set_sink(std::shared_ptr<Sink> sink);
// Installs `sink` only when none is installed; false (and nothing changes) otherwise.
bool install_sink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> sink();

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Trace, target, message, fields);
}

// Enters a span on the current thread for the guard's lifetime; events logged on
// this thread meanwhile carry it in their span scope.
class SpanGuard {
 public:
  explicit SpanGuard(std::string name, std::initializer_list<Field> fields = {});
  ~SpanGuard();
  SpanGuard(const SpanGuard&) = delete;
  SpanGuard& operator=(const SpanGuard&) = delete;
};

// The debug form of a string: double quotes, with \" \\ \n \r \t and \u{..} escapes.
std::string quote_debug(std::string_view s);

}  // namespace dravo::log
