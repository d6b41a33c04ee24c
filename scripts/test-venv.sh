# The tests' own Python environment (never used by the program): torch and
# transformers for the Standard model's exporter, the llama.cpp converter's needs, and
# the reference runner of the recognition benchmark, as tools/parakeet_export/
# requirements.txt pins them. Made once per requirements file in the cache folder
# (CACHE) and linked as $DEPS/test-venv. Sourced by scripts/setup; expects ROOT, DEPS,
# CACHE, SUDO and die().
#
# PyPI's only Linux build of torch links its GPU libraries (3.2 GB of dependencies):
# nothing here uses them, but torch does not load without them. Its GPU compiler, triton
# (1 GB), is only loaded when asked for, so torch goes in on its own and then its other
# dependencies, less that one.
make_test_venv() {
  local req="$ROOT/tools/parakeet_export/requirements.txt" base=/usr/bin/python3 key venv
  [ -x "$base" ] || die "the test environment needs Debian's python3 ($base)"
  if ! "$base" -c 'import venv, ensurepip' 2>/dev/null; then
    echo "setup: installing python3-venv" >&2
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends python3-venv >/dev/null ||
      die "apt-get install python3-venv failed"
  fi
  # The recipe's number changes whenever the way it installs does.
  key="$({ cat "$req"; echo "recipe 2"; "$base" --version; } | sha256sum | cut -c1-12)"
  venv="$CACHE/test-venv-$key"
  if [ ! -f "$venv/.dravo-ready" ]; then
    echo "setup: making the tests' Python environment (torch, transformers, onnx-asr; once, about 5 GB)" >&2
    rm -rf "$venv.part"
    # No bytecode at install: Python writes it on first import, for the modules used.
    local pip=("$venv.part/bin/python" -m pip install -q --no-input --no-compile)
    "$base" -m venv "$venv.part" &&
      "${pip[@]}" -r <(grep -v '^torch==' "$req") >"$CACHE/test-venv.log" 2>&1 &&
      "${pip[@]}" --no-deps "$(grep '^torch==' "$req")" >>"$CACHE/test-venv.log" 2>&1 &&
      "${pip[@]}" $("$venv.part/bin/python" -c '
import importlib.metadata as m
from pip._vendor.packaging.requirements import Requirement
for text in m.requires("torch") or []:
    r = Requirement(text)
    if r.name != "triton" and (r.marker is None or r.marker.evaluate({"extra": ""})):
        extras = "[" + ",".join(sorted(r.extras)) + "]" if r.extras else ""
        print(f"{r.name}{extras}{r.specifier}")') >>"$CACHE/test-venv.log" 2>&1 ||
      { tail -20 "$CACHE/test-venv.log" >&2; rm -rf "$venv.part"; die "the tests' Python environment did not install"; }
    # pip writes the folder's path into its scripts: only `bin/python -m ...` is used, so
    # the environment works from its final name.
    rm -rf "$venv" && mv "$venv.part" "$venv" && touch "$venv/.dravo-ready"
  fi
  [ "$(readlink "$DEPS/test-venv" 2>/dev/null)" = "$venv" ] || ln -sfn "$venv" "$DEPS/test-venv"
}
