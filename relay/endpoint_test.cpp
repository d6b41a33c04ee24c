/*
 * Exercises bind, accept, connect and the folder rule on real sockets, with a fresh temporary
 * folder for each fixture test. The fixture runs bind and connect inside a one-worker runtime, as
 * they require, while raw descriptors play stale files and other clients. Captured log events show
 * which step refused and that a refusal was reported. The tests that need a second user are
 * skipped unless run as root.
 */
#include "relay/endpoint.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/base/log_capture.h"
#include "relay/relay_test_support.h"

namespace dravo::relay::endpoint {
namespace {

namespace fs = std::filesystem;

// A socket bound at `path` (not listening), as a raw descriptor.
int bound_socket(const fs::path& path) {
  // The socket never listens, so connecting to it is refused. Closing the descriptor leaves the
  // file behind, which is how the tests make a stale socket.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  // EXPECT, because the ASSERT macros can only be used in functions returning void.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << path;
  return fd;
}

int connected_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  // On failure the comma expression closes the descriptor and yields -1. A successful close leaves
  // errno as connect set it, and a forked child below reports that value.
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 ? fd : (::close(fd), -1);
}

class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/dravo-ep-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    // Errors are ignored here because TearDown also runs after a skipped SetUp, when root_ is
    // still empty.
    fs::permissions(root_, fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }
  // A folder under root_ whose socket path is exactly `bytes` long.
  fs::path dir_for_path_length(std::size_t bytes) const {
    // The two ones are the separators around the padding. With a 20-byte root_ and the 14-byte
    // socket name, fixed is 36, so 107 asks for 71 letters and 108 for 72.
    const std::size_t fixed = root_.native().size() + 1 + kSocketName.size() + 1;
    return root_ / std::string(bytes - fixed, 'd');
  }
  Result<Listener, std::string> bind(const fs::path& dir) {
    // bind registers its socket with the runtime, so it has to run inside a task. block_on returns
    // only when that task is done, which keeps the captured reference to dir valid.
    return rt_.block_on([&]() -> rt::Task<Result<Listener, std::string>> { co_return Listener::bind(dir); }).value();
  }
  ConnectOutcome connect_to(const fs::path& dir) {
    return std::move(rt_.block_on([&]() -> rt::Task<ConnectOutcome> {
                          auto c = connect(dir);
                          co_return co_await std::move(c);
                        })
                         .value());
  }

  // Belongs to the fixture and so outlives the listeners, which are locals of the test bodies.
  rt::Runtime rt_{rt::RuntimeOptions{.name = "ep-rt", .worker_threads = 1}};
  fs::path root_;
};

TEST_F(EndpointTest, ThePathLimitIsTheSocketAddressSize) {
  auto fits = bind(dir_for_path_length(107));
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->path().native().size(), 107u);

  const fs::path too_long = dir_for_path_length(108);
  // The length check comes before the folder is made and does not go through cannot_open, so the
  // refusal must leave neither a folder nor a log event.
  log::ScopedCapture logs;
  auto refused = bind(too_long);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTooLong);
  EXPECT_FALSE(fs::exists(too_long));
  EXPECT_TRUE(logs->events().empty());
}

TEST_F(EndpointTest, TheSocketIsPrivateWhateverTheUmask) {
  // With umask 0 nothing is masked from the new socket's mode, so the 0600 seen below can only
  // come from chmod. The old mask is restored before the first ASSERT, which could leave the test
  // early with the whole process changed.
  const mode_t old = ::umask(0);
  auto l = bind(root_ / "a" / "b" / "dravo");
  ::umask(old);
  ASSERT_TRUE(l) << l.error();
  struct stat st {};
  ASSERT_EQ(::lstat(l->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((root_ / "a" / "b" / "dravo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((root_ / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(l->uid(), ::geteuid());
}

TEST_F(EndpointTest, WhateverStandsAtTheSocketPathIsReplaced) {
  const fs::path dir = root_ / "dravo";
  fs::create_directory(dir);
  // Set explicitly because create_directory obeys the umask: with 002 the folder would be 0775 and
  // bind would refuse it.
  fs::permissions(dir, fs::perms::owner_all);
  const fs::path target = root_ / "target";
  std::ofstream(target) << "keep me";
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"regular file", [](const fs::path& p) { std::ofstream(p) << "old"; }},
      {"symbolic link", [&](const fs::path& p) { fs::create_symlink(target, p); }},
      {"stale socket", [](const fs::path& p) { ::close(bound_socket(p)); }},
  };
  for (const auto& c : cases) {
    const fs::path sock = dir / kSocketName;
    std::error_code ignored;
    // The listener of the previous round normally removed its file already; this covers a
    // leftover.
    fs::remove(sock, ignored);
    c.plant(sock);
    auto l = bind(dir);
    ASSERT_TRUE(l) << c.name << ": " << l.error();
    // symlink_status does not follow links, so a link left in place would not count as a socket.
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(sock))) << c.name;
  }
  std::ifstream in(target);
  std::string kept;
  std::getline(in, kept);
  // The link's target keeps its text: bind removed the link and did not write through it.
  EXPECT_EQ(kept, "keep me");
}

TEST_F(EndpointTest, AFolderThatCannotBeOursIsRefusedBeforeAnythingIsRemoved) {
  // Each row must fail in make_private_folder. The plain file gets past mkdir with EEXIST and is
  // caught by the check for a folder; the other two are caught by their write bits.
  const struct {
    const char* name;
    std::function<fs::path()> make;
  } cases[] = {
      {"a file where the folder goes",
       [&] {
         std::ofstream(root_ / "file") << "x";
         return root_ / "file";
       }},
      {"a folder others may write into",
       [&] {
         fs::create_directory(root_ / "loose");
         fs::permissions(root_ / "loose", fs::perms::all);
         std::ofstream(root_ / "loose" / std::string(kSocketName)) << "planted";
         return root_ / "loose";
       }},
      {"a folder the group may write into",
       [&] {
         fs::create_directory(root_ / "group");
         // Mode 0730: write access for the group alone is enough to be refused, with no rights for
         // others.
         fs::permissions(root_ / "group", fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec);
         return root_ / "group";
       }},
  };
  for (const auto& c : cases) {
    const fs::path dir = c.make();
    log::ScopedCapture logs;
    auto refused = bind(dir);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), kCannotOpen) << c.name;
    auto warned = logs->events_with("assistant endpoint did not open");
    ASSERT_EQ(warned.size(), 1u) << c.name;
    EXPECT_EQ(warned[0].target, kLogTarget);
    // The captured value includes its quotation marks.
    EXPECT_EQ(warned[0].field("step"), "\"create the folder\"") << c.name;
  }
  // The planted file is still there, which shows that the folder check runs before the stale file
  // is removed.
  EXPECT_TRUE(fs::is_regular_file(root_ / "loose" / std::string(kSocketName)));
}

TEST_F(EndpointTest, DroppingRemovesOnlyTheFileThisListenerMade) {
  const fs::path dir = root_ / "dravo";
  const fs::path sock = dir / kSocketName;
  {
    auto older = bind(dir);
    ASSERT_TRUE(older);
    auto newer = bind(dir);  // removes the older file as stale and makes its own
    ASSERT_TRUE(newer);
    struct stat st {};
    ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
    // The older socket is still open here, so the two files have different inodes, and that is
    // what its destructor compares.
    EXPECT_EQ(static_cast<uint64_t>(st.st_ino), newer->ino());
    { auto gone = std::move(*older); }
    // The older listener has just been destroyed through `gone`; it found the newer inode at the
    // path and left the file alone.
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(sock)));
    // The newer one is reachable still.
    EXPECT_TRUE(std::holds_alternative<AsyncReadWrite>(connect_to(dir)));
  }
  // At the end of the block the newer listener removed its own file. `older` had been moved from,
  // so its path was empty and it did nothing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
  // A listener whose file is already gone drops without a fault.
  auto l = bind(dir);
  ASSERT_TRUE(l);
  // The destructor at the end of the test finds no file, so lstat fails and unlink is skipped.
  fs::remove(sock);
}

TEST_F(EndpointTest, ConnectTellsNotReachableFromAServedSocket) {
  const fs::path dir = root_ / "dravo";
  EXPECT_TRUE(std::holds_alternative<NotReachable>(connect_to(dir)));  // no folder
  fs::create_directory(dir);
  EXPECT_TRUE(std::holds_alternative<NotReachable>(connect_to(dir)));  // no file
  ::close(bound_socket(dir / kSocketName));
  EXPECT_TRUE(std::holds_alternative<NotReachable>(connect_to(dir)));  // nobody listens
  // One byte too long is simply not reachable for connect, whereas bind answers the same length
  // with kTooLong.
  EXPECT_TRUE(std::holds_alternative<NotReachable>(connect_to(dir_for_path_length(108))));
  auto l = bind(dir);
  ASSERT_TRUE(l);
  // Nobody calls accept: the kernel completes the connection from the listen queue, and the peer's
  // id can already be read.
  EXPECT_TRUE(std::holds_alternative<AsyncReadWrite>(connect_to(dir)));
}

TEST(EndpointDir, TheFolderComesFromTheHomeAlone) {
  EXPECT_EQ(endpoint_dir_for_home(std::string("/home/ana")), fs::path("/home/ana/.local/share/dravo"));
  EXPECT_FALSE(endpoint_dir_for_home(std::string("")));
  EXPECT_FALSE(endpoint_dir_for_home(std::nullopt));
}

// Other users (the tests fork children that take uid 65534); only as root.
class OtherUserTest : public EndpointTest {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so the base SetUp does not run and no folder is made.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    EndpointTest::SetUp();
    // mkdtemp creates the folder 0700; 0705 lets the other user pass through it.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
};

TEST_F(OtherUserTest, AnotherUsersConnectionIsClosedAndLogged) {
  const fs::path dir = root_ / "dravo";
  log::ScopedCapture logs;
  auto l = bind(dir);
  ASSERT_TRUE(l);
  // Opened up only after bind, which would have created the folder 0700. With the file modes out
  // of the way, the peer check in accept is what has to refuse the child.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  ::chmod(l->path().c_str(), 0666);  // let the other user reach the socket itself
  // Runs on the runtime's worker while this thread forks and waits. It refers to l, so it is
  // joined before l goes out of scope.
  auto accepting = rt_.spawn([&]() -> rt::Task<bool> {
    auto a = l->accept();
    auto r = co_await std::move(a);
    co_return r.has_value();
  });
  // The child has only the forking thread and no runtime worker, so it uses plain blocking calls
  // and leaves through _exit, without running the test framework's exit code.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = connected_socket(l->path());
    // The exit code carries the reason: EACCES, 13 on Linux, arrives as 113.
    if (fd < 0) ::_exit(100 + errno);
    char c;
    ::_exit(::read(fd, &c, 1) == 0 ? 0 : 4);  // closed without an answer
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  // The task is still inside accept after the refusal; without this second connection the join
  // below would wait forever.
  const int ours = connected_socket(l->path());  // the loop goes on: ours is served
  EXPECT_TRUE(accepting.join().value());
  ::close(ours);
  EXPECT_EQ(logs->events_with("refused a connection from another user").size(), 1u);
}

TEST_F(OtherUserTest, AListenerOfAnotherUserIsRefused) {
  const fs::path dir = root_ / "theirs";
  // connect does not look at the folder's owner or mode, so a folder that bind would refuse does
  // not get in the way here.
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0777);
  testing::OtherUserListener theirs(dir / kSocketName);
  // Without a listener the outcome would be NotReachable, which says nothing about the user check.
  ASSERT_TRUE(theirs.listening());
  auto outcome = connect_to(dir);
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  // connect gives this sentence for an access error or a foreign peer id. Root is normally not
  // stopped by file modes, so here it comes from the id.
  EXPECT_EQ(std::get<std::string>(outcome), kOtherUser);
}

}  // namespace
}  // namespace dravo::relay::endpoint
