// Small thread stacks for tests that show work does not grow the stack with its input:
// every thread started while a `SmallThreadStacks` lives (a runtime's workers among
// them) gets the given stack size, through glibc's default thread attributes.
#pragma once

#include <pthread.h>

#include <cstddef>

#include "core/base/runtime.h"

namespace dravo::test_support {

class SmallThreadStacks {
 public:
  explicit SmallThreadStacks(std::size_t bytes) {
    // Started first at the usual size: the shared runtime outlives the test.
    (void)rt::Runtime::shared();
    saved_ok_ = ::pthread_getattr_default_np(&saved_) == 0;
    pthread_attr_t small;
    ::pthread_attr_init(&small);
    ::pthread_attr_setstacksize(&small, bytes);
    ::pthread_setattr_default_np(&small);
    ::pthread_attr_destroy(&small);
  }
  ~SmallThreadStacks() {
    if (!saved_ok_) return;
    ::pthread_setattr_default_np(&saved_);
    ::pthread_attr_destroy(&saved_);
  }
  SmallThreadStacks(const SmallThreadStacks&) = delete;
  SmallThreadStacks& operator=(const SmallThreadStacks&) = delete;

 private:
  pthread_attr_t saved_{};
  bool saved_ok_ = false;
};

// Enough for any one line's work; a burst that nested a frame per line overflows it
// within a few thousand lines.
inline constexpr std::size_t kSmallStack = 256 * 1024;

}  // namespace dravo::test_support
