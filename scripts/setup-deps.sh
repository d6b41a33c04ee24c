# Fetching and unpacking of npm tarballs, sourced by scripts/setup (and its test).
# Expects CACHE (the tarball cache folder) and a die() function. Progress goes to
# standard error: fetch's standard output is the tarball's path and nothing else.

fetch() { # spec tarball-name
  local spec="$1" tgz="$CACHE/$2"
  if [ ! -s "$tgz" ]; then
    echo "setup: downloading $spec" >&2
    local tmp; tmp="$(mktemp -d)"
    (cd "$tmp" && npm pack --silent "$spec" >/dev/null 2>"$tmp/err") ||
      { cat "$tmp/err" >&2; rm -rf "$tmp"; die "npm pack $spec failed"; }
    local packed=("$tmp"/*.tgz)
    [ -s "${packed[0]}" ] || { rm -rf "$tmp"; die "npm pack $spec produced no tarball"; }
    # Copy beside the cache entry first: an interrupted copy never looks like a tarball.
    cp "${packed[0]}" "$tgz.part" && mv "$tgz.part" "$tgz" ||
      { rm -rf "$tmp" "$tgz.part"; die "could not store $(basename "$tgz") in $CACHE"; }
    rm -rf "$tmp"
  fi
  echo "$tgz"
}

check_sha() { # file sha256
  local got; got="$(sha256sum "$1" | cut -d' ' -f1)"
  [ "$got" = "$2" ] || die "$1 has SHA-256 $got, expected $2"
}

unpack() { # tarball inner-path destination sha256
  local tgz="$1" inner="$2" dest="$3" sha="$4"
  if [ -f "$dest" ] && [ "$(sha256sum "$dest" | cut -d' ' -f1)" = "$sha" ]; then return; fi
  mkdir -p "$(dirname "$dest")"
  tar -xzf "$tgz" -O "$inner" >"$dest.tmp" ||
    { rm -f "$dest.tmp"; die "$inner missing from $(basename "$tgz")"; }
  mv "$dest.tmp" "$dest"
  check_sha "$dest" "$sha"
}
