/*
 * Turns the server entry into an editor's install link, has that link opened, and looks up what
 * the editor has on disk. One class serves both editors: the factories fill it with plain
 * functions for the install folder, the link and, where there is one, the settings file, and the
 * methods call through them. act() builds the link and passes it to the opener in its context;
 * open_in_system() checks for a handler before it starts xdg-open.
 */
#include "app/assistant/connect/deeplink.h"

#include <fmt/format.h>

#include "app/assistant/connect/safe_edit.h"
#include "core/base/child_process.h"
#include "core/base/json.h"
#include "core/base/url.h"

namespace dravo::app::assistant::connect {
namespace {

// Standard base64 with padding. Three bytes become four characters and a remainder is filled up
// with '=', so the single byte "M" (0x4D) gives indexes 19 and 16 and ends as "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void write_args(json::Writer& w, std::string_view exe) {
  w.key("args").begin_array();
  for (const std::string& a : relay_args(exe)) w.value(a);
  w.end_array();
}

std::optional<std::filesystem::path> folder_if_there(std::filesystem::path p) {
  std::error_code ec;
  if (!std::filesystem::is_directory(p, ec)) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> cursor_folder(const Roots& r) {
  return r.home ? folder_if_there(*r.home / ".cursor") : std::nullopt;
}
// Unlike cursor_folder() this does not look at the disk: a missing file is for read_entry() to
// report as no entry.
std::optional<std::filesystem::path> cursor_file(const Roots& r) {
  if (!r.home) return std::nullopt;
  return *r.home / ".cursor" / "mcp.json";
}
std::optional<std::filesystem::path> vscode_folder(const Roots& r) {
  return r.app_support ? folder_if_there(*r.app_support / "Code") : std::nullopt;
}

}  // namespace

std::string percent_encode(std::string_view bytes) { return url::percent_encode(bytes, "-_.!~*'()"); }

std::string cursor_install_url(std::string_view exe) {
  json::Writer w;
  w.begin_object();
  write_args(w, exe);
  w.field("command", exe).end_object();
  // Base64 can hold '+', '/' and '=', which have meanings of their own in a query, so it is
  // escaped as well: "TQ==" travels as "TQ%3D%3D".
  return fmt::format("{}/mcp/install?name=dravo&config={}", kCursorLinkBase, percent_encode(base64(w.text())));
}

std::string vscode_install_url(std::string_view exe) {
  json::Writer w;
  w.begin_object();
  write_args(w, exe);
  w.field("command", exe).key("name").value("dravo");
  w.end_object();
  return fmt::format("{}mcp/install?{}", kVsCodeLinkBase, percent_encode(w.text()));
}

LinkClient LinkClient::cursor() {
  return LinkClient(AssistantClientId::Cursor, &cursor_folder, &cursor_install_url, &cursor_file);
}
LinkClient LinkClient::vs_code() {
  return LinkClient(AssistantClientId::VsCode, &vscode_folder, &vscode_install_url, nullptr);
}

// The folder is tested first, so an absent editor is NotInstalled even if its list could not be
// read anyway; Unchecked is left for an installed editor without a readable file.
EntryRead LinkClient::read(const Roots& roots) const {
  if (!install_folder_(roots)) return NotInstalled{};
  if (config_file_) {
    if (auto file = config_file_(roots)) return read_entry(*file);
  }
  return Unchecked{};
}

Result<ConnectPlan, std::string> LinkClient::plan(const ConnectContext&, ConnectAction) const {
  return Err(std::string(kNothingToConfirm));
}

Status<std::string> LinkClient::act(const ConnectContext& ctx, ConnectAction action) const {
  // A link can add or rewrite an entry but not take one away, so other actions are refused before
  // anything is opened.
  if (action != ConnectAction::Connect && action != ConnectAction::Repair) return Err(changed_since(id_));
  if (!ctx.open(link_(ctx.exe))) return Err(fmt::format("Dravo could not open {}.", label(id_)));
  return {};
}

Status<std::string> open_in_system(const std::string& target) {
  const auto find = [](std::string_view name) { return find_on_path(name); };
  const size_t colon = target.find(':');
  // Tells a link from a path: the colon must come before the first slash. "vscode:mcp/install" is
  // a link, "/tmp/a:b" is a path and skips the handler check.
  if (colon != std::string::npos && colon > 0 && target.find('/') > colon) {
    // A link nobody handles would vanish without a word.
    const auto mime = find("xdg-mime");
    if (!mime) return Err(std::string("xdg-mime was not found"));
    ChildCommand query{
        *mime, {"query", "default", "x-scheme-handler/" + target.substr(0, colon)}, std::chrono::seconds(5)};
    auto handler = run_child(query);
    if (!handler) return Err(handler.error().to_string());
    // Exit status 0 with blank output also means that no handler is set.
    if (!handler->exited_with(0) || handler->output.find_first_not_of(" \t\r\n") == std::string::npos)
      return Err(std::string("no application handles the link"));
  }
  // The opener outlives the runner's time limit: setsid starts it in a session of its
  // own and returns at once.
  const auto setsid = find("setsid");
  const auto opener = find("xdg-open");
  if (!setsid || !opener) return Err(std::string("xdg-open was not found"));
  ChildCommand open{*setsid, {"--fork", opener->string(), target}, std::chrono::seconds(5)};
  open.leaves_program = true;
  auto started = run_child(open);
  if (!started) return Err(started.error().to_string());
  if (!started->exited_with(0)) return Err(started->describe(open.time_limit));
  return {};
}

}  // namespace dravo::app::assistant::connect
