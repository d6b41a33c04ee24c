// A second output on the test desktop's sound server: a null sink "dravo_other"
// ("Dravo-Other") loaded for a test that changes the default output, unloaded with the
// object, the default set back to "dravo_speakers" first.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dravo::capture::testing {

class SecondOutput {
 public:
  SecondOutput() {
    if (FILE* p = ::popen("pactl load-module module-null-sink sink_name=dravo_other "
                          "sink_properties=device.description=Dravo-Other",
                          "r")) {
      char buf[64] = {};
      if (std::fgets(buf, sizeof buf, p)) module_ = std::string(buf, std::strcspn(buf, "\n"));
      ::pclose(p);
    }
  }
  ~SecondOutput() {
    if (module_.empty()) return;
    (void)std::system("pactl set-default-sink dravo_speakers");
    (void)std::system(("pactl unload-module " + module_).c_str());
  }
  SecondOutput(const SecondOutput&) = delete;
  SecondOutput& operator=(const SecondOutput&) = delete;
  bool loaded() const { return !module_.empty(); }

 private:
  std::string module_;
};

}  // namespace dravo::capture::testing
