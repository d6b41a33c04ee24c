#!/usr/bin/env bash
# The installed dravo-app and a release server on this machine: a stand-in release
# 2.11.0 (the installed folder whose dravo-app names 2.11.0 and runs the program beside
# it), signed with this build's key. At its first tick the app checks, announces
# "Dravo 2.11 is ready" with a notice, and a click on it opens What's new. Runs under
# scripts/with-services (dunst, a display). Arguments: the source and build folders.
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
cleanup() {
  [ -n "$app" ] && kill -KILL "$app" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$HOME"
}
trap cleanup EXIT
PREFIX="$HOME/.local"
LIB="$PREFIX/lib/dravo"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
[ -f "$BUILD/update-key/minisign.key" ] || fail "this build has a configured key; the test signs with the build's own"

# The stand-in release and its feed.
REL="$HOME/release" SRV="$HOME/srv"
mkdir -p "$REL" "$SRV/stable"
cp -a "$LIB/." "$REL/"
mv "$REL/dravo-app" "$REL/dravo-app.real"
printf '#!/bin/sh\n[ "$1" = --version ] && { echo "dravo-app 2.11.0"; exit 0; }\nexec "$(dirname "$(readlink -f "$0")")/dravo-app.real" "$@"\n' >"$REL/dravo-app"
chmod 755 "$REL/dravo-app"
(cd "$REL" && tar czf "$SRV/dravo.tar.gz" $(find . -type f -printf '%P\n'))
minisign -S -s "$BUILD/update-key/minisign.key" -t "dravo 2.11.0 linux x86_64" -m "$SRV/dravo.tar.gz" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 - "$SRV" "$port" <<'PY'
import json, sys
srv, port = sys.argv[1], sys.argv[2]
notes = {"version": "2.11.0", "headline": "Meetings that name their speakers",
         "features": [{"icon": "mic", "title": "Named speakers", "body": "Dravo names the voices it knows."}]}
json.dump({"version": "2.11.0", "notes": json.dumps(notes), "url": f"http://127.0.0.1:{port}/dravo.tar.gz",
           "signature": open(f"{srv}/dravo.tar.gz.minisig").read()}, open(f"{srv}/stable/latest.json", "w"))
PY
(cd "$SRV" && exec python3 -m http.server "$port" --bind 127.0.0.1 >"$HOME/http.log" 2>&1) &
server=$!

# Setup finished, so the main window is the app's own.
mkdir -p "$XDG_DATA_HOME/dravo"
echo '{"version": 28, "cleanup_mode": "off"}' >"$XDG_DATA_HOME/dravo/config.json"
log="$HOME/app.log"
DRAVO_UPDATE_BASE_URL="http://127.0.0.1:$port" "$LIB/dravo-app" >"$log" 2>&1 &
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
kill -TERM "$app"
wait "$app" || true
app=""
grep -q 'What.s new could not' "$log" && fail "What's new did not open: $(grep 'What.s new' "$log")"
echo "update test: ok"
