// The push-to-talk requests of the single-instance socket, as the sending side needs
// them: the verbs, the runtime folder that holds the socket, and one request with its
// answer. Plain system calls only, so `dravo-app --ptt VERB` hands its verb over
// without loading the application (the listening side is SingleInstance).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo::shell {

enum class PttVerb { Press, Release, Toggle, Cancel };
std::optional<PttVerb> parse_ptt_verb(std::string_view word);  // "press", "release", "toggle", "cancel"
std::string_view ptt_verb_name(PttVerb verb);

// The request line of a verb ("ptt press\n") and the two answers to it.
inline constexpr std::string_view kPttPrefix = "ptt ";
inline constexpr std::string_view kPttTaken = "ok\n";
inline constexpr std::string_view kPttRefused = "refused\n";

// Sends one push-to-talk request to the copy listening in `dir`; never retries (a key
// binding that fires while no copy runs fails at once). The error says why the request
// was not taken (no copy running, refused).
Status<std::string> send_ptt_request(const std::filesystem::path& dir, PttVerb verb);

// One request over a connected local socket: all of `text` (no SIGPIPE), and a line of
// at most 64 bytes back (what came before the end or the receive time-out).
bool socket_send_all(int fd, std::string_view text);
std::string socket_read_line(int fd);

// `dravo-app --ptt VERB`: sends the request to the running copy and returns the
// process's exit code (0 taken, 1 not taken, 2 a word that is not a verb).
int ptt_client_main(std::string_view verb);

// $XDG_RUNTIME_DIR/dravo, or none when the variable is unset or not absolute.
std::optional<std::filesystem::path> runtime_lock_dir();

}  // namespace dravo::shell
