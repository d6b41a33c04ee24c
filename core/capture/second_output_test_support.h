// A second output on the test desktop's sound server: a null sink "dravo_other"
// ("Dravo-Other") loaded for a test that changes the default output, unloaded with the
// object, the default set back to "dravo_speakers" first. On PipeWire it joins the test
// devices' group (scripts/with-services), so a leak from it into the microphone moves no
// device to another driver.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dravo::capture::testing {

class SecondOutput {
 public:
  SecondOutput() {
    // The properties quoted whole: PulseAudio reads a space inside an argument's value only
    // between quotes.
    if (FILE* p = ::popen("pactl load-module module-null-sink sink_name=dravo_other "
                          "'sink_properties=\"device.description=Dravo-Other node.group=dravo.devices\"'",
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

// A path from an output to the microphone, as from a laptop's speakers: a loopback
// from the output's monitor into the microphone's feed sink, `latency_ms` late; gone
// with the object whatever the test's end.
class LeakPath {
 public:
  LeakPath(const std::string& microphone_feed, const std::string& output, int latency_ms) {
    const std::string load = "pactl load-module module-loopback source=" + output + ".monitor sink=" + microphone_feed +
                             " latency_msec=" + std::to_string(latency_ms) +
                             " source_dont_move=true sink_dont_move=true";
    if (FILE* p = ::popen(load.c_str(), "r")) {
      char buf[64] = {};
      const bool read = std::fgets(buf, sizeof buf, p) != nullptr;
      if (::pclose(p) == 0 && read) module_ = std::string(buf, std::strcspn(buf, "\n"));
    }
  }
  ~LeakPath() { leave(); }
  LeakPath(const LeakPath&) = delete;
  LeakPath& operator=(const LeakPath&) = delete;
  bool loaded() const { return !module_.empty(); }
  void leave() {
    if (!module_.empty()) (void)std::system(("pactl unload-module " + module_).c_str());
    module_.clear();
  }

 private:
  std::string module_;
};

}  // namespace dravo::capture::testing
