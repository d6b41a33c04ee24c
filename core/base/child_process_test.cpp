#include "core/base/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace dravo {
namespace {

using namespace std::chrono_literals;

ChildExit run(std::vector<std::string> args, std::chrono::milliseconds limit = 10s, std::string program = "/bin/sh") {
  auto r = run_child(ChildCommand{program, std::move(args), limit});
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : ChildExit{};
}

// Orphaned grandchildren come to this process, so a test can wait for one.
const bool kSubreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;

// Waits for an orphaned grandchild: whether SIGKILL ended it.
bool killed(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(ChildProcess, ExitStatusSignalAndOutput) {
  ChildExit exited = run({"-c", "printf 'out'; exit 3"});
  EXPECT_TRUE(exited.exited_with(3));
  EXPECT_EQ(exited.output, "out");
  EXPECT_EQ(exited.describe(1s), "exited with status 3");

  ChildExit bus = run({"-c", "kill -BUS $$"});
  EXPECT_EQ(bus.kind, ChildExit::Kind::Signalled);
  EXPECT_EQ(bus.code, SIGBUS);
  EXPECT_EQ(bus.describe(1s), "killed by signal 7 (Bus error)");
}

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyStand) {
  ChildExit echoed = run({"a;b $(id) `x` 'q'"}, 10s, "/bin/echo");
  EXPECT_TRUE(echoed.exited_with(0));
  EXPECT_EQ(echoed.output, "a;b $(id) `x` 'q'\n");
}

TEST(ChildProcess, APathOfItsOwnAndAQuietStandardError) {
  ChildCommand c{"/bin/sh", {"-c", "printf '%s|' \"$PATH\" \"$HOME\"; readlink /proc/self/fd/2"}, 10s};
  c.path = "/opt/tool/bin:/usr/bin";
  c.quiet_stderr = true;
  auto r = run_child(c);
  ASSERT_TRUE(r) << r.error().message;
  const char* home = std::getenv("HOME");
  EXPECT_EQ(r->output, std::string("/opt/tool/bin:/usr/bin|") + (home ? home : "") + "|/dev/null\n");
}

TEST(ChildProcess, TimeLimitKillsTheWholeGroup) {
  // The grandchild keeps standard output open; the limit still ends the run.
  ChildExit slow = run({"-c", "sleep 30 & echo $!; wait"}, 300ms);
  EXPECT_EQ(slow.kind, ChildExit::Kind::TimedOut);
  EXPECT_EQ(slow.describe(300ms), "timed out after 300 ms");
  ASSERT_FALSE(slow.output.empty());
  ASSERT_TRUE(kSubreaper);
  EXPECT_TRUE(killed(std::stoi(slow.output)));
}

TEST(ChildProcess, LeftoversOfAFinishedChildAreKilled) {
  ChildExit quick = run({"-c", "sleep 30 >/dev/null & echo $!"});
  EXPECT_TRUE(quick.exited_with(0));
  ASSERT_FALSE(quick.output.empty());
  ASSERT_TRUE(kSubreaper);
  EXPECT_TRUE(killed(std::stoi(quick.output)));
}

// `setsid --fork` as the openers run it: what the child leaves behind on purpose lives on
// (killing the group at the child's exit would race the fork's own setsid), and a child
// that overruns its limit still goes with its group.
TEST(ChildProcess, AProgramMeantToOutliveItsChildLivesOn) {
  ChildCommand quick{"/bin/sh", {"-c", "sleep 0.3 >/dev/null & echo $!"}, 10s};
  quick.leaves_program = true;
  auto left = run_child(quick);
  ASSERT_TRUE(left && left->exited_with(0));
  ASSERT_TRUE(kSubreaper);
  int status = 0;
  ASSERT_EQ(::waitpid(std::stoi(left->output), &status, 0), std::stoi(left->output));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  ChildCommand slow{"/bin/sh", {"-c", "sleep 30 & echo $!; wait"}, 300ms};
  slow.leaves_program = true;
  auto overran = run_child(slow);
  ASSERT_TRUE(overran);
  EXPECT_EQ(overran->kind, ChildExit::Kind::TimedOut);
  EXPECT_TRUE(killed(std::stoi(overran->output)));
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
  auto r = run_child(ChildCommand{"/nonexistent/tool", {}, 1s});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "could not start /nonexistent/tool: No such file or directory (os error 2)");
}

TEST(ChildProcess, OutputIsBounded) {
  auto r = run_child(ChildCommand{"/bin/sh", {"-c", "head -c 100000 /dev/zero"}, 10s, 1000});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->exited_with(0));
  EXPECT_EQ(r->output.size(), 1000u);
}

}  // namespace
}  // namespace dravo
