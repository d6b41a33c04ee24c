// Cursor and VS Code install a server when the system opens a link in their own scheme
// that carries the entry; the editor then asks its user and writes its own file. Nothing
// is written here. Cursor's server list can be read afterwards; VS Code's cannot.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/assistant/connect/connector.h"

namespace dravo::app::assistant::connect {

// The editors' registered deep-link bases.
inline constexpr std::string_view kCursorLinkBase = "cursor://anysphere.cursor-deeplink";
inline constexpr std::string_view kVsCodeLinkBase = "vscode:";

// Every byte but ASCII letters, digits and - _ . ! ~ * ' ( ) as %XX (upper case).
std::string percent_encode(std::string_view bytes);
std::string cursor_install_url(std::string_view exe);
std::string vscode_install_url(std::string_view exe);

class LinkClient final : public ConnectClient {
 public:
  using Folder = std::optional<std::filesystem::path> (*)(const Roots&);
  using Link = std::string (*)(std::string_view exe);

  static LinkClient cursor();
  static LinkClient vs_code();

  AssistantClientId id() const override { return id_; }
  Channel channel() const override { return Channel::InstallLink; }
  EntryRead read(const Roots& roots) const override;
  bool can_act(const Roots& roots) const override { return install_folder_(roots).has_value(); }
  Result<ConnectPlan, std::string> plan(const ConnectContext& ctx, ConnectAction action) const override;
  Status<std::string> act(const ConnectContext& ctx, ConnectAction action) const override;

 private:
  LinkClient(AssistantClientId id, Folder install, Link link, Folder config)
      : id_(id), install_folder_(install), link_(link), config_file_(config) {}
  AssistantClientId id_;
  Folder install_folder_;
  Link link_;
  Folder config_file_;  // null: the editor's list cannot be read
};

// How links and files are opened on this desktop: `xdg-mime` must name a handler for
// the link's scheme ("Dravo could not open {label}." otherwise, said by the connector),
// then `setsid --fork xdg-open <target>`.
Status<std::string> open_in_system(const std::string& target);

}  // namespace dravo::app::assistant::connect
