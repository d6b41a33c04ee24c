#!/usr/bin/env bash
# A first install: setup's fetching with an empty cache and a stand-in npm that packs
# a small tarball. The tarball path must come back alone on standard output, the
# unpacked file must match, and a second fetch must not call npm again.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d)"
holder=""
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true; rm -rf "$WORK"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
die() { echo "setup: $*" >&2; exit 1; }

mkdir -p "$WORK/bin" "$WORK/cache"
cat >"$WORK/bin/npm" <<'NPM'
#!/usr/bin/env bash
# npm pack SPEC: writes <name>-<version>.tgz holding package/lib/payload.bin
[ "$1" = pack ] || exit 2
echo "$*" >>"$STANDIN_LOG"
stage="$(mktemp -d)"
mkdir -p "$stage/package/lib"
printf 'payload for %s\n' "${@: -1}" >"$stage/package/lib/payload.bin"
tar -czf "demo-1.0.0.tgz" -C "$stage" package
rm -rf "$stage"
echo "demo-1.0.0.tgz"
NPM
chmod +x "$WORK/bin/npm"
export PATH="$WORK/bin:$PATH" STANDIN_LOG="$WORK/npm.log"
CACHE="$WORK/cache"
. "$HERE/setup-deps.sh"

tgz="$(fetch demo@1.0.0 demo-1.0.0.tgz 2>"$WORK/err")"
[ "$tgz" = "$CACHE/demo-1.0.0.tgz" ] || fail "fetch printed '$tgz', expected the tarball path"
grep -q "setup: downloading demo@1.0.0" "$WORK/err" || fail "no progress line on standard error"
[ -s "$tgz" ] || fail "no tarball in the cache"

sha="$(printf 'payload for demo@1.0.0\n' | sha256sum | cut -d' ' -f1)"
unpack "$tgz" package/lib/payload.bin "$WORK/deps/payload.bin" "$sha"
[ "$(cat "$WORK/deps/payload.bin")" = "payload for demo@1.0.0" ] || fail "unpacked file differs"

again="$(fetch demo@1.0.0 demo-1.0.0.tgz 2>/dev/null)"
[ "$again" = "$tgz" ] || fail "second fetch printed '$again'"
[ "$(wc -l <"$STANDIN_LOG")" -eq 1 ] || fail "npm was called again for a cached tarball"

# A wrong checksum stops setup with one clear line.
if (unpack "$tgz" package/lib/payload.bin "$WORK/deps/other.bin" 0000) 2>"$WORK/err2"; then
  fail "a wrong checksum was accepted"
fi
grep -q "expected 0000" "$WORK/err2" || fail "no checksum message"

# A llama-server build already in the cache is placed into .deps/ without fetching or
# building anything, and a second run changes nothing there.
DEPS="$WORK/deps"
short="${LLAMA_COMMIT:0:7}"
mkdir -p "$CACHE/llama-runtime-$short" "$CACHE/llama-gguf-py-$short/gguf"
printf 'server' >"$CACHE/llama-runtime-$short/llama-server"
chmod +x "$CACHE/llama-runtime-$short/llama-server"
printf 'license' >"$CACHE/llama-runtime-$short/LICENSE"
: >"$CACHE/llama-gguf-py-$short/gguf/__init__.py"
: >"$STANDIN_LOG"
build_llama_runtime 2>"$WORK/err3" || { cat "$WORK/err3" >&2; fail "placing a cached llama-server failed"; }
[ ! -s "$STANDIN_LOG" ] || fail "npm was called although llama-server was cached"
[ "$(cat "$DEPS/llama-runtime/llama-server")" = server ] || fail "llama-server was not placed in .deps"
[ "$(cat "$DEPS/llama-runtime/LICENSE")" = license ] || fail "LICENSE was not placed in .deps"
[ -f "$DEPS/gguf-py/gguf/__init__.py" ] || fail "gguf-py was not placed in .deps"
touch -d '2001-01-01' "$DEPS/llama-runtime/llama-server" "$CACHE/llama-runtime-$short/llama-server"
before="$(stat -c %Y "$DEPS/llama-runtime/llama-server")"
build_llama_runtime 2>/dev/null
[ "$(stat -c %Y "$DEPS/llama-runtime/llama-server")" = "$before" ] || fail "a second run rewrote .deps"

# A build already under way (its lock held, as by a `make run`'s background build) is
# waited for, and its result is placed without another build.
rm -rf "$DEPS/llama-runtime"
mv "$CACHE/llama-runtime-$short" "$WORK/built"
mkfifo "$WORK/release"
(exec {held}>"$CACHE/llama-runtime-$short.lock"; flock "$held"; echo held >"$WORK/held"; read -r _ <"$WORK/release") &
holder=$!
until [ -s "$WORK/held" ]; do sleep 0.05; done
: >"$STANDIN_LOG"
build_llama_runtime 2>"$WORK/err7" &
waiter=$!
until grep -q "waiting for the llama-server build already under way" "$WORK/err7"; do
  kill -0 "$waiter" 2>/dev/null || { cat "$WORK/err7" >&2; fail "the second build did not wait for the first"; }
  sleep 0.05
done
[ ! -e "$DEPS/llama-runtime/llama-server" ] || fail "llama-server was placed while the first build held its lock"
mv "$WORK/built" "$CACHE/llama-runtime-$short"
echo >"$WORK/release"
wait "$holder"; holder=""
wait "$waiter" || { cat "$WORK/err7" >&2; fail "waiting for the first build failed"; }
[ ! -s "$STANDIN_LOG" ] || fail "the second build fetched although the first had built llama-server"
[ "$(cat "$DEPS/llama-runtime/llama-server")" = server ] || fail "the first build's llama-server was not placed"

# A test-only tool: unpacked once into the cache and linked from .deps, its tarball then
# dropped; a second run fetches nothing. A registry that fails, or a tarball with another
# checksum, only warns: setup goes on without the tool.
. "$HERE/assistant-tools.sh"
: >"$STANDIN_LOG"
tool_tgz="$(fetch tool@1.0.0 tool-1.0.0.tgz 2>/dev/null)"
tool_sha="$(sha256sum "$tool_tgz" | cut -d' ' -f1)"
payload_sha="$(printf 'payload for tool@1.0.0\n' | sha256sum | cut -d' ' -f1)"
assistant_tool demo tool@1.0.0 tool-1.0.0.tgz "$tool_sha" package/lib/payload.bin "$payload_sha" tool 2>"$WORK/err4" ||
  fail "a cached test tool was not placed"
[ "$(cat "$DEPS/assistant-tools/tool")" = "payload for tool@1.0.0" ] || fail "the tool's link does not reach it"
[ ! -e "$tool_tgz" ] || fail "the tool's tarball stayed in the cache"
: >"$STANDIN_LOG"
assistant_tool demo tool@1.0.0 tool-1.0.0.tgz "$tool_sha" package/lib/payload.bin "$payload_sha" tool 2>/dev/null
[ ! -s "$STANDIN_LOG" ] || fail "npm was called again for an unpacked tool"
(assistant_tool demo tool@2.0.0 tool-2.0.0.tgz 0000 package/lib/payload.bin "" other) 2>"$WORK/err5" ||
  fail "a tarball with another checksum stopped setup"
grep -q "WARNING: no demo for the tests this time (tool@2.0.0 did not have the SHA-256" "$WORK/err5" ||
  fail "no warning for a tarball with another checksum"
[ ! -e "$DEPS/assistant-tools/other" ] && [ ! -e "$CACHE/tool-2.0.0.tgz" ] || fail "a tarball with another checksum was kept"
printf '#!/bin/sh\nexit 1\n' >"$WORK/bin/npm"
(assistant_tool demo tool@3.0.0 tool-3.0.0.tgz 0000 package/lib/payload.bin "" third) 2>"$WORK/err6" ||
  fail "a registry that fails stopped setup"
grep -q "WARNING: no demo for the tests this time (npm could not fetch tool@3.0.0)" "$WORK/err6" ||
  fail "no warning for a registry that fails"
