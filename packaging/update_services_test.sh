#!/usr/bin/env bash
# The installed dravo-app and a release server on this machine. The release is a real
# program: the build's release program (version 2.11.0 compiled in, over the build's own
# application module) packed and signed by `make dist` with this build's key. At its
# first tick the app checks, announces "Dravo 2.11 is ready" with a notice whose click
# opens What's new; About's "Install and restart" downloads, verifies and installs the
# release and re-executes it in the same process, which then opens What's new once.
# Runs under scripts/with-services (dunst, a display). Arguments: the source and build
# folders.
set -euo pipefail
SRC="$1"
BUILD="$2"

fail() { echo "update test: $*" >&2; exit 1; }

HOME="$(mktemp -d "${TMPDIR:-/tmp}/dravo-update-home.XXXXXX")"
export HOME XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/data"
export XDG_STATE_HOME="$HOME/state" XDG_CACHE_HOME="$HOME/.cache" HF_HOME="$HOME/hf"
export HF_ENDPOINT="http://127.0.0.1:9" NO_COLOR=1
unset DESTDIR
app="" server=""
# A process already gone must not stop the clean-up (errexit holds inside the trap too).
cleanup() {
  if [ -n "$app" ]; then kill -KILL "$app" 2>/dev/null || true; fi
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$HOME"
}
trap cleanup EXIT
PREFIX="$HOME/.local"
LIB="$PREFIX/lib/dravo"
RELEASE_PROGRAM="$BUILD/app/dravo-app-2.11.0"
DRIVER_LIB="$BUILD/tools/page_driver/libdravo_page_driver.so"
for f in "$RELEASE_PROGRAM" "$DRIVER_LIB"; do [ -f "$f" ] || fail "$f is not built"; done
[ -f "$BUILD/update-key/minisign.key" ] || fail "this build has a configured key; the test signs with the build's own"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
running="$("$LIB/dravo-app" --version)"
[ "$("$RELEASE_PROGRAM" --version)" = "dravo-app 2.11.0" ] || fail "the release program is not 2.11.0"

# The release and its feed, as `make dist` makes them.
SRV="$HOME/srv"
mkdir -p "$SRV"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$HOME/notes.json" <<'JSON'
{"version": "2.11.0", "headline": "Meetings that name their speakers",
 "features": [{"icon": "mic", "title": "Named speakers", "body": "Dravo names the voices it knows."}]}
JSON
archive="dravo-2.11.0-linux-x86_64.tar.gz"
cmake -DBUILD="$BUILD" -DOUT="$SRV/stable" -DPROGRAM="$RELEASE_PROGRAM" -DNOTES_FILE="$HOME/notes.json" \
  -DURL="http://127.0.0.1:$port/stable/$archive" -P "$SRC/cmake/install_dist.cmake" >/dev/null
[ -f "$SRV/stable/$archive.minisig" ] || fail "make dist made no signed $archive"
(cd "$SRV" && exec python3 -m http.server "$port" --bind 127.0.0.1 >"$HOME/http.log" 2>&1) &
server=$!

# The application's own page, driven as its user would (tools/page_driver).
drive() {
  python3 - "$HOME/driver.sock" "$1" <<'PY'
import json, socket, sys, time
path, script = sys.argv[1], sys.argv[2]
for _ in range(600):
    try:
        s = socket.socket(socket.AF_UNIX)
        s.connect(path)
        break
    except OSError:
        time.sleep(0.1)
else:
    sys.exit("the page driver does not listen")
s.sendall((json.dumps({"window": "main", "script": script}) + "\n").encode())
buf = b""
while not buf.endswith(b"\n"):
    chunk = s.recv(65536)
    if not chunk:
        break
    buf += chunk
answer = json.loads(buf or b"{}")
if not answer.get("ok"):
    sys.exit("page: " + str(answer.get("error")))
print(json.dumps(answer.get("value")))
PY
}
click() {  # the button with this text, once it is on the page and enabled
  local text
  text="$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1")"
  drive "for (let i = 0; i < 200; i++) {
    const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === $text);
    if (b && !b.disabled) { b.click(); return true; }
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;"
}

# Setup finished, so the main window is the app's own.
mkdir -p "$XDG_DATA_HOME/dravo"
echo '{"version": 28, "cleanup_mode": "off"}' >"$XDG_DATA_HOME/dravo/config.json"
state="$XDG_DATA_HOME/dravo/updater-state.json"
log="$HOME/app.log"
LD_PRELOAD="$DRIVER_LIB" DRAVO_PAGE_DRIVER="$HOME/driver.sock" DRAVO_UPDATE_BASE_URL="http://127.0.0.1:$port" \
  "$LIB/dravo-app" >"$log" 2>&1 &
app=$!
for _ in $(seq 300); do grep -q 'announced an update' "$log" && break; sleep 0.1; done
grep -q 'announced an update' "$log" || { cat "$log" >&2; fail "no update was announced"; }
grep -q 'GET /stable/latest.json?target=linux&arch=x86_64&from=' "$HOME/http.log" ||
  fail "the feed was not asked for this target: $(cat "$HOME/http.log")"

# The click opens What's new; the notice is then gone with its history entry.
dunstctl action 0
for _ in $(seq 100); do [ "$(dunstctl count displayed)" = 0 ] && break; sleep 0.1; done
history="$(dunstctl history)"
grep -q '"Dravo 2.11 is ready"' <<<"$history" || fail "the notice was not shown: $history"
grep -q "Click to see what's new." <<<"$history" || fail "the notice's body differs: $history"
[ "$(click 'Later')" = true ] || fail "What's new did not open ready to install"

# About's "Install and restart": the same process comes back as 2.11.0.
drive "window.__dravo_event('app-navigate', 'settings_about'); return true;" >/dev/null
[ "$(click 'Install and restart')" = true ] || fail "About offers no install"
for _ in $(seq 1200); do grep -q '^dravo-app 2.11.0 (' "$log" && break; sleep 0.1; done
grep -q '^dravo-app 2.11.0 (' "$log" || { tail -n 40 "$log" >&2; fail "the installed release did not start"; }
grep -q 'update installed; restarting' "$log" || fail "the install was not logged"
kill -0 "$app" || fail "the process did not outlive its restart"
[ "$(readlink /proc/$app/exe)" = "$LIB/dravo-app" ] || fail "pid $app runs $(readlink /proc/$app/exe)"
[ "$("$LIB/dravo-app" --version)" = "dravo-app 2.11.0" ] || fail "the installation is not 2.11.0"
[ "$running" != "dravo-app 2.11.0" ] || fail "the build itself is 2.11.0"
grep -q "GET /stable/$archive" "$HOME/http.log" || fail "the archive was not downloaded"
# What's new opens once: the started release takes the reopen mark.
for _ in $(seq 300); do grep -q '"reopen_whats_new":"' "$state" || break; sleep 0.1; done
grep -q '"reopen_whats_new":"' "$state" && fail "What's new was not opened after the restart: $(cat "$state")"
# The old tree left by the exchange is swept by the restarted program.
for _ in $(seq 100); do compgen -G "$PREFIX/lib/.dravo-staging-*" >/dev/null || break; sleep 0.1; done
compgen -G "$PREFIX/lib/.dravo-staging-*" >/dev/null && fail "the old tree was left: $(ls -a "$PREFIX/lib")"
kill -TERM "$app"
wait "$app" || true
app=""
grep -q 'What.s new could not' "$log" && fail "What's new did not open: $(grep 'What.s new' "$log")"
echo "update test: ok"
