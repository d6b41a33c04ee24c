// The faults real sway does not stage (the services test on headless sway covers the
// mode itself): no socket, a compositor that never answers, a refused mode change. Each
// ends in an error and bounded time, so the driver thread never hangs on sway.
#include "core/hotkey/wayland/sway_mode.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace dravo::hotkey::wayland {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string frame(uint32_t type, const std::string& payload) {
  std::string out = "i3-ipc";
  const auto length = static_cast<uint32_t>(payload.size());
  out.append(reinterpret_cast<const char*>(&length), 4);
  out.append(reinterpret_cast<const char*>(&type), 4);
  return out + payload;
}

// A listening socket that answers each request with the next of `replies` (none: it
// accepts and stays silent until the client gives up).
class StandInSway {
 public:
  explicit StandInSway(std::vector<std::string> replies)
      : path_(fs::temp_directory_path() / ("dravo-sway-ipc-" + std::to_string(::getpid()))) {
    fs::remove(path_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    thread_ = std::thread([this, replies = std::move(replies)] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      for (const std::string& reply : replies) {
        char header[14];
        if (::recv(fd, header, sizeof header, MSG_WAITALL) != sizeof header) break;
        uint32_t length = 0, type = 0;
        std::memcpy(&length, header + 6, 4);
        std::memcpy(&type, header + 10, 4);
        std::string payload(length, '\0');
        if (length && ::recv(fd, payload.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) break;
        requests_.push_back(payload);
        const std::string out = frame(type, reply);
        (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      }
      char buf[256];
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }  // until the client closes
      ::close(fd);
    });
  }
  ~StandInSway() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    fs::remove(path_);
  }
  std::string path() const { return path_.string(); }
  // What the client asked, once it is done.
  std::vector<std::string> requests() {
    if (thread_.joinable()) thread_.join();
    return requests_;
  }

 private:
  fs::path path_;
  int listener_ = -1;
  std::thread thread_;
  std::vector<std::string> requests_;
};

TEST(SwayMode, LeavesOnlyTheDictationModeAndSaysWhenSwayRefusesOrIsSilent) {
  {
    StandInSway sway({R"({"name": "default"})"});
    auto left = leave_dictation_mode(sway.path());
    ASSERT_TRUE(left) << left.error();
    EXPECT_FALSE(*left);
    EXPECT_EQ(sway.requests(), std::vector<std::string>{""});  // the state asked, no command
  }
  {
    StandInSway sway({R"({"name": "dictating"})", R"([{"success": true}])"});
    auto left = leave_dictation_mode(sway.path());
    ASSERT_TRUE(left) << left.error();
    EXPECT_TRUE(*left);
    EXPECT_EQ(sway.requests(), (std::vector<std::string>{"", "mode default"}));
  }
  {
    StandInSway sway({R"({"name": "dictating"})", R"([{"success": false, "error": "no such mode"}])"});
    auto left = leave_dictation_mode(sway.path());
    ASSERT_FALSE(left);
    EXPECT_NE(left.error().find("sway refused to leave the mode"), std::string::npos) << left.error();
  }
  {
    StandInSway sway({});
    auto left = leave_dictation_mode(sway.path(), 100ms);
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error(), "sway did not answer in time");
  }
  auto left = leave_dictation_mode("/nonexistent/sway-ipc.sock");
  ASSERT_FALSE(left);
  EXPECT_NE(left.error().find("connect"), std::string::npos) << left.error();
}

}  // namespace
}  // namespace dravo::hotkey::wayland
