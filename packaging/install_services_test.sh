#!/usr/bin/env bash
# `make install` then `make uninstall` in a private home, as a user meets them: the
# installed dravo-app started from PATH runs from its own folder (its application module
# and libraries mapped from there, its local inference server found beside it), the
# desktop file validates, an existing launch-at-login entry starts the installed copy,
# and the uninstall leaves nothing behind. Runs under scripts/with-services (a display).
# Arguments: the source folder and the build folder.
set -euo pipefail
SRC="$1"
BUILD="$2"

fail() { echo "install test: $*" >&2; exit 1; }

HOME="$(mktemp -d "${TMPDIR:-/tmp}/dravo-install-home.XXXXXX")"
# The program's own data goes outside the prefix, so what is left there is the install's.
export HOME XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/data"
export XDG_STATE_HOME="$HOME/state" XDG_CACHE_HOME="$HOME/.cache" HF_HOME="$HOME/hf"
export HF_ENDPOINT="http://127.0.0.1:9" NO_COLOR=1
unset DESTDIR
app=""
# A process already gone must not stop the clean-up (errexit holds inside the trap too).
cleanup() {
  if [ -n "$app" ]; then kill -KILL "$app" 2>/dev/null || true; fi
  rm -rf "$HOME"
}
trap cleanup EXIT
PREFIX="$HOME/.local"
LIB="$PREFIX/lib/dravo"

# Launch at login turned on while running from the build folder.
mkdir -p "$XDG_CONFIG_HOME/autostart"
printf '[Desktop Entry]\nType=Application\nName=Dravo\nExec="%s" --background\nHidden=true\n' \
  "$BUILD/app/dravo-app" >"$XDG_CONFIG_HOME/autostart/dravo.desktop"

# Another program's desktop file, which the uninstall must keep.
mkdir -p "$PREFIX/share/applications"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other\n' >"$PREFIX/share/applications/other.desktop"

# What `make install` and `make uninstall` run once the program is built.
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
for f in "$LIB/dravo-app" "$LIB/dravo-application.so" "$LIB/libonnxruntime.so.1" "$LIB/.dravo-install" \
         "$LIB/llama-runtime/linux-x86_64/llama-server" "$PREFIX/share/icons/hicolor/scalable/apps/dravo.svg"; do
  [ -f "$f" ] || fail "$f was not installed"
done
[ "$(readlink -f "$PREFIX/bin/dravo-app")" = "$(readlink -f "$LIB/dravo-app")" ] ||
  fail "$PREFIX/bin/dravo-app does not lead to $LIB/dravo-app"
desktop="$PREFIX/share/applications/dravo.desktop"
desktop-file-validate "$desktop" || fail "the desktop file does not validate"
exec_line="Exec=\"$(readlink -f "$LIB/dravo-app")\""
grep -qxF "$exec_line" "$desktop" || fail "the desktop file does not start the installed program: $(grep ^Exec= "$desktop")"
grep -qxF "$exec_line --background" "$XDG_CONFIG_HOME/autostart/dravo.desktop" ||
  fail "the launch-at-login entry does not start the installed program: $(cat "$XDG_CONFIG_HOME/autostart/dravo.desktop")"
grep -qxF "Hidden=true" "$XDG_CONFIG_HOME/autostart/dravo.desktop" || fail "the launch-at-login entry lost its other lines"

export PATH="$PREFIX/bin:$PATH"
[ "$(command -v dravo-app)" = "$PREFIX/bin/dravo-app" ] || fail "dravo-app is not the installed one on PATH"
dravo-app --mcp </dev/null || fail "dravo-app --mcp from PATH failed"

# The application from PATH: it reaches its main window, running from its own folder.
log="$HOME/app.log"
dravo-app 2>"$log" &
app=$!
for _ in $(seq 600); do
  grep -q 'page loaded.*"main"' "$log" && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
grep -q 'page loaded.*"main"' "$log" || { cat "$log" >&2; fail "the installed dravo-app did not load its main window"; }
maps="$(cat "/proc/$app/maps")"
[ "$(readlink -f "/proc/$app/exe")" = "$(readlink -f "$LIB/dravo-app")" ] || fail "the running program is not the installed one"
grep -q " $(readlink -f "$LIB")/dravo-application.so\$" <<<"$maps" || fail "dravo-application.so is not mapped from $LIB"
# ONNX Runtime is loaded at the first model's load, from the module's own folder.
readelf -d "$LIB/dravo-application.so" | grep -q 'RUNPATH.*\[\$ORIGIN\]' ||
  fail "dravo-application.so does not look for libonnxruntime.so.1 in $LIB"
if grep -qF "$BUILD" <<<"$maps" || grep -q '/\.deps/' <<<"$maps"; then
  fail "the installed dravo-app maps files of the build: $(grep -F -e "$BUILD" -e /.deps/ <<<"$maps" | head -3)"
fi
! grep -q 'llama-server runtime not found' "$log" || fail "the installed dravo-app did not find its llama-server"
kill -TERM "$app"
wait "$app" || true
app=""

# The installed program names its version (what the updater checks of a staged release).
"$LIB/dravo-app" --version | grep -qx 'dravo-app [0-9]*\.[0-9]*\.[0-9]*' ||
  fail "dravo-app --version printed: $("$LIB/dravo-app" --version 2>&1)"

# Uninstalled: nothing of the installation is left (an update's staging folder neither),
# and the entry that started it is gone.
mkdir -p "$PREFIX/lib/.dravo-staging-AbC123/sub"
cmake -DPREFIX="$PREFIX" -P "$SRC/cmake/uninstall.cmake" >/dev/null
[ ! -e "$XDG_CONFIG_HOME/autostart/dravo.desktop" ] || fail "the launch-at-login entry is left behind"
left="$(cd "$PREFIX" && find . -mindepth 1 | sort | tr '\n' ' ')"
[ "$left" = "./share ./share/applications ./share/applications/other.desktop " ] ||
  fail "under $PREFIX after the uninstall: $left"
echo "install test: ok"
