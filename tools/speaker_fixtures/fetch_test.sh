#!/usr/bin/env bash
# The setup step that fetches the speaker models, against a loopback hub serving the
# stand-in models under the real names: both land in DEPS/speaker with their commits
# (the encoder's pinned one, the segmenter's resolved from main once), the hub's own
# digests win over the ones written in the script (and that is logged), a second run
# asks the hub nothing, and a hub that does not answer leaves no file and one line.
# Usage: fetch_test.sh SOURCE_DIR ENCODER.onnx SEGMENTER.onnx
set -euo pipefail
ROOT="$1" ENCODER="$2" SEGMENTER="$3"
WORK="$(mktemp -d)"
HUB_PID=""
cleanup() { [ -n "$HUB_PID" ] && kill "$HUB_PID" 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

COMMIT=5e9a0c1b2d3e4f5061728394a5b6c7d8e9f0a1b2
PINNED=f0c48c298fd835726c27956a5d617bad7115627e
coproc HUB { exec /usr/bin/python3 "$ROOT/tools/speaker_fixtures/hub_fake.py" "$WORK/requests.log" "$COMMIT" \
  "Wespeaker/wespeaker-voxceleb-resnet34-LM/voxceleb_resnet34_LM.onnx=$ENCODER" \
  "onnx-community/pyannote-segmentation-3.0/onnx/model.onnx=$SEGMENTER"; }
read -r PORT <&"${HUB[0]}" || fail "the loopback hub did not start"

. "$ROOT/scripts/speaker-models.sh"
DEPS="$WORK/deps" CACHE="$WORK/cache" HF_ENDPOINT="http://127.0.0.1:$PORT/"
fetch_speaker_models 2>"$WORK/err" || fail "the fetch returned an error"

cmp -s "$DEPS/speaker/voxceleb_resnet34_LM.onnx" "$ENCODER" || fail "the encoder was not placed"
cmp -s "$DEPS/speaker/segmentation-3.0.onnx" "$SEGMENTER" || fail "the segmenter was not placed"
[ "$(cat "$DEPS/speaker/voxceleb_resnet34_LM.onnx.revision")" = "$PINNED" ] || fail "encoder revision"
[ "$(cat "$DEPS/speaker/segmentation-3.0.onnx.revision")" = "$COMMIT" ] || fail "segmenter revision"
grep -q "GET /Wespeaker/wespeaker-voxceleb-resnet34-LM/resolve/$PINNED/voxceleb_resnet34_LM.onnx" "$WORK/requests.log" ||
  fail "the encoder was not fetched at its pinned commit"
[ "$(grep -c "^GET /api/models/onnx-community/pyannote-segmentation-3.0/revision/main" "$WORK/requests.log")" = 1 ] ||
  fail "main was not resolved exactly once"
[ "$(grep -c "using the hub's" "$WORK/err")" = 2 ] || { cat "$WORK/err" >&2; fail "the digest difference was not logged"; }
if grep -q "no speaker separation" "$WORK/err"; then fail "a successful fetch said it failed"; fi

before="$(wc -l <"$WORK/requests.log")"
rm -rf "$DEPS"
fetch_speaker_models 2>"$WORK/err2" || fail "the second run returned an error"
[ "$(wc -l <"$WORK/requests.log")" = "$before" ] || fail "the second run asked the hub again"
cmp -s "$DEPS/speaker/segmentation-3.0.onnx" "$SEGMENTER" || fail "the second run did not place the cached file"

# A configure embeds what the fetch placed, with its commits; without it, one line.
probe() { cmake -DDRAVO_SHARED_DIR="$WORK/no-shared" -DDRAVO_DEPS_DIR="$1" -P "$ROOT/core/speaker/speaker_models_probe.cmake" 2>&1; }
found="$(probe "$DEPS")"
grep -qx "encoder=$DEPS/speaker/voxceleb_resnet34_LM.onnx revision=$PINNED" <<<"$found" || { echo "$found" >&2; fail "probe encoder"; }
grep -qx "segmenter=$DEPS/speaker/segmentation-3.0.onnx revision=$COMMIT" <<<"$found" || fail "probe segmenter"
if grep -q "no speaker separation" <<<"$found"; then fail "a build with both models says it has none"; fi
none="$(probe "$WORK/empty")"
[ "$(grep -c "meetings will have no speaker separation" <<<"$none")" = 1 ] || { echo "$none" >&2; fail "not one line"; }

# A hub that does not answer: not fatal, one line per model, nothing placed.
DEPS="$WORK/deps-silent" CACHE="$WORK/cache-silent" HF_ENDPOINT="http://127.0.0.1:1"
fetch_speaker_models 2>"$WORK/err3" || fail "an unreachable hub was fatal"
[ "$(grep -c "meetings will have no speaker separation" "$WORK/err3")" = 2 ] || { cat "$WORK/err3" >&2; fail "no line"; }
[ -z "$(ls -A "$DEPS/speaker")" ] || fail "an unreachable hub left files"
echo "ok"
