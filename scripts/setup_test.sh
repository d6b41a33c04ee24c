#!/usr/bin/env bash
# A first install: setup's fetching with an empty cache and a stand-in npm that packs
# a small tarball. The tarball path must come back alone on standard output, the
# unpacked file must match, and a second fetch must not call npm again.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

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
