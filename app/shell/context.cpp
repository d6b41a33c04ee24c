/*
 * Fills in the application's fixed description and unpacks its embedded interface files on demand.
 * The window definitions are looked up by label, the files by exact key in the packed table.
 * Nothing is cached: each successful file lookup decompresses the file again into a buffer the
 * caller owns.
 */
#include "app/shell/context.h"

#include <brotli/decode.h>

#include "app/shell/embedded_assets.h"

namespace dravo::shell {

namespace {

// The pieces join into one string, so the space before a closing quote separates two sources or a
// directive from its value.
constexpr std::string_view kContentPolicy =
    "default-src 'self'; script-src 'self'; connect-src 'self' ipc: http://ipc.localhost; style-src 'self' "
    "'unsafe-inline'; style-src-attr 'unsafe-inline'; img-src 'self'; font-src 'self'; object-src 'none'; base-uri "
    "'none'; frame-src 'none'; form-action 'none'";

}  // namespace

// The pointer leads into `windows`, so it must not be used after that vector changes or the
// context is gone.
const WindowDefinition* AppContext::window(std::string_view label) const {
  for (const WindowDefinition& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppContext build_context() {
  AppContext ctx;
  ctx.product_name = "Dravo";
  ctx.version = DRAVO_SHELL_VERSION;
  ctx.identifier = "dravo";
  WindowDefinition main;
  main.label = "main";
  main.title = "Dravo";
  main.width = 1180;
  main.height = 760;
  main.min_width = 1000;
  main.min_height = 640;
  main.centred = true;
  main.focused_when_created = true;
  main.transparent = true;
  WindowDefinition overlay;
  overlay.label = "overlay";
  overlay.title = "Dravo";
  overlay.width = 400;
  overlay.height = 140;
  overlay.resizable = false;
  overlay.decorated = false;
  overlay.always_on_top = true;
  overlay.skip_taskbar = true;
  // The overlay floats above other windows without taking the keyboard from them.
  overlay.can_take_focus = false;
  overlay.shadow = false;
  overlay.transparent = true;
  ctx.windows = {main, overlay};
  ctx.content_policy = std::string(kContentPolicy);
  ctx.open_scope = {"https://dravo.app/download", "mailto:support@dravo.app"};
  ctx.start_page = "dravo://localhost/index.html";
  return ctx;
}

std::optional<EmbeddedAsset> find_asset(std::string_view key) {
  for (const PackedAsset& a : packed_assets()) {
    if (a.key != key) continue;
    std::string out(a.size, '\0');
    // Passes the buffer's capacity in and receives the bytes written, so a stream that unpacks to
    // fewer bytes than recorded is rejected too.
    size_t decoded = out.size();
    if (BrotliDecoderDecompress(a.brotli.size(), reinterpret_cast<const uint8_t*>(a.brotli.data()), &decoded,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != a.size)
      return std::nullopt;
    return EmbeddedAsset{a.key, a.mime, std::move(out)};
  }
  return std::nullopt;
}

std::vector<std::string_view> asset_keys() {
  std::vector<std::string_view> keys;
  for (const PackedAsset& a : packed_assets()) keys.push_back(a.key);
  return keys;
}

}  // namespace dravo::shell
