#include "core/llm/local_runtime/sidecar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/llm/local_runtime/backend.h"
#include "core/llm/local_runtime/test_support.h"

namespace dravo::llm {
namespace {

TEST(SidecarPort, TheFirstWordAfterListeningOnCarriesThePort) {
  struct Case {
    std::string line;
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {"main: server is listening on http://127.0.0.1:53917 - starting the main loop", 53917},
      {"listening on 127.0.0.1:53917", 53917},
      {"listening on :8080", 8080},
      {"listening on 8080", 8080},
      {"listening on http://127.0.0.1:0", 0},
      {"listening on :65535", 65535},
      {"listening on :70000", std::nullopt},
      {"listening on localhost", std::nullopt},
      {"listening on ", std::nullopt},
      {"listening on :80x", 80},
      {"listening on  listening on :9", std::nullopt},
      {"server listening at :8080", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(port_in_line(c.line), c.port) << c.line;
}

TEST(SidecarLoadLines, BuffersOffloadAndDevicesFollowTheirRules) {
  LoadLines l;
  l.feed("load_tensors: Metal_Mapped model buffer size =  1000.40 MiB");
  l.feed("load_tensors:   CPU_Mapped model buffer size =     0.29 MiB");
  l.feed("load_tensors: Metal_Mapped model buffer size =  2.5 MiB");  // replaces, keeps its place
  l.feed("load_tensors: broken model buffer size = lots MiB");
  EXPECT_EQ(l.buffers, (std::vector<LoadBuffer>{{"Metal_Mapped", 2.5}, {"CPU_Mapped", 0.29}}));

  l.feed("load_tensors: offloaded 12/x layers - Metal : Apple M2 Pro (21845 MiB, 20000 MiB free)");
  EXPECT_FALSE(l.offloaded);  // 12/x falls through to the device rule
  EXPECT_EQ(l.devices, (std::vector<LoadDevice>{{"Metal", "Apple M2 Pro", 20000}}));
  l.feed("load_tensors: offloaded 12/33 layers to GPU");
  EXPECT_EQ(l.offloaded, (std::pair<uint32_t, uint32_t>{12, 33}));
  l.feed("load_tensors: offloaded +29/+29 layers to GPU");
  EXPECT_EQ(l.offloaded, (std::pair<uint32_t, uint32_t>{29, 29}));

  l.feed("common_param: using device - Metal : Apple M3 (1 MiB, 19000 MiB free)");
  l.feed("common_param: using device - CUDA0 : no figures here");
  l.feed("common_param: using device - CUDA1 : GPU (8000 MiB)");
  EXPECT_EQ(l.devices, (std::vector<LoadDevice>{{"Metal", "Apple M3", 19000}}));

  for (int i = 0; i < 70; ++i) l.feed(fmt::format("load_tensors: buf{} model buffer size = 1 MiB", i));
  EXPECT_EQ(l.buffers.size(), LoadLines::kMaxEntries);
  EXPECT_EQ(l.buffers.back().name, "buf61");  // the 65th distinct name and later are ignored
}

TEST(SidecarHealth, StatusLinesParseOrNameTheWholeLine) {
  struct Case {
    std::string line;
    std::optional<uint16_t> status;
    std::string error;
  };
  const Case cases[] = {
      {"HTTP/1.1 503 Service Unavailable\r\n", 503, ""},
      {"HTTP/1.1 200 OK\r\n", 200, ""},
      {"HTTP/1.0 +404", 404, ""},
      {"", std::nullopt, "unparseable HTTP status line: \"\""},
      {"HTTP 200 OK\r\n", std::nullopt, "unparseable HTTP status line: \"HTTP 200 OK\\r\\n\""},
      {"HTTP/1.1 70000 Big\n", std::nullopt, "unparseable HTTP status line: \"HTTP/1.1 70000 Big\\n\""},
  };
  for (const auto& c : cases) {
    const auto r = parse_status_line(c.line);
    if (c.status) {
      ASSERT_TRUE(r) << c.line;
      EXPECT_EQ(*r, *c.status);
    } else {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error().message, c.error);
      EXPECT_EQ(r.error().kind, IoError::Kind::InvalidData);
    }
  }
}

// One connection on a loopback port: records the request, answers `reply`, closes.
struct CannedServer {
  int listener = -1;
  uint16_t port = 0;
  std::string request;
  std::thread thread;
  explicit CannedServer(std::string reply) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this, reply] {
      const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      char buf[256];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    });
  }
  ~CannedServer() {
    thread.join();
    ::close(listener);
  }
};

TEST(SidecarHealth, AsksHealthOnceAndReadsTheFirstLine) {
  struct Case {
    std::string reply;
    std::optional<uint16_t> status;
  };
  const Case cases[] = {{"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", 503},
                        {"HTTP/1.1 200 OK\r\n\r\n{\"status\":\"ok\"}", 200},
                        {"", std::nullopt}};
  for (const auto& c : cases) {
    CannedServer server(c.reply);
    const auto r = health_status(server.port);
    server.thread.join();
    server.thread = std::thread([] {});
    EXPECT_EQ(server.request, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(server.request.size(), 60u);
    if (c.status) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *c.status);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "unparseable HTTP status line: \"\"");
    }
  }
  // Nothing listening: a connection error, no retry.
  CannedServer closed("");
  const uint16_t port = closed.port;
  (void)health_status(port);  // lets the server thread end
  EXPECT_FALSE(health_status(port));
}

TEST(SidecarPumps, BothStreamsFeedOnePortChannelAndTheLatestFortyLines) {
  int out[2], err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  ServerOutput output = start_log_pumps(UniqueFd(out[0]), UniqueFd(err[0]));
  UniqueFd out_w(out[1]), err_w(err[1]);
  const auto say = [](const UniqueFd& fd, const std::string& s) {
    ASSERT_EQ(::write(fd.get(), s.data(), s.size()), ssize_t(s.size()));
  };
  say(err_w, "main: server is listening on http://127.0.0.1:4242 - ready\r\n");
  say(err_w, "listening on :5555\n");  // a second port on the same stream is ignored
  say(out_w, "load_tensors:   CPU_Mapped model buffer size =     0.29 MiB\n");
  for (int i = 0; i < 45; ++i) say(out_w, fmt::format("line {}\n", i));
  say(out_w, "last line without a line feed");
  const auto port = output.ports.recv_blocking();
  ASSERT_TRUE(port);
  EXPECT_EQ(*port, 4242);
  out_w.reset();
  err_w.reset();
  // Both pumps gone: the channel ends without a second port.
  EXPECT_FALSE(output.ports.recv_blocking());
  const auto lines = output.recent->snapshot();
  ASSERT_EQ(lines.size(), RecentLines::kMax);
  // Each stream has its own reading thread: only a stream's own order is fixed.
  std::vector<std::string> from_out;
  for (const auto& l : lines)
    if (l.rfind("line ", 0) == 0 || l == "last line without a line feed") from_out.push_back(l);
  ASSERT_GE(from_out.size(), 2u);
  EXPECT_EQ(from_out.back(), "last line without a line feed");
  EXPECT_EQ(from_out[from_out.size() - 2], "line 44");
  {
    std::lock_guard lock(output.load->mu);
    EXPECT_EQ(output.load->lines.buffers, (std::vector<LoadBuffer>{{"CPU_Mapped", 0.29}}));
  }
}

TEST(SidecarPumps, AStreamClosedBeforeAnyPortClosesTheChannel) {
  int out[2], err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  ServerOutput output = start_log_pumps(UniqueFd(out[0]), UniqueFd(err[0]));
  (void)!::write(out[1], "error: no model\n", 16);
  ::close(out[1]);
  ::close(err[1]);
  EXPECT_FALSE(output.ports.recv_blocking());
  EXPECT_EQ(output.recent->snapshot(), std::vector<std::string>{"error: no model"});
}

}  // namespace
}  // namespace dravo::llm

namespace dravo::llm {
namespace {

// The stand-in in each of its modes, its output read by the pumps.
TEST(SidecarStandIn, PortsHealthAndClosedStreamsAsTheStartSequenceSeesThem) {
  struct Case {
    std::string mode;
    bool port_reported;
    std::optional<uint16_t> health;  // asked when a port was reported and the server stays
  };
  const Case cases[] = {{"serve", true, 200},
                        {"health-503", true, 503},
                        {"port-then-exit", true, std::nullopt},
                        {"no-port", false, std::nullopt},
                        {"closed-streams", false, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    testing::TempDir state;
    ProcessCommand cmd = server_command(DRAVO_LLM_STANDIN);
    cmd.set_env("DRAVO_STANDIN_MODE", c.mode);
    auto spawned = spawn_process(cmd);
    ASSERT_TRUE(spawned) << spawned.error().message;
    upsert_record(state.path, {uint32_t(spawned->child.pid()), std::nullopt, DRAVO_LLM_STANDIN, 1});
    ServerOutput output = start_log_pumps(std::move(spawned->stdout_fd), std::move(spawned->stderr_fd));
    auto latch = std::make_shared<StopLatch>();
    latch->thread.emplace([latch] { latch->wait(); });
    const pid_t pid = spawned->child.pid();
    std::optional<Sidecar> sidecar;
    sidecar.emplace(state.path, std::move(spawned->child), latch);
    const auto port = output.ports.recv_blocking();
    EXPECT_EQ(port.has_value(), c.port_reported);
    if (port && c.health) {
      const auto status = health_status(*port);
      ASSERT_TRUE(status) << status.error().message;
      EXPECT_EQ(*status, *c.health);
      EXPECT_EQ(*health_status(*port), *c.health);  // forever the same
    }
    if (c.mode == "closed-streams") {
      EXPECT_EQ(::kill(pid, 0), 0);  // alive, yet its output has ended
    }
    sidecar.reset();
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_TRUE(latch->stop);
    EXPECT_FALSE(latch->thread->joinable());
    EXPECT_EQ(testing::read_file(registry_path(state.path)), "{\n  \"entries\": []\n}");
  }
}

TEST(SidecarRelease, AChildAlreadyReapedIsNeitherSignalledNorWaitedFor) {
  testing::TempDir state;
  ProcessCommand cmd = server_command(DRAVO_LLM_STANDIN);
  cmd.set_env("DRAVO_STANDIN_MODE", "no-port");
  auto spawned = spawn_process(cmd);
  ASSERT_TRUE(spawned);
  ChildProcess child = std::move(spawned->child);
  ASSERT_TRUE(child.wait());
  write_registry(state.path, {{uint32_t(child.pid()), std::nullopt, "x", 1}, {999999, std::nullopt, "y", 2}});
  const int status = *child.status();
  {
    Sidecar sidecar(state.path, std::move(child), nullptr);
    EXPECT_EQ(sidecar.child.status(), status);
  }
  EXPECT_EQ(read_registry(state.path), (std::vector<SidecarRecord>{{999999, std::nullopt, "y", 2}}));
}

}  // namespace
}  // namespace dravo::llm
