# The assistants' own command-line tools (Claude Code's "claude", Codex's "codex") and the
# JSON-with-comments reader the settings-file editor is checked against: only the tests
# use them; building and running Dravo never does. Sourced by scripts/setup; expects
# CACHE, DEPS and fetch() (scripts/setup-deps.sh).
#
# Each tarball is fetched once (SHA-256 pinned), the one file or folder the tests run is
# unpacked into the cache (checked again) and the tarball dropped, so the cache holds
# each tool once; .deps/assistant-tools/ links to the cache. Never fatal: a registry that
# does not answer, or a file that fails its check, leaves that tool out and says so in
# one line, and the tests that need it skip naming what is missing.

assistant_tool_skip() { # label reason
  echo "setup: WARNING: no $1 for the tests this time ($2); the tests that run it will skip" >&2
}

# One tool: label spec tarball-name tarball-sha256 inner-path file-sha256(empty: a folder) link-name
assistant_tool() {
  local label="$1" spec="$2" name="$3" tgz_sha="$4" inner="$5" file_sha="$6" link="$7"
  local store="$CACHE/assistant-tools/${name%.tgz}"
  local dest="$store/$(basename "$inner")"
  local want="${file_sha:-$tgz_sha}"
  mkdir -p "$DEPS/assistant-tools"
  if [ "$(cat "$store/.sha256" 2>/dev/null)" != "$want" ] || [ ! -e "$dest" ]; then
    # npm's own cache would keep a second copy of a tarball of hundreds of megabytes.
    local npm_cache tgz
    npm_cache="$(mktemp -d)"
    if ! tgz="$(npm_config_cache="$npm_cache" fetch "$spec" "$name")"; then
      rm -rf "$npm_cache"
      assistant_tool_skip "$label" "npm could not fetch $spec"
      return 0
    fi
    rm -rf "$npm_cache"
    if [ "$(sha256sum "$tgz" | cut -d' ' -f1)" != "$tgz_sha" ]; then
      rm -f "$tgz"
      assistant_tool_skip "$label" "$spec did not have the SHA-256 written here"
      return 0
    fi
    rm -rf "$store.part" && mkdir -p "$store.part" &&
      tar -xzf "$tgz" -C "$store.part" "$inner" ||
      { rm -rf "$store.part"; assistant_tool_skip "$label" "$inner is missing from $name"; return 0; }
    [ "$inner" = "$(basename "$inner")" ] || mv "$store.part/$inner" "$store.part/$(basename "$inner")"
    if [ -n "$file_sha" ] &&
       [ "$(sha256sum "$store.part/$(basename "$inner")" | cut -d' ' -f1)" != "$file_sha" ]; then
      rm -rf "$store.part" "$tgz"
      assistant_tool_skip "$label" "$inner of $spec did not have the SHA-256 written here"
      return 0
    fi
    find "$store.part" -mindepth 1 -maxdepth 1 ! -name "$(basename "$inner")" -exec rm -rf {} +
    echo "$want" >"$store.part/.sha256"
    rm -rf "$store" && mv "$store.part" "$store" && rm -f "$tgz" ||
      { rm -rf "$store.part"; assistant_tool_skip "$label" "could not store it in $CACHE"; return 0; }
  fi
  ln -sfn "$dest" "$DEPS/assistant-tools/$link"
}

fetch_assistant_tools() {
  assistant_tool "Claude Code tool" @anthropic-ai/claude-code-linux-x64@2.1.328 \
    anthropic-ai-claude-code-linux-x64-2.1.328.tgz \
    07720965fa82398410797c7086410d039c03582a3bce82e2674a7fa8fb93edcb package/claude \
    a982d38030b97e750848add2cbb2df6d9a70d5544a22ca9b216a349ba25865e8 claude
  assistant_tool "Codex tool" @openai/codex@0.169.0-linux-x64 openai-codex-0.169.0-linux-x64.tgz \
    89801b4b97faba562eb80fe0a833159ac79399be674022f4b1a0ccab1d153faa \
    package/vendor/x86_64-unknown-linux-musl/bin/codex \
    b452ca20f838a8855a88a41050ee4a694033fff4ea3ecdad5633e6e0e8d13f2b codex
  assistant_tool "jsonc-parser" jsonc-parser@3.3.1 jsonc-parser-3.3.1.tgz \
    4a0315b8671e7463bae7af7c142cdf19e9aa7ba39eb36dc2df383b8648e3cbc9 package "" jsonc-parser
}
