// `dravo::panic`: the system's own fatal-error path. It throws a `Panic`, which a named
// thread's top (core/base/thread) or std::terminate turns into the "panicked" failure and
// which the crash hook records. The backtrace is taken where the panic is raised, since
// the stack is gone by the time a thread's top catches it.
//
// A panic raised with a string literal keeps a pointer to that literal and is marked
// static; a composed text is not.
#pragma once

#include <execinfo.h>

#include <exception>
#include <memory>
#include <source_location>
#include <string>

namespace dravo {

class Panic : public std::exception {
 public:
  static constexpr int kMaxFrames = 64;

  Panic(const char* literal, std::source_location where) : literal_(literal), where_(where) { capture(); }
  Panic(std::string composed, std::source_location where)
      : composed_(std::make_shared<std::string>(std::move(composed))), where_(where) {
    capture();
  }

  const char* what() const noexcept override { return composed_ ? composed_->c_str() : literal_; }
  // True when the text is a literal of the code.
  bool is_static() const { return composed_ == nullptr; }
  const std::source_location& where() const { return where_; }
  void* const* frames() const { return frames_; }
  int frame_count() const { return frame_count_; }

 private:
  void capture() { frame_count_ = ::backtrace(frames_, kMaxFrames); }

  const char* literal_ = nullptr;
  std::shared_ptr<std::string> composed_;
  std::source_location where_;
  void* frames_[kMaxFrames];
  int frame_count_ = 0;
};

template <std::size_t N>
[[noreturn]] void panic(const char (&literal)[N], std::source_location where = std::source_location::current()) {
  throw Panic(literal, where);
}
[[noreturn]] inline void panic(std::string composed, std::source_location where = std::source_location::current()) {
  throw Panic(std::move(composed), where);
}

}  // namespace dravo
