// `init` installs the process-wide logger and can succeed once per process, so every
// case here runs its body in a forked child (standard error sent to a file) and the
// parent checks the files left behind.
#include "core/telemetry/logging.h"

#include <fstream>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "core/base/log.h"
#include "core/base/log_capture.h"
#include "core/telemetry/log_test_support.h"

namespace dravo::logging {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

// A newline ends a line, and text after the last one is left out: "a\nb\nc" gives "a" and "b".
// Counts taken from the result are therefore counts of finished lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class InitTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = testing_support::fresh_test_dir("dravo-init-");
    logs_ = root_ / "logs";
    fs::create_directories(logs_);  // as the application does before `init`
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs `body` in a child with the filter variable set to `filter` and NO_COLOR to
  // `no_color` (nullptr: unset).
  void run_child(const char* filter, const std::function<void()>& body, const char* no_color = nullptr) {
    // The child works on a copy of the test's memory, so the sink, the spdlog logger and the
    // environment it sets do not reach the parent or the next case. Results come back through
    // files and the exit status.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Truncated on opening, so with several runs in one test the file holds the last run's
      // output alone.
      int fd = ::open((root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDERR_FILENO);
      std::string var(kFilterEnvVar);
      // Set before the body runs, because `init` reads both variables. Unset and empty are
      // separate cases: an unset filter means the default, an empty one lets nothing through.
      filter ? ::setenv(var.c_str(), filter, 1) : ::unsetenv(var.c_str());
      no_color ? ::setenv("NO_COLOR", no_color, 1) : ::unsetenv("NO_COLOR");
      // The body's locals end with it, so a guard in it is dropped and the writer gets its time to
      // finish before `_exit`. That call runs no exit handlers and keeps the child from going on
      // with the parent's tests.
      body();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A failed EXPECT in the child would not change its exit status, so bodies report through
    // `note` or a nonzero `_exit`. A failed ASSERT here leaves `run_child` alone; the calling test
    // continues with its own checks.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  // For the child to hand a result to the parent.
  void note(const std::string& text) { std::ofstream(root_ / "notes", std::ios::app) << text << "\n"; }
  std::vector<std::string> notes() const { return split_lines(read_file(root_ / "notes")); }

  // Every log file's lines (a test running across midnight has two files).
  std::string file_text() const {
    std::string out;
    if (!fs::exists(logs_)) return out;
    for (const auto& e : fs::directory_iterator(logs_)) out += read_file(e.path());
    return out;
  }
  std::string stderr_text() const { return read_file(root_ / "stderr"); }

  fs::path root_, logs_;
};

// Logs one event per line of the table and says which are expected in the outputs.
struct Probe {
  log::Level level;
  const char* target;
  const char* message;
};

void emit_all(const std::vector<Probe>& probes) {
  // The field gives each file line the known ending "n=1", so a check can match from the target to
  // the line's end.
  for (const Probe& p : probes) log::emit(p.level, p.target, p.message, {{"n", 1}});
}

// `value` goes to `run_child`, where nullptr leaves the variable unset. `written` has to be
// complete, since its size is compared with the number of lines in both outputs.
struct FilterCase {
  const char* name;
  const char* value;
  std::vector<Probe> written;
  std::vector<Probe> not_written;
};

TEST_F(InitTest, FilterVariableDecidesWhatBothOutputsGet) {
  using log::Level;
  // Logged as Error, the most severe level, so its absence shows that the target is barred
  // whatever the level.
  const Probe toolkit{Level::Error, "mcp_toolkit::service", "toolkit event"};
  const std::vector<FilterCase> cases = {
      {"unset: own info, runtime and hub warnings",
       nullptr,
       {{Level::Info, "dravo_core::config", "own info"},
        {Level::Warn, "onnxruntime", "runtime warn"},
        {Level::Warn, "dravo_hub", "hub warn"}},
       {{Level::Debug, "dravo_core::config", "own debug"},
        {Level::Info, "onnxruntime", "runtime info"},
        {Level::Info, "dravo_hub", "hub info"},
        toolkit}},
      {"one malformed item: the default, silently",
       "debug,dravo_core=loud",
       {{Level::Info, "dravo_core::config", "own info"}},
       {{Level::Debug, "dravo_core::config", "own debug"}, {Level::Info, "onnxruntime", "runtime info"}}},
      {"present but empty: nothing at all",
       "",
       {},
       {{Level::Error, "dravo_core::config", "own error"}, {Level::Error, "onnxruntime", "runtime error"}}},
      {"debug: every target, never the toolkit",
       "debug",
       {{Level::Debug, "dravo_core::config", "own debug"}, {Level::Debug, "onnxruntime", "runtime debug"}},
       {{Level::Trace, "dravo_core::config", "own trace"}, toolkit}},
      {"the toolkit even at trace for everything", "trace,mcp_toolkit=trace", {}, {toolkit}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case because `file_text` reads every file in the folder and would count an
    // earlier case's lines again.
    fs::remove_all(logs_);
    fs::create_directories(logs_);
    run_child(c.value, [&] {
      auto guard = init(logs_);
      // Makes a failed `init` visible to the parent; the case that expects no output would
      // otherwise pass without a logger.
      if (!guard) ::_exit(2);
      emit_all(c.not_written);
      emit_all(c.written);
    });
    std::string file = file_text(), err = stderr_text();
    for (const Probe& p : c.written) {
      // The file line is matched from target to line end. On standard error just the message is
      // looked for, since style codes may stand between the parts.
      EXPECT_TRUE(contains(file, fmt::format("{}: {} n=1\n", p.target, p.message))) << p.message;
      EXPECT_TRUE(contains(err, p.message)) << p.message;
    }
    for (const Probe& p : c.not_written) {
      EXPECT_FALSE(contains(file, p.message)) << p.message;
      EXPECT_FALSE(contains(err, p.message)) << p.message;
    }
    // Nothing but the events themselves: no word about the filter value.
    EXPECT_EQ(split_lines(file).size(), c.written.size());
    EXPECT_EQ(split_lines(err).size(), c.written.size());
  }
}

struct ColourCase {
  const char* no_color;  // nullptr: unset
  bool styled;
};

// Standard error is styled unless NO_COLOR holds any non-empty value; the file never is.
TEST_F(InitTest, FileLinesArePlainAndStandardErrorLinesStyledUnlessNoColor) {
  for (const ColourCase& c : {ColourCase{nullptr, true}, ColourCase{"", true}, ColourCase{"1", false},
                              ColourCase{"0", false}, ColourCase{"no", false}}) {
    SCOPED_TRACE(c.no_color ? std::string("NO_COLOR=") + c.no_color : "NO_COLOR unset");
    fs::remove_all(logs_);
    fs::create_directories(logs_);
    run_child(
        nullptr,
        [&] {
          auto guard = init(logs_);
          // The open span puts its name and fields in front of the target. Text values are quoted
          // and numbers are not, as in `status=503 reason="busy"`.
          log::SpanGuard span("meeting", {{"id", "m1"}});
          log::warn("dravo_core::telemetry", "export failed", {{"status", 503}, {"reason", "busy"}});
        },
        c.no_color);
    // The level is padded on the left to five columns, hence the two blanks before WARN: one
    // separates, one pads.
    const std::regex plain(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN meeting\{id="m1"\}: )"
                           R"(dravo_core::telemetry: export failed status=503 reason="busy")");
    auto file = split_lines(file_text());
    ASSERT_EQ(file.size(), 1u);
    EXPECT_TRUE(std::regex_match(file[0], plain)) << file[0];
    auto err = split_lines(stderr_text());
    ASSERT_EQ(err.size(), 1u);
    if (c.styled) {
      // The colour codes enclose the padded level, so the blank before WARN belongs to the match.
      EXPECT_TRUE(contains(err[0], "\x1b[33m WARN\x1b[0m")) << err[0];
    } else {
      EXPECT_TRUE(std::regex_match(err[0], plain)) << err[0];
    }
  }
}

TEST_F(InitTest, SecondInitFailsAndTheFirstKeepsWorking) {
  // Not created beforehand, so its presence afterwards would show that the refused call had
  // touched the disk.
  fs::path other = root_ / "other-logs";
  run_child(nullptr, [&] {
    auto first = init(logs_);
    auto second = init(other);
    note(second ? "second succeeded" : second.error().to_string());
    // `second` is tested first so that `error()` is not asked of a result that holds a guard.
    note(second || second.error().kind() != LoggingInitError::Kind::AlreadyInstalled ? "wrong kind"
                                                                                     : "already installed");
    log::info("dravo_core::config", "after the second call");
  });
  EXPECT_EQ(notes(), (std::vector<std::string>{"a global log subscriber is already installed", "already installed"}));
  EXPECT_TRUE(contains(file_text(), "after the second call"));
  EXPECT_FALSE(fs::exists(other));  // the refused call created nothing
}

TEST_F(InitTest, AnotherSinkAlreadyInstalledIsRefused) {
  run_child(nullptr, [&] {
    // `init` has not run in this child, so the refusal comes from the capture's sink and not from
    // the `installed` flag.
    log::ScopedCapture capture;
    auto r = init(logs_);
    note(r ? "installed" : r.error().to_string());
  });
  EXPECT_EQ(notes(), std::vector<std::string>{"a global log subscriber is already installed"});
  EXPECT_TRUE(fs::is_empty(logs_));
}

TEST_F(InitTest, FolderThatCannotBeWrittenFailsWithTheAppenderSentence) {
  std::ofstream(root_ / "plain-file") << "";
  // A folder below a regular file cannot be created even by root, whom permission bits would not
  // stop.
  fs::path bad = root_ / "plain-file" / "logs";
  run_child(nullptr, [&] {
    auto r = init(bad);
    note(r ? "installed" : r.error().to_string());
    // The file is opened before the sink is installed, so this failure has to leave the process
    // without a sink.
    note(log::sink() ? "a sink is installed" : "no sink");
  });
  EXPECT_EQ(notes(), (std::vector<std::string>{"could not initialize the rolling log file appender: could not create "
                                               "folder " +
                                                   (root_ / "plain-file").string() + ": Not a directory (os error 20)",
                                               "no sink"}));
}

TEST_F(InitTest, AfterTheGuardIsDroppedOnlyStandardErrorGetsLines) {
  run_child(nullptr, [&] {
    {
      auto guard = init(logs_);
      // None of these may be refused by a full queue, or the count checked below would fall short
      // of 1000.
      for (int i = 0; i < 1000; ++i) log::info("dravo_core::config", "queued before the drop");
    }
    // The sink stays installed after the guard is gone, so the event still takes the path to
    // standard error.
    log::info("dravo_core::config", "after the drop");
  });
  std::string file = file_text();
  EXPECT_EQ(split_lines(file).size(), 1000u);  // the drop wrote out what was queued
  EXPECT_FALSE(contains(file, "after the drop"));
  EXPECT_TRUE(contains(stderr_text(), "after the drop"));
}

TEST_F(InitTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 4, kEach = 500;
  run_child(nullptr, [&] {
    auto guard = init(logs_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kEach; ++i) log::info("dravo_core::capture", "tick", {{"t", t}, {"i", i}});
      });
    // Joined while the guard is alive, so the threads have pushed their lines before the writer is
    // stopped.
    for (auto& th : threads) th.join();
  });
  // A line that was torn or mixed with another would not match; one digit is enough for t, which
  // runs from 0 to 3.
  const std::regex line(R"(\S+Z  INFO dravo_core::capture: tick t=\d i=\d+)");
  for (const std::string& text : {file_text(), stderr_text()}) {
    auto lines = split_lines(text);
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
    std::string plain;
    for (const auto& l : lines) {
      // Takes the colour codes out so that one pattern serves both outputs; file lines pass
      // through unchanged.
      plain = std::regex_replace(l, std::regex("\x1b\\[[0-9]+m"), "");
      ASSERT_TRUE(std::regex_match(plain, line)) << l;
    }
  }
}

// The expected level is the most detailed one that the filter grants to any target:
// "warn,dravo_core=debug" gives debug, although other targets stop at warn.
struct BridgeCase {
  const char* value;
  spdlog::level::level_enum expected_level;
};

TEST_F(InitTest, SpdlogRecordsJoinTheSameStream) {
  for (const BridgeCase& c :
       {BridgeCase{nullptr, spdlog::level::info}, BridgeCase{"warn,dravo_core=debug", spdlog::level::debug},
        BridgeCase{"", spdlog::level::off}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    fs::remove_all(logs_);
    fs::create_directories(logs_);
    // `note` appends, so the previous case's line has to go before the next run.
    fs::remove(root_ / "notes");
    run_child(c.value, [&] {
      auto guard = init(logs_);
      note(spdlog::default_logger()->level() == c.expected_level ? "level ok" : "level wrong");
      spdlog::info("from a library {}", 7);
      SPDLOG_WARN("with its origin");
      spdlog::trace("library trace");
    });
    EXPECT_EQ(notes(), std::vector<std::string>{"level ok"});
  }
  // The last run had the empty filter; check the default one's output again.
  fs::remove_all(logs_);
  fs::create_directories(logs_);
  run_child(nullptr, [&] {
    auto guard = init(logs_);
    spdlog::info("from a library {}", 7);
    SPDLOG_WARN("with its origin");
    spdlog::trace("library trace");
  });
  auto lines = split_lines(file_text());
  // The trace record is missing because the default filter puts spdlog's level at info, as the
  // first case above checks.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("  INFO spdlog: from a library 7")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("  WARN spdlog: with its origin")) << lines[1];
}

}  // namespace
}  // namespace dravo::logging
