// The assistants' real command-line tools in tests: scripts/setup unpacks them (and the
// JSON-with-comments reader the editor is checked against) into its cache and links them
// from .deps/assistant-tools. A test puts a tool into a private folder as a launcher that
// runs it without network, the way a person's PATH holds it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/wait.h>

#include "app/assistant/connect/connector.h"

namespace dravo::app::assistant::testing {

// A private HOME whose tools are in its "bin" folder, as the connectors see it.
inline connect::Roots home_with_tools(const std::filesystem::path& home) {
  connect::Roots r;
  r.home = home;
  r.path = (home / "bin").string();
  return r;
}

struct RealTool {
  std::string_view name;  // "claude", "codex", "jsonc-parser"
  std::string_view npm;   // the package setup fetches it from
};
inline constexpr RealTool kRealClaude{"claude", "@anthropic-ai/claude-code-linux-x64@2.1.328"};
inline constexpr RealTool kRealCodex{"codex", "@openai/codex@0.169.0-linux-x64"};
inline constexpr RealTool kJsoncParser{"jsonc-parser", "jsonc-parser@3.3.1"};
inline void PrintTo(const RealTool& tool, std::ostream* os) { *os << tool.name; }

// The unpacked tool (or package folder), or none when setup could not fetch it.
inline std::optional<std::filesystem::path> real_tool(const RealTool& tool) {
  std::error_code ec;
  const std::filesystem::path link = std::filesystem::path(DRAVO_SOURCE_DIR) / ".deps" / "assistant-tools" / tool.name;
  const std::filesystem::path target = std::filesystem::canonical(link, ec);
  if (ec) return std::nullopt;
  return target;
}

// Why the test skips without it.
inline std::string missing(const RealTool& tool) {
  return "the real " + std::string(tool.name) + " is missing (npm " + std::string(tool.npm) +
         ", .deps/assistant-tools/" + std::string(tool.name) + "): scripts/setup could not fetch it";
}

// `bin`/<name>: a launcher running the real tool in a network namespace of its own (a
// user namespace maps this user), so a test never reaches the internet.
inline void install_offline(const std::filesystem::path& real, std::string_view name,
                            const std::filesystem::path& bin) {
  std::filesystem::create_directories(bin);
  const std::filesystem::path launcher = bin / name;
  std::ofstream(launcher) << "#!/bin/sh\nexec /usr/bin/unshare --user --map-root-user --net '" << real.string()
                          << "' \"$@\"\n";
  std::filesystem::permissions(launcher, std::filesystem::perms(0755));
}

// Runs a shell command line; its standard output (and error, unless dropped), and its
// exit status.
struct Ran {
  std::string out;
  int status = -1;
};
inline Ran run_shell(const std::string& line, bool with_errors = true) {
  Ran r;
  FILE* p = ::popen((line + (with_errors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// 'text' for a shell line.
inline std::string sh_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace dravo::app::assistant::testing
