// Test helpers: a minisign key pair made by Debian's minisign in a folder of its own,
// and signatures of files made with it.
#pragma once

#include <httplib.h>

#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/ulid.h"
#include "core/config/test_files.h"

namespace dravo::update::testing {

using config::testing::read_all;
inline std::string read_file(const std::filesystem::path& p) { return read_all(p); }

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A cpp-httplib server on 127.0.0.1: routes are added to `http()`, then `start()`. One
// request per connection, so stopping it never waits for an idle kept-alive client.
class LoopbackServer {
 public:
  httplib::Server& http() { return server_; }
  void start() {
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~LoopbackServer() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class SigningKey {
 public:
  SigningKey() {
    std::filesystem::create_directories(dir_);
    ok_ = std::system(
              ("minisign -G -W -p '" + pub().string() + "' -s '" + sec().string() + "' >/dev/null 2>&1").c_str()) == 0;
  }
  ~SigningKey() { std::filesystem::remove_all(dir_); }
  bool ok() const { return ok_; }
  std::filesystem::path pub() const { return dir_ / "key.pub"; }
  std::filesystem::path sec() const { return dir_ / "key.sec"; }
  std::string public_file() const { return read_file(pub()); }
  // The .minisig text of `file` with this trusted comment; `legacy` signs the data
  // itself ("Ed"), otherwise its hash ("ED").
  std::string sign(const std::filesystem::path& file, const std::string& comment, bool legacy = false) const {
    const auto sig = dir_ / ("sig-" + new_ulid_string());
    const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec().string() + "' -x '" +
                            sig.string() + "' -t '" + comment + "' -m '" + file.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_file(sig);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_ = std::filesystem::path(DRAVO_BINARY_DIR) / ("minisign-" + new_ulid_string());
  bool ok_ = false;
};

}  // namespace dravo::update::testing
