# The two speaker models (speaker embedding and speech segmentation), fetched from the
# model hub into the tarball cache when the hub answers, checked, and placed in
# $DEPS/speaker/ under the names the build embeds, each with its commit beside it
# ("<name>.revision"). Sourced by scripts/setup (and its test); expects DEPS and CACHE.
#
# Never fatal: a hub that does not answer within a short time, or a file that fails its
# checks, leaves the build without speaker separation and says so in one line. The hub
# is HF_ENDPOINT, else the public one. Where the hub's own SHA-256 of a file differs from
# the one written here, the hub's is used and the difference is logged.

SPEAKER_CONNECT_S="${DRAVO_SPEAKER_CONNECT_S:-5}"
SPEAKER_ASK_S="${DRAVO_SPEAKER_ASK_S:-15}"

# One model: label repo revision(empty: main's commit, resolved once) path size sha256 target
speaker_model() {
  local label="$1" repo="$2" revision="$3" path="$4" size="$5" sha="$6" target="$7"
  local endpoint="${HF_ENDPOINT:-https://huggingface.co}"
  endpoint="${endpoint%/}"
  local store="$CACHE/speaker-models" dest="$DEPS/speaker"
  mkdir -p "$store" "$dest"

  # Already fetched and checked once: copied again only when the copy differs.
  if [ -f "$store/$target" ] && [ -f "$store/$target.sha256" ] && [ -f "$store/$target.revision" ] &&
     [ "$(sha256sum "$store/$target" | cut -d' ' -f1)" = "$(cat "$store/$target.sha256")" ]; then
    speaker_place "$store" "$dest" "$target"
    return 0
  fi

  if [ -n "${SPEAKER_HUB_DOWN:-}" ]; then
    speaker_skip "$label" "the model hub at $endpoint did not answer"
    return 0
  fi
  local curl_ask=(curl -sS --connect-timeout "$SPEAKER_CONNECT_S" --max-time "$SPEAKER_ASK_S" --noproxy 127.0.0.1,localhost)
  if [ -z "$revision" ]; then
    revision="$(cat "$store/$target.revision" 2>/dev/null || true)"
    if ! [[ "$revision" =~ ^[0-9a-f]{40}$ ]]; then
      local answer
      answer="$("${curl_ask[@]}" -f "$endpoint/api/models/$repo/revision/main" 2>/dev/null)" ||
        { SPEAKER_HUB_DOWN=1; speaker_skip "$label" "the model hub at $endpoint did not answer"; return 0; }
      revision="$(printf '%s' "$answer" | sed -n 's/.*"sha"[[:space:]]*:[[:space:]]*"\([0-9a-f]\{40\}\)".*/\1/p' | head -1 || true)"
      [ -n "$revision" ] || { speaker_skip "$label" "the hub named no commit of $repo"; return 0; }
      echo "setup: $repo pinned to main's commit $revision" >&2
    fi
  fi

  local url="$endpoint/$repo/resolve/$revision/$path" headers
  headers="$("${curl_ask[@]}" -I "$url" 2>/dev/null | tr -d '\r')" ||
    { SPEAKER_HUB_DOWN=1; speaker_skip "$label" "the model hub at $endpoint did not answer"; return 0; }
  local hub_sha hub_size
  hub_sha="$(printf '%s\n' "$headers" | sed -n 's/^[Xx]-[Ll]inked-[Ee]tag:[[:space:]]*"\{0,1\}\([0-9a-fA-F]\{64\}\)"\{0,1\}.*/\1/p' | head -1 | tr 'A-F' 'a-f' || true)"
  hub_size="$(printf '%s\n' "$headers" | sed -n 's/^[Xx]-[Ll]inked-[Ss]ize:[[:space:]]*\([0-9]\{1,\}\).*/\1/p' | head -1 || true)"
  if [ -n "$hub_sha" ] && [ "$hub_sha" != "$sha" ]; then
    echo "setup: the hub's SHA-256 of $repo/$path is $hub_sha, not $sha as written here; using the hub's" >&2
    sha="$hub_sha"
    [ -n "$hub_size" ] && size="$hub_size"
  fi

  local part="$store/$target.part"
  if ! curl -sS -fL --connect-timeout "$SPEAKER_CONNECT_S" --speed-limit 1024 --speed-time 15 --max-time 600 \
       --noproxy 127.0.0.1,localhost -o "$part" "$url" 2>/dev/null; then
    rm -f "$part"
    speaker_skip "$label" "the download from $endpoint failed"
    return 0
  fi
  local got_size got_sha
  got_size="$(stat -c %s "$part")"
  got_sha="$(sha256sum "$part" | cut -d' ' -f1)"
  if [ "$got_size" != "$size" ] || [ "$got_sha" != "$sha" ]; then
    rm -f "$part"
    speaker_skip "$label" "the file from $endpoint has $got_size bytes and SHA-256 $got_sha, expected $size and $sha"
    return 0
  fi
  mv "$part" "$store/$target"
  echo "$sha" >"$store/$target.sha256"
  echo "$revision" >"$store/$target.revision"
  echo "setup: fetched the speaker $label $repo/$path at $revision" >&2
  speaker_place "$store" "$dest" "$target"
}

speaker_place() { # store dest target
  local store="$1" dest="$2" target="$3"
  if ! cmp -s "$store/$target" "$dest/$target"; then
    cp "$store/$target" "$dest/$target.tmp" && mv -f "$dest/$target.tmp" "$dest/$target"
  fi
  cmp -s "$store/$target.revision" "$dest/$target.revision" || cp "$store/$target.revision" "$dest/$target.revision"
}

speaker_skip() { # label reason
  echo "setup: no speaker $1 this time ($2); meetings will have no speaker separation" >&2
}

fetch_speaker_models() {
  SPEAKER_HUB_DOWN=""  # set once the hub did not answer: the other model does not wait again
  speaker_model encoder Wespeaker/wespeaker-voxceleb-resnet34-LM f0c48c298fd835726c27956a5d617bad7115627e \
    voxceleb_resnet34_LM.onnx 26530309 7bb2f06e9df17cdf1ef14ee8a15ab08ed28e8d0ef5054ee135741560df2ec068 \
    voxceleb_resnet34_LM.onnx
  speaker_model segmenter onnx-community/pyannote-segmentation-3.0 "" onnx/model.onnx 5986908 \
    057ee564753071c0b09b5b611648b50ac188d50846bff5f01e9f7bbf1591ea25 segmentation-3.0.onnx
}
