// The assistants page:
//   - Reading Dravo's entry out of a 16 MiB ".claude.json" (the lenient reader keeps
//     comments and spans) against the strict parse of the same text in the same run.
//     Target: at most 1.5 times the strict parse (counter ratio).
//   - `assistant_clients` with all five assistants installed (files and tools in a
//     private home). Target: under 100 ms (counter ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/assistant/connect/safe_edit.h"
#include "app/assistant/connect_service.h"
#include "app/assistant/state.h"
#include "app/state/test_app_state.h"
#include "core/base/json.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace connect = dravo::app::assistant::connect;

// A state file the size of a long-used one: many projects, each with its history.
std::string big_state_file() {
  std::string s = "{\n  \"numStartups\": 412,\n  \"projects\": {\n";
  // The size is tested only between projects, so the one that crosses 16u << 20 (16,777,216 bytes)
  // is still written whole and the text ends slightly past 16 MiB.
  for (int p = 0; s.size() < (16u << 20); ++p) {
    // The comma goes before every project but the first, since a trailing one would make the
    // strict parse fail.
    if (p) s += ",\n";
    s += "    \"/home/me/src/project-" + std::to_string(p) + "\": {\n      \"allowedTools\": [],\n      \"history\": [";
    for (int h = 0; h < 40; ++h)
      s += std::string(h ? ", " : "") + "{\"display\": \"fix the failing test in module " + std::to_string(h) +
           " \\u00e9\", \"pastedContents\": {}, \"cost\": 0.0" + std::to_string(h) + "}";
    s += "],\n      \"lastSessionId\": \"3f2a9c1e-" + std::to_string(p) + "\"\n    }";
  }
  // The wanted entry comes last, so a reader going front to back must pass every project before it
  // meets it.
  s +=
      "\n  },\n  \"mcpServers\": {\n    \"dravo\": {\"command\": \"/opt/dravo/dravo-app\", \"args\": [\"--mcp\"]}\n  }\n}\n";
  return s;
}

// Each iteration runs both readers on the same text, so the library's own time covers the two
// together; the separate figures are in the counters.
void BM_LenientReadOfABigStateFile(benchmark::State& state) {
  const std::string text = big_state_file();
  double lenient = 0, strict = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto entry = connect::entry_in(text, ".claude.json");
    auto t1 = Clock::now();
    auto parsed = dravo::json::parse(text);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(entry);
    benchmark::DoNotOptimize(parsed);
    // The entry is tested twice: for a call that failed, and for one that succeeded but found
    // nothing.
    if (!entry || !*entry || !parsed) state.SkipWithError("the file did not read");
    lenient += std::chrono::duration<double, std::milli>(t1 - t0).count();
    strict += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["mib"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["lenient_ms"] = lenient / n;
  state.counters["strict_ms"] = strict / n;
  // A ratio of the two totals, not a mean of ratios: 750 ms against 500 ms over five iterations
  // gives 1.5.
  state.counters["ratio"] = lenient / strict;
}
BENCHMARK(BM_LenientReadOfABigStateFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// Makes missing parent folders first, because an ofstream creates none, and replaces any earlier
// content. The mode is set last, on the closed file, so the process's umask has no say in it.
void write(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, perms);
}

// Lays out the five assistants' files and stub tools under one temporary root, then times nothing
// but the clients() calls.
void BM_AssistantClientsWithFiveInstalled(benchmark::State& state) {
  // A writable array, because mkdtemp puts the final name over the X characters in place.
  char tmpl[] = "/tmp/dravo-connect-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path home = root / "home";
  const std::string entry = R"({"mcpServers": {"dravo": {"command": "/opt/dravo/dravo-app", "args": ["--mcp"]}}})";
  // The leading comment line makes this file invalid as strict JSON, so reading it takes the
  // lenient reader.
  write(home / ".config" / "Claude" / "claude_desktop_config.json", "// mine\n" + entry);
  // The stubs do nothing, but need the execute bit to count as programs on the search path.
  write(home / "bin" / "claude", "#!/bin/sh\n", fs::perms(0755));
  write(home / "bin" / "codex", "#!/bin/sh\n", fs::perms(0755));
  write(home / ".claude.json", big_state_file());
  write(home / ".codex" / "config.toml",
        "[mcp_servers.dravo]\ncommand = \"/opt/dravo/dravo-app\"\nargs = [\"--mcp\"]\n");
  write(home / ".cursor" / "mcp.json", entry);
  fs::create_directories(home / ".config" / "Code");
  auto settings = dravo::app::init_test_app_state(root / "app");
  if (!settings) {
    state.SkipWithError("no settings");
    return;
  }
  auto assistant =
      std::make_shared<dravo::app::assistant::AssistantState>(dravo::app::assistant::AssistantState::Parts{});
  connect::Connectors connectors(connect::Connectors::Parts{
      .assistant = assistant,
      .settings = std::shared_ptr<dravo::app::AppState>(std::move(*settings)),
      .executable = [] { return dravo::Result<std::string, std::string>(std::string("/opt/dravo/dravo-app")); },
      .roots =
          [home] {
            // The roots point into the private home, so the user's own settings stay out of the
            // measurement. Its bin folder leads the path, so the stubs are found before any
            // installed tool of the same name.
            connect::Roots r;
            r.home = home;
            r.app_support = home / ".config";
            r.path = (home / "bin").string() + ":/usr/bin:/bin";
            return r;
          },
  });
  double ms = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto rows = connectors.clients();
    // The clock is read before the result is checked, which keeps the check out of the sum.
    ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!rows) state.SkipWithError("no rows");
    benchmark::DoNotOptimize(rows);
  }
  state.counters["ms"] = ms / static_cast<double>(state.iterations());
  fs::remove_all(root);
}
// The mean is over ten calls on one Connectors object, with the first call counted like the rest.
BENCHMARK(BM_AssistantClientsWithFiveInstalled)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
