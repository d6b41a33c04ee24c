// Loaded into a program with LD_PRELOAD, with DRAVO_CRASH_PRELOAD_TRIGGER naming a file:
// once that file exists, a thread started here throws an exception that nothing catches,
// so the program ends through std::terminate as with any uncaught exception of its own.
// Both variables are removed at load, so the program's children run without it.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

[[gnu::constructor]] void arm() {
  const char* trigger = std::getenv("DRAVO_CRASH_PRELOAD_TRIGGER");
  if (trigger == nullptr || *trigger == '\0') return;
  std::string path = trigger;
  ::unsetenv("DRAVO_CRASH_PRELOAD_TRIGGER");
  ::unsetenv("LD_PRELOAD");
  std::thread([path] {
    while (::access(path.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    throw std::runtime_error("the test's uncaught exception");
  }).detach();
}

}  // namespace
