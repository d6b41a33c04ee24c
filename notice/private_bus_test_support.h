// Test helper: a D-Bus daemon of its own with no service files, so nobody serves
// notifications there until a test claims the name. Stopped when dropped.
#pragma once

#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "core/base/ulid.h"

namespace dravo::notice::testing {

// Writes a config file, starts the daemon with it and reads the address from the daemon's output.
// If the file cannot be written, the daemon cannot start or no line comes, `address()` stays
// empty.
class PrivateBus {
 public:
  PrivateBus() {
    const char* conf =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    if (!g_file_set_contents(conf_path_.c_str(), conf, -1, nullptr)) return;
    const std::string conf_arg = "--config-file=" + conf_path_;
    // Without forking, the child process is the daemon itself, so the destructor can stop it
    // through `process_`. The address goes to descriptor 1, the pipe read below.
    const gchar* argv[] = {"dbus-daemon", "--nofork", "--print-address=1", conf_arg.c_str(), nullptr};
    process_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
    if (!process_) return;
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    // Blocks until the daemon prints its address or closes its output.
    if (gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr)) {
      address_ = line;
      g_free(line);
    }
    g_object_unref(out);
  }
  ~PrivateBus() {
    if (process_) {
      g_subprocess_force_exit(process_);
      // Reaps the killed daemon before its handle is released.
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    std::remove(conf_path_.c_str());
  }
  const std::string& address() const { return address_; }

 private:
  // The ULID gives each instance its own file, so several buses can run at once.
  std::string conf_path_ = DRAVO_BINARY_DIR "/private-bus-" + new_ulid_string() + ".conf";
  GSubprocess* process_ = nullptr;
  std::string address_;
};

}  // namespace dravo::notice::testing
