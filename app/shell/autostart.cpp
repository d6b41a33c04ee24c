/*
 * Reads, writes and deletes one desktop entry file, which is the only record of whether the
 * program starts at login. The path of the running program passes through double-quoting and then
 * value escaping into the Exec= line, and the text replaces whatever the entry held. Expected
 * failures come back as error text, and no state is cached, so the file is examined afresh on each
 * query.
 */
#include "app/shell/autostart.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/base/atomic_file.h"

namespace dravo::shell {

namespace {

// One argument in double quotes: inside them `"`, '`', '$' and '\' take a backslash,
// and '%' (a field code) is doubled.
std::string quote_argument(const std::string& arg) {
  // Works on single bytes, so UTF-8 names pass through unchanged; `100%` becomes `"100%%"`.
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The string-value escapes, applied to the whole value after quoting.
std::string escape_value(const std::string& value) {
  // Must run after quoting, whose backslashes need doubling too: `$` leaves quoting as `\$` and
  // ends up in the file as `\\$`.
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::filesystem::path config_home() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative value falls through to $HOME/.config.
  if (config != nullptr && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".config";
}

}  // namespace

std::string autostart_exec_line(const std::string& executable) {
  return escape_value(quote_argument(executable)) + " --background";
}

LaunchAtLogin LaunchAtLogin::for_this_session() {
  // The running program by its canonical path, as assistant entries name it: an
  // installed copy started through the launcher link is named by its own folder.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  // When the lookup fails the executable stays empty: enable() then refuses, while is_enabled()
  // and disable() still work, since they need only the entry path.
  return LaunchAtLogin(config_home() / "autostart" / "dravo.desktop", ec ? std::filesystem::path() : exe);
}

Result<bool, std::string> LaunchAtLogin::is_enabled() const {
  std::ifstream in(entry_);
  if (!in) {
    if (errno == ENOENT) return false;
    return Err(fmt::format("could not read {}: {}", entry_.string(), os_error_message(errno)));
  }
  std::string line;
  bool in_entry_group = false;
  while (std::getline(in, line)) {
    // Each group header switches the flag, so a Hidden=true under another group is ignored.
    if (!line.empty() && line.front() == '[') in_entry_group = line == "[Desktop Entry]";
    if (in_entry_group && line == "Hidden=true") return false;
  }
  return true;
}

Status<std::string> LaunchAtLogin::enable() const {
  if (executable_.empty()) return Err(std::string("the running executable could not be found"));
  const std::string text = fmt::format(
      "[Desktop Entry]\nType=Application\nName=Dravo\nComment=Dictation and meeting transcription\n"
      "Exec={}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
      autostart_exec_line(executable_.string()));
  // The autostart folder may not exist yet, so it is made before the write.
  if (auto dir = create_private_dir(entry_.parent_path()); !dir) return Err(dir.error().to_string());
  if (auto written = write_file_atomic(entry_, text, 0600); !written) return Err(written.error().to_string());
  return {};
}

Status<std::string> LaunchAtLogin::disable() const {
  if (::unlink(entry_.c_str()) != 0 && errno != ENOENT)
    return Err(fmt::format("could not remove {}: {}", entry_.string(), os_error_message(errno)));
  return {};
}

// A repeated call rewrites the Exec= line, so the entry follows an executable that has moved.
Status<std::string> ensure_launch_at_login(bool register_entry, bool already_registered, const LaunchAtLogin& helper) {
  if (!register_entry && !already_registered) return {};
  return helper.enable();
}

}  // namespace dravo::shell
