/*
 * Runs real `SingleInstance` objects against a throwaway runtime folder and talks to them over the
 * real socket, through `acquire`, `send_ptt` or the raw client `send_show`. Several copies can
 * meet in one process, because `flock` treats separate openings of the lock file as rivals.
 * Callbacks run on the listener thread, so what they share with the test is atomic or guarded by a
 * mutex. The checks that need another user run when the tests are started as root.
 */
#include "app/shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

namespace dravo::shell {
namespace {

namespace fs = std::filesystem;

struct RuntimeDir {
  // The process id keeps test runs at the same time apart. `root` must stay declared before `dir`,
  // whose initialiser reads it.
  fs::path root = fs::temp_directory_path() / ("dravo-instance-" + std::to_string(::getpid()));
  fs::path dir = root / "dravo";
  RuntimeDir() {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~RuntimeDir() { fs::remove_all(root); }
};

// Connects to the socket as the calling process, sends "show" and returns the answer.
std::string send_show(const fs::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    // Differs from the empty string, so a test can tell an unreachable socket from a refused
    // request.
    return "connect failed";
  }
  // The listener may close on a refused peer first: a failed send, never SIGPIPE.
  (void)::send(fd, "show\n", 5, MSG_NOSIGNAL);
  char buf[16] = {};
  const ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
  ::close(fd);
  // Zero bytes (closed) and a read error (reset) both come back as an empty string.
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

TEST(SingleInstance, ASecondCopyAsksTheFirstToShowItsWindow) {
  RuntimeDir rt;
  std::atomic<int> shown{0};
  auto first = SingleInstance::acquire(rt.dir, [&] { ++shown; });
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->outcome, SingleInstance::Outcome::Primary);
  struct stat st {};
  ASSERT_EQ(::lstat(rt.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto second = SingleInstance::acquire(rt.dir, [] { FAIL() << "the second copy must not listen"; });
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->outcome, SingleInstance::Outcome::ShownOther);
  EXPECT_EQ(second->instance, nullptr);
  // Needs no waiting: the callback runs before "ok" is sent, and the second `acquire` returns
  // after reading it.
  EXPECT_EQ(shown.load(), 1);

  // Once the first copy is gone, the next one becomes the primary.
  first->instance.reset();
  // The reset joined the listener and closed the lock file, so the lock is free at this point.
  auto third = SingleInstance::acquire(rt.dir, [] {});
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->outcome, SingleInstance::Outcome::Primary);
}

TEST(SingleInstance, AStaleSocketIsReplacedWhileTheLockIsHeld) {
  RuntimeDir rt;
  fs::create_directories(rt.dir);
  fs::permissions(rt.dir, fs::perms::owner_all);
  // A plain file blocks `bind` as a dead socket would, so the test passes if `acquire` unlinks it
  // first.
  std::ofstream(rt.dir / "instance.sock") << "left by a killed copy";
  std::atomic<int> shown{0};
  auto first = SingleInstance::acquire(rt.dir, [&] { ++shown; });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(send_show(first->instance->socket_path()), "ok\n");
  EXPECT_EQ(shown.load(), 1);
}

TEST(SingleInstance, ObeysOnlyAPeerOfItsOwnUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  RuntimeDir rt;
  std::atomic<int> shown{0};
  auto first = SingleInstance::acquire(rt.dir, [&] { ++shown; });
  ASSERT_TRUE(first) << first.error();
  // Open the way to the socket, as a careless folder would, so that only the peer check guards it.
  fs::permissions(rt.root, fs::perms::all);
  fs::permissions(rt.dir, fs::perms::all);
  fs::permissions(first->instance->socket_path(), fs::perms::all);

  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, since after `setuid` the process may no longer change it. Exit code 3
    // marks a failed switch, 1 an answer or a failed connection, 0 a refusal. Leaving by `_exit`
    // keeps `rt` from being destroyed in the child, which would delete the folder the parent still
    // uses.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(send_show(first->instance->socket_path()) == "" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's request was answered";
  // The listener is still there for our own user, and only that request counted.
  EXPECT_EQ(send_show(first->instance->socket_path()), "ok\n");
  // One, not two: `serve` closes the other user's connection before it reads the request.
  EXPECT_EQ(shown.load(), 1);
}

// `dravo-app --ptt VERB` reaches the running copy's handler over the same socket; with
// no copy, no handler or a handler that refuses, the sender is told it was not taken.
TEST(SingleInstance, PushToTalkRequestsReachTheRunningCopy) {
  RuntimeDir rt;
  EXPECT_EQ(SingleInstance::send_ptt(rt.dir, PttVerb::Press).error(), "Dravo is not running");
  auto first = SingleInstance::acquire(rt.dir, [] { FAIL() << "a push-to-talk request is not a show request"; });
  ASSERT_TRUE(first) << first.error();
  // The copy runs but has no handler yet, so `answer` refuses.
  EXPECT_EQ(SingleInstance::send_ptt(rt.dir, PttVerb::Press).error(),
            "Dravo cannot take push-to-talk requests right now");

  std::vector<PttVerb> got;
  std::mutex mu;
  bool accept = true;
  first->instance->set_ptt_handler([&](PttVerb v) {
    std::lock_guard lock(mu);
    got.push_back(v);
    return accept;
  });
  const std::vector<PttVerb> verbs = {PttVerb::Press, PttVerb::Release, PttVerb::Toggle, PttVerb::Cancel};
  for (PttVerb v : verbs) EXPECT_TRUE(SingleInstance::send_ptt(rt.dir, v)) << ptt_verb_name(v);
  {
    std::lock_guard lock(mu);
    // The order is fixed because `send_ptt` waits for the reply, which follows the handler call.
    EXPECT_EQ(got, verbs);
    // Changed under `mu` because the handler reads it on the listener thread.
    accept = false;
  }
  EXPECT_FALSE(SingleInstance::send_ptt(rt.dir, PttVerb::Press));
}

TEST(SingleInstance, PushToTalkVerbsAreTheFourWordsOnly) {
  struct Case {
    const char* word;
    std::optional<PttVerb> verb;
  };
  // Matching is exact: a capital letter, a trailing space or an empty word gives no verb.
  for (const Case& c : std::vector<Case>{{"press", PttVerb::Press},
                                         {"release", PttVerb::Release},
                                         {"toggle", PttVerb::Toggle},
                                         {"cancel", PttVerb::Cancel},
                                         {"Press", std::nullopt},
                                         {"press ", std::nullopt},
                                         {"", std::nullopt},
                                         {"show", std::nullopt}}) {
    EXPECT_EQ(parse_ptt_verb(c.word), c.verb) << c.word;
    if (c.verb) {
      EXPECT_EQ(ptt_verb_name(*c.verb), c.word);
    }
  }
  EXPECT_EQ(ptt_client_main("hold"), 2);
}

TEST(SingleInstance, RefusesAFolderThatIsALinkOrNotOurs) {
  RuntimeDir rt;
  fs::create_directories(rt.root / "elsewhere");
  // The target is a real folder, so a check that followed links would accept it.
  fs::create_directory_symlink(rt.root / "elsewhere", rt.dir);
  auto linked = SingleInstance::acquire(rt.dir, [] {});
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("is not a folder"), std::string::npos) << linked.error();

  if (::geteuid() == 0) {
    // Removes the link, not the folder it points to.
    fs::remove(rt.dir);
    fs::create_directories(rt.dir);
    ASSERT_EQ(::chown(rt.dir.c_str(), 65534, 65534), 0);
    auto foreign = SingleInstance::acquire(rt.dir, [] {});
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().find("belongs to another user"), std::string::npos) << foreign.error();
  }
}

}  // namespace
}  // namespace dravo::shell
